// The installer's real window on an X server (the tests run it under Xvfb), driven as a user
// drives it: xdotool clicks its controls, the release service is real behind a loopback proxy
// that records what the window asked and when, and what the window said is read back from the
// diagnostics file that its "Save installer log" dialog writes.

#include "fixtures/FakeAudioHost.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/ReleaseServiceProcess.h"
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
#include <regex>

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

    /** Waits until a top-level window with this title is shown, at any size, and returns it. */
    Window waitForViewable (const char* title, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        do
        {
            if (const auto window = find (title); window != 0 && attributes (window).map_state == IsViewable)
                return window;

            juce::Thread::sleep (20);
        } while (juce::Time::getMillisecondCounter() < deadline);

        return 0;
    }

    /** Waits until no window with this title is shown. */
    bool waitForGone (const char* title, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        do
        {
            if (const auto window = find (title); window == 0 || attributes (window).map_state != IsViewable)
                return true;

            juce::Thread::sleep (20);
        } while (juce::Time::getMillisecondCounter() < deadline);

        return false;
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

        if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                                &remaining, &data)
                != Success
            || data == nullptr)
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

/** Clicks at a point of a window, as a user's mouse does. */
void click (Window window, int x, int y)
{
    const auto result =
        nv::test::runProcess ({ "/usr/bin/xdotool", "mousemove", "--window", juce::String ((juce::int64) window),
                                juce::String (x), juce::String (y), "click", "1" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
}

/** Presses keys over a window: with no window manager, keys go to the window under the pointer,
    and JUCE hands them to its modal component, such as an open menu. */
void pressKeys (Window window, const juce::StringArray& keys)
{
    juce::StringArray command {
        "/usr/bin/xdotool", "mousemove", "--window", juce::String ((juce::int64) window), "20", "20", "key"
    };
    command.addArray (keys);
    const auto result = nv::test::runProcess (command);
    EXPECT_EQ (result.exitCode, 0) << result.err;
}

/** Where the view's controls are, in window coordinates: the centre of each. */
constexpr int editionBoxX = 138, editionBoxY = 222;
constexpr int installX = 448, installY = 365;
constexpr int saveLogX = 133, saveLogY = 529;

/** Waits, at most 30 seconds unless said, for a condition that another process brings about. */
bool eventually (const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (20);
    }

    return true;
}

/** The test's release service: norvane-release serve on a port of its own, behind a proxy on the
    port compiled into the installer. The proxy records each request the window makes, with what
    the test wants to know at that instant, and can hold the package download until released. */
class ProxiedReleaseService
{
public:
    explicit ProxiedReleaseService (const juce::File& packages, std::function<juce::String()> observe = {})
        : service (packages, NV_TEST_SERVICE_PORT + 1), observe (std::move (observe)),
          proxy (
              [this] (httplib::Server& server)
              {
                  server.Post (".*", [this] (const httplib::Request& request, httplib::Response& response)
                               { forward (request, response); });
                  server.Get (".*", [this] (const httplib::Request& request, httplib::Response& response)
                              { forward (request, response); });
              },
              NV_TEST_SERVICE_PORT)
    {}

    ~ProxiedReleaseService() { releaseDownloads(); }

    bool isListening() const { return service.isListening(); }

    /** Holds every package download until releaseDownloads. */
    void holdDownloads() { holding = true; }

    void releaseDownloads()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        holding = false;
        changed.notify_all();
    }

    /** Each request so far: its target, its body, and what observe said when it came. */
    std::vector<std::tuple<std::string, std::string, juce::String>> requests()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return seen;
    }

    bool hasRequest (const std::string& target, const std::string& bodyPart = {})
    {
        for (const auto& [seenTarget, body, observed] : requests())
            if (seenTarget == target && body.find (bodyPart) != std::string::npos)
                return true;

        return false;
    }

private:
    void forward (const httplib::Request& request, httplib::Response& response)
    {
        const auto isDownload = request.path.find ("download") != std::string::npos;
        {
            std::unique_lock<std::mutex> lock (mutex);
            seen.emplace_back (request.path, request.body, observe ? observe() : juce::String());

            if (isDownload)
                changed.wait (lock, [this] { return ! holding; });
        }

        httplib::Client client ("127.0.0.1", NV_TEST_SERVICE_PORT + 1);
        const auto answer = request.method == "POST" ? client.Post (request.target.c_str(), request.headers,
                                                                    request.body, "application/json")
                                                     : client.Get (request.target.c_str(), request.headers);

        if (! answer)
        {
            response.status = 502;
            return;
        }

        response.status = answer->status;
        response.set_content (answer->body, answer->get_header_value ("Content-Type").c_str());
    }

    nv::test::ReleaseServiceProcess service;
    std::function<juce::String()> observe;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::vector<std::tuple<std::string, std::string, juce::String>> seen;
    nv::test::LoopbackServer proxy;
};

