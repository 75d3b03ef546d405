// The Windows window as its user meets it, driven through the messages Windows sends it: clicks,
// and the close button. Under Wine it needs a display: tools/build-windows.sh runs it under a
// virtual X server of its own.

#include "InstallerLayout.h"
#include "fixtures/Eventually.h"
#include "fixtures/ProxiedReleaseService.h"
#include "fixtures/Scratch.h"
#include "fixtures/StartedProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using nv::test::eventually;

// Points of the view, which fills the window's client area of 650 x 570.
constexpr int width = nv::layout::viewWidth, height = nv::layout::viewHeight;
constexpr int editionBoxX = nv::layout::editionBox.centreX(), editionBoxY = nv::layout::editionBox.centreY();
constexpr int installX = nv::layout::installButton.centreX(), installY = nv::layout::installButton.centreY();
constexpr int progressX = nv::layout::progressBar.x, progressWidth = nv::layout::progressBar.width,
              progressRowY = nv::layout::progressBar.y + 4;

HWND findWindow()
{
    const auto window = FindWindowW (nullptr, L"Norvane Installer");
    return window != nullptr && IsWindowVisible (window) ? window : nullptr;
}

/** What a failed wait saw of the installer: whether it runs, what it wrote to its error stream,
    and the top-level windows of its title. */
std::string seen (nv::test::StartedProcess& installer)
{
    std::string windows;
    EnumWindows (
        [] (HWND window, LPARAM context)
        {
            wchar_t title[64] {};
            GetWindowTextW (window, title, 64);
            RECT client {};
            GetClientRect (window, &client);

            if (std::wstring (title) == L"Norvane Installer")
                *reinterpret_cast<std::string*> (context) += (IsWindowVisible (window) ? " shown " : " hidden ")
                                                             + std::to_string (client.right) + " x "
                                                             + std::to_string (client.bottom) + ";";

            return TRUE;
        },
        reinterpret_cast<LPARAM> (&windows));
    return "the installer " + installer.describe().toStdString()
           + "; windows titled Norvane Installer:" + (windows.empty() ? " none" : windows);
}

/** True when the file holds a PNG image of the view's size. */
bool isPngOfTheView (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    const auto bigEndian = [&] (size_t at) { return (int) juce::ByteOrder::bigEndianInt (b + at); };
    return bytes.getSize() > 24 && juce::MemoryBlock (b, 8) == juce::MemoryBlock ("\x89PNG\r\n\x1a\n", 8)
           && bigEndian (16) == width && bigEndian (20) == height;
}

/** A visible top-level window of the same program other than the main one: a menu it opened. */
bool hasMenuOpen (HWND main)
{
    struct Search
    {
        HWND main;
        DWORD process;
        bool found;
    } search { main, 0, false };
    GetWindowThreadProcessId (main, &search.process);
    EnumWindows (
        [] (HWND window, LPARAM context)
        {
            auto& s = *reinterpret_cast<Search*> (context);
            DWORD process = 0;
            GetWindowThreadProcessId (window, &process);
            s.found = s.found || (window != s.main && process == s.process && IsWindowVisible (window));
            return TRUE;
        },
        reinterpret_cast<LPARAM> (&search));
    return search.found;
}

/** The window's client area as drawn, one 0x00RRGGBB value a pixel, row by row; empty when it
    cannot be read. */
