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
/** Windows of other clients may vanish while the test walks the tree or reads them; Xlib's
    default handler would end the test process on the BadWindow error that follows. A vanished
    window simply reads as absent. */
int ignoreXErrors (::Display*, XErrorEvent*)
{
    return 0;
}

/** A connection to the display the tests run on. */
class XServer
{
public:
    /** Creates the close protocol's atoms as a window manager would: JUCE looks them up only
        if they exist when it starts, and a bare X server has none. */
    XServer() : display (XOpenDisplay (nullptr))
    {
        XSetErrorHandler (ignoreXErrors);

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

    /** The attributes of a window, all zero when it has gone. */
    XWindowAttributes attributes (Window window)
    {
        XWindowAttributes result {};

        if (XGetWindowAttributes (display, window, &result) == 0)
            result = {};

        return result;
    }

    /** Waits until a top-level window with this title is shown at the size given, and returns
        it; 0 when that has not happened within the time. JUCE maps its window before it gives
        it its final size, so the first window of that title may still be 1 × 1 or 128 × 128. */
    Window waitForShown (const char* title, int width, int height, int timeoutMs, std::string& lastSeen)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        do
        {
            if (const auto window = find (title))
            {
                const auto seen = attributes (window);
                lastSeen = std::to_string (seen.width) + " x " + std::to_string (seen.height)
                           + (seen.map_state == IsViewable ? ", shown" : ", not shown");

                if (seen.map_state == IsViewable && seen.width == width && seen.height == height)
                    return window;
            }

            juce::Thread::sleep (20);
        } while (juce::Time::getMillisecondCounter() < deadline);

        return 0;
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
    bool answered = false;
    const auto answer = [&]
    {
        if (! std::exchange (answered, true))
            release.set_value();
    };
    nv::test::LoopbackServer heldService ([&] (httplib::Server& server)
                                          {
                                              server.Post ("/api/tessary/updates", [=] (const httplib::Request&, httplib::Response& response)
                                                           {
                                                               released.wait();
                                                               response.status = 503;
                                                           });
                                          },
                                          NV_TEST_SERVICE_PORT);

    // However the test ends, the held request is answered before the server stops, so that a
    // failed assertion fails the test at once instead of hanging it.
    const juce::ScopeGuard answerOnExit { answer };

    Installer installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen;

    // The start-up check waits for the service until the test lets it answer.
    display.requestClose (window);
    EXPECT_FALSE (installer.waitForExit (1000).has_value()) << "the installer quit while a job ran";

    answer();
    std::optional<int> exitCode;

    for (int attempt = 0; attempt < 60 && ! exitCode; ++attempt)
    {
        display.requestClose (window);
        exitCode = installer.waitForExit (250);
    }

    EXPECT_EQ (exitCode, std::optional<int> (0)) << "the installer did not quit after its job ended";
}
} // namespace
