#include "InstallerApplication.h"

#include "InstallerView.h"
#include "Preview.h"
#include "base/ProductVersion.h"
#include "install/ThisMachine.h"

namespace
{
const juce::Colour windowBackground (0xff11151b);
} // namespace

InstallerApplication::Window::Window (InstallerApplication& ownerToUse)
    : juce::DocumentWindow ("Norvane Installer", windowBackground, juce::DocumentWindow::closeButton, true),
      owner (ownerToUse)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new InstallerView (nv::thisMachine, InstallerView::StartupCheck::run), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

bool InstallerApplication::Window::keyPressed (const juce::KeyPress& key)
{
    // An active window holds the keyboard itself, and JUCE moves focus on Tab only between
    // siblings, which a window has none of: without this, no key would reach the controls.
    if (key.getKeyCode() == juce::KeyPress::tabKey && hasKeyboardFocus (false))
    {
        if (auto* content = getContentComponent())
        {
            const auto controls = content->createKeyboardFocusTraverser()->getAllComponents (content);

            if (! controls.empty())
            {
                (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
                return true;
            }
        }
    }

    // Escape cancels or closes a panel even while no control has the keyboard.
    if (key == juce::KeyPress::escapeKey && hasKeyboardFocus (false))
        if (auto* content = getContentComponent(); content != nullptr && content->keyPressed (key))
            return true;

    return juce::DocumentWindow::keyPressed (key);
}

void InstallerApplication::Window::closeButtonPressed()
{
    owner.systemRequestedQuit();
}

const juce::String InstallerApplication::getApplicationName()
{
    return "Norvane Installer";
}

const juce::String InstallerApplication::getApplicationVersion()
{
    return nv::productVersion;
}

bool InstallerApplication::moreThanOneInstanceAllowed()
{
    // A preview opens no window, so it is no second start of the window: refused, it would end
    // having written nothing, and holding the window's lock, it would refuse a window started
    // meanwhile.
    return applicationCommandLine (getCommandLineParameters()).startsWith (previewOption);
}

void InstallerApplication::initialise (const juce::String& frameworkCommandLine)
{
    const auto commandLine = applicationCommandLine (frameworkCommandLine);

    if (commandLine.startsWith (previewOption))
    {
        writePreview (previewPath (commandLine));
        quit();
        return;
    }

    mainWindow = std::make_unique<Window> (*this);
}

void InstallerApplication::shutdown()
{
    mainWindow.reset();
}

void InstallerApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        if (auto* view = dynamic_cast<InstallerView*> (mainWindow->getContentComponent()))
            if (! view->mayClose())
                return;

    quit();
}
