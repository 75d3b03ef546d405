#pragma once

namespace nv::test
{
/** Makes this process ignore the errors the X server reports, as a JUCE program does. Xlib's
    own handler ends the process at the first one. */
void ignoreXErrors();
} // namespace nv::test
