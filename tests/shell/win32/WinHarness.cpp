// Harness of the Win32 window tests under Wine + Xvfb: program folders, the X tools (screenshots, pointer, keys), a driver thread beside the UI loop.
// Winsock before anything that brings windows.h.
#include <winsock2.h>

#include "WinHarness.h"

#include <objidl.h>
#include <gdiplus.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "FileUtils.h"
#include "UpdaterDlg.h"

namespace {

using namespace std::chrono_literals;

std::wstring Widen(const std::string& text)
{
    return ToWide(text);
}

std::string FileText(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::wstring& path, const std::string& text)
{
    std::ofstream out(path.c_str(), std::ios::binary);
    out << text;
}

bool PngEncoder(CLSID& clsid)
{
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<unsigned char> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(codecs[i].MimeType) == L"image/png") {
            clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

// Left half blue, right half yellow: shows where and how the strip picture is stretched.
void WriteBackground(const std::wstring& path)
{
    Gdiplus::Bitmap picture(60, 40, PixelFormat24bppRGB);
    {
        Gdiplus::Graphics graphics(&picture);
        Gdiplus::SolidBrush blue(Gdiplus::Color(0, 0, 255));
        Gdiplus::SolidBrush yellow(Gdiplus::Color(255, 255, 0));
        graphics.FillRectangle(&blue, 0, 0, 30, 40);
        graphics.FillRectangle(&yellow, 30, 0, 30, 40);
    }
    CLSID png;
    if (PngEncoder(png))
        picture.Save(path.c_str(), &png, nullptr);
}

std::atomic<int> s_counter{0};
std::atomic<bool> s_ended{false};

} // namespace

bool RunHost(const std::string& command, std::chrono::milliseconds timeout)
{
    const std::string marker = std::string(ORVANE_TEST_TMP) + "/done-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(++s_counter);
    std::remove(marker.c_str());
    // Wine starts host programs but gives no handle to wait on: the command leaves its
    // exit status in a marker file.
    std::wstring line = L"Z:\\bin\\sh -c \"" + Widen(command) + L"; echo $? > " + Widen(marker) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (process.hProcess)
        CloseHandle(process.hProcess);
    if (process.hThread)
        CloseHandle(process.hThread);
    const std::wstring markerPath = L"Z:" + Widen(marker);
    std::string status;
    const bool ended = WaitFor(
        [&] {
            status = FileText(markerPath);
            return !status.empty() && status.back() == '\n';
        },
        timeout);
    DeleteFileW(markerPath.c_str());
    return ended && status == "0\n";
}

std::vector<Pixel> Screenshot(const RECT& area)
{
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    const std::string file = std::string(ORVANE_TEST_TMP) + "/screen-" + std::to_string(GetCurrentProcessId()) + ".ppm";
    std::vector<Pixel> pixels;
    if (!RunHost("/usr/bin/import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" +
                 std::to_string(area.left) + "+" + std::to_string(area.top) + " +repage -depth 8 ppm:" + file))
        return pixels;
    const std::string data = FileText(L"Z:" + Widen(file));
    // P6 <width> <height> <max> then the bytes.
    std::istringstream header(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    header >> magic >> w >> h >> max;
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    if (magic != "P6" || w != width || h != height || data.size() < start + static_cast<std::size_t>(w * h * 3))
        return pixels;
    for (int i = 0; i < w * h; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + start + static_cast<std::size_t>(i) * 3);
        pixels.push_back({p[0], p[1], p[2]});
    }
    return pixels;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

RefusedPort::RefusedPort()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_socket = s;
}

RefusedPort::~RefusedPort()
{
    closesocket(static_cast<SOCKET>(m_socket));
    WSACleanup();
}

ProgramFolder::ProgramFolder(const Options& options)
{
    const std::string folder = std::string(ORVANE_TEST_TMP) + "/run-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(++s_counter) + "/";
    m_path = L"Z:" + Widen(folder);
    // Process ids come round again under Wine: a folder of an earlier run goes first.
    RunHost("rm -rf '" + folder + "'");
    for (const wchar_t* sub : {L"", L"installer", L"installer/img", L"config"})
        CreateDirectoryW((m_path + sub).c_str(), nullptr);
    if (options.background)
        WriteBackground(m_path + L"installer/img/start_background.png");
    const std::string url = "http://127.0.0.1:" + std::to_string(m_refused.Port()) + "/check";
    WriteText(m_path + L"config/config.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig>\n<server>\n"
              "<http RETRY_CONNECT_TIMES=\"1\" CONNECT_TIMEOUT=\"2\" RETRY_SLEEP=\"0\" LOG=\"0\">\n"
              "<defurl>" + url + "</defurl>\n<url>" + url + "</url>\n<downloadPath>./download</downloadPath>\n"
              "</http>\n<url_detail>https://www.orvane.example/pc</url_detail>\n</server>\n<local>\n<device>K27Q</device>\n<branch>Orvane Zuvo</branch>\n"
              "<setting ENABLE_SOFTWARE=\"1\" ENABLE_DEVICE=\"0\" RATE=\"24\" MOT=\"" + options.mot + "\"/>\n"
              "</local>\n</rootconfig>\n");
    WriteText(m_path + L"config/local.xml", FileText(L"Z:" + Widen(ORVANE_SHIPPED_LOCAL)));
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    m_previous = previous;
    SetCurrentDirectoryW(m_path.c_str());
}

ProgramFolder::~ProgramFolder()
{
    SetCurrentDirectoryW(m_previous.c_str());
    if (!std::getenv("ORVANE_KEEP_TEST_FOLDERS"))
        RunHost("rm -rf '" + ToNarrow(m_path.substr(2)) + "'");
}

std::string ProgramFolder::Utf8() const
{
    return ToNarrow(m_path);
}

namespace {

// A drive that stopped early (a failed assertion returns before its end step) or a window
// held in a modal loop must not leave the UI loop running until CTest's time-out: the dialog
// is ended for it, and a loop that does not end even then stops the test program, saying so.
void EnsureEnded(CUpdaterDlg& dialog)
{
    if (WaitFor([] { return s_ended.load(); }, 10s))
        return;
    std::fprintf(stderr, "the dialog still ran 10 s after the test's steps: releasing the pointer and ending it\n");
    RunHost("xdotool mouseup 1", 5s);
    if (HWND window = dialog.Window())
        PostMessageW(window, WM_CANCELMODE, 0, 0);
    dialog.PostToUi([&dialog] { dialog.EndDialog(); });
    if (WaitFor([] { return s_ended.load(); }, 20s))
        return;
    std::fprintf(stderr, "the dialog's UI loop did not end: stopping the test program\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
}

} // namespace

bool RunDialog(CUpdaterDlg& dialog, const std::function<void()>& drive)
{
    std::thread driver;
    s_ended = false;
    dialog.PostToUi([&] {
        driver = std::thread([&] {
            drive();
            EnsureEnded(dialog);
        });
    });
    const bool result = dialog.DoModal();
    s_ended = true;
    if (driver.joinable())
        driver.join();
    return result;
}

bool DialogEnded()
{
    return s_ended;
}

void OnUi(CUpdaterDlg& dialog, const std::function<void()>& fn)
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    dialog.PostToUi([fn, done] {
        fn();
        done->set_value();
    });
    // A dialog that has ended runs nothing more.
    future.wait_for(5s);
}

RECT WindowPlace(HWND window)
{
    RECT place{};
    GetWindowRect(window, &place);
    return place;
}

namespace {

struct BoxSearch {
    const wchar_t* title;
    HWND except;
    HWND found;
};

BOOL CALLBACK MatchMessageBox(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<BoxSearch*>(data);
    wchar_t className[16] = {}, text[128] = {};
    GetClassNameW(window, className, 16);
    // Read without a message to the window: its thread may be waiting for this one.
    InternalGetWindowText(window, text, 128);
    if (window != search->except && IsWindowVisible(window) && std::wstring(className) == L"#32770" &&
        std::wstring(text) == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK AppendStaticText(HWND child, LPARAM data)
{
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    if (_wcsicmp(className, L"Static") == 0) {
        wchar_t buffer[1024] = {};
        const std::wstring text(buffer, static_cast<std::size_t>(InternalGetWindowText(child, buffer, 1024)));
        *reinterpret_cast<std::wstring*>(data) += text + L"\n";
    }
    return TRUE;
}

} // namespace

HWND FindMessageBox(const wchar_t* title, HWND except)
{
    BoxSearch search{title, except, nullptr};
    EnumWindows(MatchMessageBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring DialogTexts(HWND dialog)
{
    std::wstring texts;
    EnumChildWindows(dialog, AppendStaticText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

int ScreenDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int ScaledPixels(int pixels)
{
    return MulDiv(pixels, ScreenDpi(), 96);
}