/** The running installer's log, saved through its "Save installer log" button and dialog into
    the desktop folder the dialog suggests; confirms the overwrite warning when the file exists. */
juce::String saveLogThroughTheDialog (XServer& display, Window window, const juce::File& desktop)
{
    // An earlier save's file is marked, so that its replacement shows: modification times
    // have whole seconds only.
    const auto target = desktop.getChildFile ("Norvane-installer.txt");
    const auto existed = target.existsAsFile();
    const juce::String stale ("stale");

    if (existed)
        nv::test::writeText (target, stale);

    click (window, saveLogX, saveLogY);
    const auto dialog = display.waitForViewable ("Save installer diagnostics", 10000);

    if (dialog == 0)
    {
        ADD_FAILURE() << "the save dialog did not open";
        return {};
    }

    // The dialog's "Save" button sits in its bottom right corner.
    const auto size = display.attributes (dialog);
    click (dialog, size.width - 55, size.height - 24);

    if (existed)
    {
        const auto warning = display.waitForViewable ("File already exists", 10000);
        EXPECT_NE (warning, 0u) << "no overwrite warning";
        pressKeys (warning, { "Return" });
    }

    EXPECT_TRUE (display.waitForGone ("Save installer diagnostics", 10000));
    EXPECT_TRUE (eventually ([&] { return target.existsAsFile() && target.loadFileAsString() != stale; }))
        << "the diagnostics file was not written";

    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    return bytes.toString();
}

/** The lines of a diagnostics file after its two header lines, without their time stamps and
    without the lines in which earlier saves said where they went; fails the test on any line
    end other than CR LF or a line without its stamp. */
juce::StringArray loggedLines (const juce::String& diagnostics)
{
    EXPECT_TRUE (
        diagnostics.startsWith ("Norvane Installer 0.1.1\r\n" + juce::SystemStats::getOperatingSystemName() + "\r\n"))
        << diagnostics;
    EXPECT_TRUE (diagnostics.endsWith ("\r\n"));
    EXPECT_FALSE (diagnostics.replace ("\r\n", "").containsAnyOf ("\r\n")) << "a line end that is not CR LF";

    const std::regex stamped ("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)  .+");
    auto lines = juce::StringArray::fromTokens (diagnostics, "\r\n", "");
    lines.removeEmptyStrings();
    lines.removeRange (0, 2);

    juce::StringArray logged;

    for (const auto& line : lines)
    {
        EXPECT_TRUE (std::regex_match (line.toStdString(), stamped)) << line;
        const auto text = line.fromFirstOccurrenceOf ("  ", false, false);

        if (! text.startsWith ("Saved the installer log to "))
            logged.add (text);
    }

    return logged;
}

/** A home folder with a desktop for the save dialog, for the installer processes of a test. */
struct ScratchHome
{
    nv::test::ScratchFolder folder;
    nv::test::ScopedEnvironment home { "HOME", folder.get().getFullPathName() };
    juce::File desktop() const { return folder / "Desktop"; }
    ScratchHome() { desktop().createDirectory(); }
};

/** Leaves a screenshot of the window beside the test program, once two captures in a row are
    the same. With no window manager, JUCE repaints the area of a closed dialog only at the next
    X event it gets, so the pointer first moves over the window as a user's would. */
