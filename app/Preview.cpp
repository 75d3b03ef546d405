#include "Preview.h"

#include "InstallerView.h"
#include "install/ThisMachine.h"

namespace
{
constexpr size_t previewBufferBytes = 16384;
} // namespace

juce::String applicationCommandLine (const juce::String& frameworkCommandLine)
{
#if JUCE_WINDOWS
    return frameworkCommandLine;
#else
    juce::ignoreUnused (frameworkCommandLine);
    return juce::JUCEApplicationBase::getCommandLineParameterArray().joinIntoString (" ");
#endif
}

juce::String previewPath (const juce::String& commandLine)
{
    return commandLine.substring (juce::String (previewOption).length()).unquoted();
}

void writePreview (const juce::String& path)
{
    if (path.isEmpty())
        return;

    InstallerView view (nv::thisMachine, InstallerView::StartupCheck::none);
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);

    juce::FileOutputStream out (juce::File::getCurrentWorkingDirectory().getChildFile (path), previewBufferBytes);

    if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}