std::vector<DWORD> capturePixels (HWND window)
{
    std::vector<DWORD> pixels ((size_t) (width * height));
    const auto source = GetDC (window);
    const auto memory = CreateCompatibleDC (source);
    const auto bitmap = CreateCompatibleBitmap (source, width, height);
    const auto previous = SelectObject (memory, bitmap);
    BITMAPINFO format {};
    format.bmiHeader = { sizeof (BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    const bool read = BitBlt (memory, 0, 0, width, height, source, 0, 0, SRCCOPY)
                      && GetDIBits (memory, bitmap, 0, height, pixels.data(), &format, DIB_RGB_COLORS) == height;
    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (window, source);
    return read ? pixels : std::vector<DWORD>();
}

DWORD pixelAt (const std::vector<DWORD>& pixels, int x, int y)
{
    return pixels.empty() ? 0 : pixels[(size_t) (y * width + x)] & 0xffffff;
}

/** How far the progress bar is drawn filled in the accent blue: the right end of its fill in a
    row above its text, over its width; 0 while no bar is drawn. */
double drawnProgress (HWND window)
{
    const auto pixels = capturePixels (window);
    int filled = 0;

    for (int x = 0; x < progressWidth; ++x)
        if (pixelAt (pixels, progressX + x, progressRowY) == 0x5aa9ff)
            filled = x + 1;

    return (double) filled / progressWidth;
}

/** "Install / Update" drawn enabled: white text somewhere on the button, where a disabled one is
    grey. */
bool installIsEnabled (HWND window)
{
    const auto pixels = capturePixels (window);

    for (int y = 353; y < 377; ++y)
        for (int x = 300; x < 600; ++x)
            if (pixelAt (pixels, x, y) == 0xffffff)
                return true;

    return false;
}

void click (HWND window, int x, int y)
{
    PostMessageW (window, WM_MOUSEMOVE, 0, MAKELPARAM (x, y));
    PostMessageW (window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM (x, y));
    PostMessageW (window, WM_LBUTTONUP, 0, MAKELPARAM (x, y));
}

/** Presses and releases each key, as the keyboard would, for the window that has the focus. */
void pressKeys (std::initializer_list<WORD> keys)
{
    std::vector<INPUT> inputs;

    for (const auto key : keys)
        for (const DWORD flags : { (DWORD) 0, (DWORD) KEYEVENTF_KEYUP })
        {
            INPUT input {};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = key;
            input.ki.dwFlags = flags;
            inputs.push_back (input);
        }

    SendInput ((UINT) inputs.size(), inputs.data(), sizeof (INPUT));
}

TEST (WindowsWindow, InstallsTheChosenEditionShowingItsProgressAndRefusesToCloseUntilItEnds)
{
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    const auto package = nv::test::publishTestPackage (packages.get(), "Premium", "2.0.1", "windows-x64", 400000);
    nv::test::ProxiedReleaseService service (packages.get());
    ASSERT_TRUE (service.isListening());
    service.holdDownloadsAfter (2 * 65536);

    nv::test::StartedProcess installer ({ NV_INSTALLER_TESTING });
    HWND window = nullptr;
    // An installer that ended shows no window later.
    eventually ([&] { return (window = findWindow()) != nullptr || ! installer.isRunning(); });
    ASSERT_NE (window, nullptr) << "no window shown: " << seen (installer);
    RECT client {};
    GetClientRect (window, &client);
    EXPECT_EQ (client.right - client.left, width);
    EXPECT_EQ (client.bottom - client.top, height);

    // A preview is no second start of the window: it renders beside it.
    nv::test::ScratchFolder previews;
    const auto preview = previews / "beside-the-window.png";
    nv::test::StartedProcess previewing ({ NV_INSTALLER_TESTING, "--preview=" + preview.getFullPathName() });
    EXPECT_EQ (previewing.waitForExit (60000), std::optional<int> (0)) << previewing.err();
    EXPECT_TRUE (isPngOfTheView (preview)) << "the preview beside the window wrote no PNG of the view";

    // The menu opens with the selected item, Free, highlighted; Premium is the next one.
    ASSERT_TRUE (eventually ([&] { return installIsEnabled (window); }))
        << "the start-up check never ended: " << seen (installer);
    click (window, editionBoxX, editionBoxY);
    ASSERT_TRUE (eventually ([&] { return hasMenuOpen (window); }))
        << "the edition menu did not open: " << seen (installer);
    pressKeys ({ VK_DOWN, VK_RETURN });
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-premium"); }))
        << "Premium was never looked up: " << service.requests().size() << " requests; " << seen (installer);

    // The button is disabled until the Premium lookup's end is taken in; clicks before do nothing.
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, installX, installY);
            return eventually ([&] { return service.hasRequest ("/api/tessary/installer/download"); }, 2000);
        }))
        << "no click on Install / Update started a download: " << seen (installer);

    const auto share = [&] (int bytes) { return (double) bytes / (double) package.file.getSize(); };
    ASSERT_TRUE (eventually ([&] { return std::abs (drawnProgress (window) - share (2 * 65536)) < 0.02; }))
        << "the bar does not show the share held: " << drawnProgress (window);

    // The close button's message is handled before SendMessage returns: the window refused it.
    SendMessageW (window, WM_CLOSE, 0, 0);
    EXPECT_TRUE (IsWindow (window)) << "the window closed while it downloaded";
    EXPECT_FALSE (installer.waitForExit (0).has_value());

    service.holdDownloadsAfter (4 * 65536);
    ASSERT_TRUE (eventually ([&] { return std::abs (drawnProgress (window) - share (4 * 65536)) < 0.02; }))
        << "the bar did not move with the download: " << drawnProgress (window);
    EXPECT_FALSE (common.stateFolder().getChildFile ("premium-release.json").exists());

    service.releaseDownloads();
    ASSERT_TRUE (eventually ([&] { return common.stateFolder().getChildFile ("premium-release.json").exists(); }))
        << "the install wrote no receipt: " << seen (installer);
    ASSERT_TRUE (eventually ([&] { return drawnProgress (window) == 0.0 && installIsEnabled (window); }))
        << "the window did not end the install: the bar at " << drawnProgress (window) << "; " << seen (installer);
    EXPECT_TRUE (common.get()
                     .getChildFile ("VST3/Tessary Premium.vst3/Contents/x86_64-win/Tessary Premium.vst3")
                     .existsAsFile());

    SendMessageW (window, WM_CLOSE, 0, 0);
    EXPECT_EQ (installer.waitForExit (30000), std::optional<int> (0)) << "the installer did not quit once done";
}
} // namespace
