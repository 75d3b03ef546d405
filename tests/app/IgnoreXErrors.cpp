// Apart from the tests: Xlib's header defines None and Bool, which GoogleTest and JUCE use.

#include "app/IgnoreXErrors.h"

#include <X11/Xlib.h>

namespace nv::test
{
void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
} // namespace nv::test
