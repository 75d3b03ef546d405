// The installer's real window on an X server (the tests run it under Xvfb): its size and title,
// and the close button refused while a job runs and obeyed after it.

#include "fixtures/LoopbackServer.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestKey.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>

namespace
{
/** A connection to the display the tests run on. */
class XServer
{
public:
    /** Creates the close protocol's atoms as a window manager would: JUCE looks them up only
        if they exist when it starts, and a bare X server has none. */
    XServer() : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
        {
            protocols = XInternAtom (display, "WM_PROTOCOLS", False);
            deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
        }
    }
    ~XServer()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    /** The top-level window with this title, or 0. */
    Window find (const char* title) { return find (DefaultRootWindow (display), title); }

    XWindowAttributes attributes (Window window)
    {
        XWindowAttributes result {};
        XGetWindowAttributes (display, window, &result);
        return result;
    }

    /** What a window manager sends when the user clicks the close button. */
    void requestClose (Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) deleteWindow;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

private:
    /** WM_NAME, which JUCE writes as UTF8_STRING: XFetchName reads only the STRING type. */
    std::string name (Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format,
                                &count, &remaining, &data) != Success || data == nullptr)
            return {};

        std::string text (reinterpret_cast<const char*> (data), count);
        XFree (data);
        return text;
    }

    Window find (Window parent, const char* title)
    {
        Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
            return 0;

        Window found = 0;

        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            if (name (children[i]) == title)
                found = children[i];

            if (found == 0)
                found = find (children[i], title);
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    ::Display* display;
    Atom protocols = 0, deleteWindow = 0;
};

/** The installer program, started with the test service's build constants. */
class Installer
{
public:
    Installer()
    {
        const char* argv[] = { NV_INSTALLER_TESTING, nullptr };
        EXPECT_EQ (posix_spawn (&pid, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    }

    ~Installer()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** The exit code once the program has ended within the time, else nothing. */
    std::optional<int> waitForExit (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        do
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }

            juce::Thread::sleep (20);
        } while (juce::Time::getMillisecondCounter() < deadline);

        return std::nullopt;
    }

private:
    pid_t pid = -1;
};

TEST (InstallerWindow, IsFixedSizeAndClosesOnlyWhenNoJobRuns)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    std::promise<void> release;
    const auto released = release.get_future().share();
    nv::test::LoopbackServer heldService ([&] (httplib::Server& server)
                                          {
                                              server.Post ("/api/tessary/updates", [=] (const httplib::Request&, httplib::Response& response)
                                                           {
                                                               released.wait();
                                                               response.status = 503;
                                                           });
                                          },
                                          NV_TEST_SERVICE_PORT);

    Installer installer;
    Window window = 0;

    for (int attempt = 0; attempt < 1500 && window == 0; ++attempt)
    {
        juce::Thread::sleep (20);
        window = display.find ("Norvane Installer");
    }

    ASSERT_NE (window, 0u) << "no window titled Norvane Installer";
    EXPECT_EQ (display.attributes (window).width, 650);
    EXPECT_EQ (display.attributes (window).height, 570);

    // The start-up check waits for the service until the test lets it answer.
    display.requestClose (window);
    EXPECT_FALSE (installer.waitForExit (1000).has_value()) << "the installer quit while a job ran";

    release.set_value();
    std::optional<int> exitCode;

    for (int attempt = 0; attempt < 60 && ! exitCode; ++attempt)
    {
        display.requestClose (window);
        exitCode = installer.waitForExit (250);
    }

    EXPECT_EQ (exitCode, std::optional<int> (0)) << "the installer did not quit after its job ended";
}
} // namespace