void screenshot (Window window, const char* name)
{
    EXPECT_EQ (nv::test::runProcess (
                   { "/usr/bin/xdotool", "mousemove", "--window", juce::String ((juce::int64) window), "325", "300" })
                   .exitCode,
               0);
    const auto folder =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("window-screenshots");
    folder.createDirectory();
    nv::test::ScratchFolder captures;
    const auto capture = [&] (const juce::File& file)
    {
        const auto result = nv::test::runProcess (
            { "/usr/bin/import", "-window", juce::String ((juce::int64) window), file.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << result.err;
    };

    capture (captures / "0.rgb");
    EXPECT_TRUE (eventually (
        [&]
        {
            capture (captures / "1.rgb");
            const auto settled = (captures / "1.rgb").hasIdenticalContentTo (captures / "0.rgb");
            (captures / "1.rgb").moveFileTo (captures / "0.rgb");
            return settled;
        }));
    capture (folder.getChildFile (name));
}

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
    nv::test::LoopbackServer heldService (
        [&] (httplib::Server& server)
        {
            server.Post ("/api/tessary/updates",
                         [=] (const httplib::Request&, httplib::Response& response)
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
TEST (InstallerWindow, RecoversAtStartThenInstallsTheChosenEditionAndQuitsOnlyAfterIt)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    const auto journal = nv::test::leaveInterruptedInstall (common);
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::test::publishTestPackage (packages.get(), "Premium", "2.0.1");
    ProxiedReleaseService service (packages.get(), [&] { return journal.exists() ? "journal" : "no journal"; });
    ASSERT_TRUE (service.isListening());
    service.holdDownloads();

    Installer installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen;

    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-free"); }));
    EXPECT_EQ (std::get<2> (service.requests().front()), "no journal") << "the Free lookup came before the recovery";
    EXPECT_FALSE (common.get().getChildFile ("VST3/Rovenna.vst3").exists())
        << "the interrupted install was rolled back";

    // The menu opens with the selected item, Free, highlighted; Premium is the next one. The
    // box is disabled, and a click does nothing, until the start-up check's end is taken in.
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, editionBoxX, editionBoxY);
            return display.waitForViewable ("menu", 1000) != 0;
        }))
        << "the edition menu did not open";
    pressKeys (window, { "Down", "Return" });
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-premium"); }));

    // The button is disabled until the lookup's end is taken in; clicks before that do nothing.
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, installX, installY);
            return eventually ([&] { return service.hasRequest ("/api/tessary/installer/download"); }, 2000);
        }));

    display.requestClose (window);
    EXPECT_FALSE (installer.waitForExit (1000).has_value()) << "the installer quit while it installed";

    service.releaseDownloads();
    const auto receipt = common.stateFolder().getChildFile ("premium-release.json");
    ASSERT_TRUE (eventually ([&] { return receipt.existsAsFile(); }));

    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed.");
        }));

    juce::StringArray withoutDownloads;
    for (const auto& line : log)
        if (! line.startsWith ("Downloading / "))
            withoutDownloads.add (line);

    EXPECT_EQ (withoutDownloads,
               juce::StringArray ({ "Checking for updates...", "Available: 1.4.0 / Free",
                                    "Checking the signed release feed...",
                                    "Available: 2.0.1 / Premium. Ready to install.", "Checking running audio apps...",
                                    "Verifying signed package and plugin files...", "Installing / Tessary Premium.vst3",
                                    "Installing / Rovenna.vst3",
                                    "Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed." }));
    EXPECT_GT (log.size(), withoutDownloads.size()) << "the download's progress is logged";

    const auto vst3 = common.get().getChildFile ("VST3");
    EXPECT_TRUE (vst3.getChildFile ("Tessary Premium.vst3/Contents/x86_64-win/Tessary Premium.vst3").existsAsFile());
    EXPECT_TRUE (vst3.getChildFile ("Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3").existsAsFile());
    EXPECT_EQ (vst3.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2) << "no .nv- entry remains";
    EXPECT_EQ (common.stateFolder().findChildFiles (juce::File::findFilesAndDirectories, false),
               juce::Array<juce::File> { receipt })
        << "no staging folder and no journal remain";

    screenshot (window, "installed-premium.png");

    // A second start hands over to the running installer and ends at once.
    Installer second;
    EXPECT_EQ (second.waitForExit (10000), std::optional<int> (0));
    EXPECT_FALSE (installer.waitForExit (0).has_value()) << "the first installer ended";
    EXPECT_EQ (display.waitForShown ("Norvane Installer", 650, 570, 1000, lastSeen), window);

    std::optional<int> exitCode;
    for (int attempt = 0; attempt < 60 && ! exitCode; ++attempt)
    {
        display.requestClose (window);
        exitCode = installer.waitForExit (250);
    }

    EXPECT_EQ (exitCode, std::optional<int> (0)) << "the installer did not quit after its install ended";
}

TEST (InstallerWindow, WhileAnAudioHostRunsItSkipsRecoveryAndRefusesToInstall)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    const auto journal = nv::test::leaveInterruptedInstall (common);
    const nv::test::FakeAudioHost host ("REAPER.exe");
    ASSERT_TRUE (host.isRunning());
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    ProxiedReleaseService service (packages.get());
    ASSERT_TRUE (service.isListening());

    Installer installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen;
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-free"); }));

    // Clicks before the start-up check's end is taken in do nothing; the install's first line
    // shows that one was taken.
    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, installX, installY);
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Checking running audio apps...");
        }));
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Save your session and quit these audio apps first: REAPER");
        }));

    EXPECT_EQ (log, juce::StringArray ({ "Checking for updates...", "Available: 1.4.0 / Free",
                                         "An interrupted installation waits to be finished or rolled back. Quit your "
                                         "audio apps, then start the installer again or run: norvane-installer-cli "
                                         "recover",
                                         "Checking running audio apps...",
                                         "Save your session and quit these audio apps first: REAPER" }));
    // Every save said where it went, and the next save holds that line.
    EXPECT_TRUE (saveLogThroughTheDialog (display, window, home.desktop())
                     .contains ("  Saved the installer log to "
                                + home.desktop().getChildFile ("Norvane-installer.txt").getFullPathName() + ".\r\n"));
    EXPECT_TRUE (journal.existsAsFile()) << "no recovery while an audio host runs";
    EXPECT_TRUE (common.get().getChildFile ("VST3/Rovenna.vst3").exists());
    EXPECT_FALSE (service.hasRequest ("/api/download/tessary-free"));
}
} // namespace
