// Windows tray: a notification-area icon owned by a hidden top-level window (a message-only
// window would never hear that the session ends), kept even while there is no notification area
// to show the icon in. The window's thread (the one in runTray) owns the icon and the menu; other
// threads post to it.

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/tray.h"
#include "platform/utf16_windows.h"

namespace vorna::platform {

namespace {

using detail::widen;

constexpr UINT kTrayMessage = WM_APP + 1;  // mouse events on the icon
constexpr UINT kRunMessage = WM_APP + 2;   // a function posted from another thread
constexpr UINT kFirstCommand = 1000;

struct MenuItem {
  std::wstring title;
  std::function<void()> onClick;
};

// Touched only on the tray thread, except `window`, which is set before onReady and read by posters.
std::atomic<HWND> window = nullptr;
NOTIFYICONDATAW icon{};
HICON iconHandle = nullptr;
std::vector<MenuItem> items;
std::atomic<bool> quitting = false;
const TrayCallbacks* callbacksInUse = nullptr;  // during runTray
UINT taskbarCreated = 0;                        // Explorer restarted: the icon must be added again

void onTrayThread(std::function<void()> fn) {
  HWND hwnd = window.load();
  if (!hwnd) return;
  auto* heap = new std::function<void()>(std::move(fn));
  if (!PostMessageW(hwnd, kRunMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

void showMenu(HWND hwnd) {
  HMENU popup = CreatePopupMenu();
  for (std::size_t i = 0; i < items.size(); ++i)
    AppendMenuW(popup, MF_STRING, kFirstCommand + static_cast<UINT>(i), items[i].title.c_str());
  POINT at;
  GetCursorPos(&at);
  // Without this the menu does not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd);
  UINT chosen = static_cast<UINT>(
      TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr));
  DestroyMenu(popup);
  if (chosen >= kFirstCommand && chosen - kFirstCommand < items.size()) {
    auto& item = items[chosen - kFirstCommand];
    if (item.onClick) item.onClick();
  }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRunMessage: {
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
      (*fn)();
      return 0;
    }
    case kTrayMessage:
      if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_CONTEXTMENU) showMenu(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // never veto a logoff or shutdown; the answer to WM_ENDSESSION does the work
    case WM_ENDSESSION:
      if (wp && callbacksInUse && callbacksInUse->onSessionEnd) {
        callbacksInUse->onSessionEnd();
        quitting = true;
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  if (msg == taskbarCreated && taskbarCreated != 0) {
    icon.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
    Shell_NotifyIconW(NIM_ADD, &icon);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

Result<void> runTray(const TrayCallbacks& callbacks) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"VornaConnectTray";
  if (!RegisterClassExW(&wc)) return fail("register tray window class: error " + std::to_string(GetLastError()));
  // Never shown: WS_EX_TOOLWINDOW keeps it off the taskbar and out of Alt+Tab.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"Vorna", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);
  if (!hwnd) return fail("create tray window: error " + std::to_string(GetLastError()));
  taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

  icon.cbSize = sizeof icon;
  icon.hWnd = hwnd;
  icon.uID = 1;
  icon.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
  icon.uCallbackMessage = kTrayMessage;
  icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION until setTrayIcon
  // No notification area yet (at sign-in Explorer may start after the programs it launches) or
  // none at all: the window stays all the same, because it is what hears the session end; the icon
  // is added when Explorer announces its taskbar (TaskbarCreated).
  if (!Shell_NotifyIconW(NIM_ADD, &icon))
    log::warning("no notification area to show the tray icon in yet; it is added when one starts");
  window = hwnd;
  callbacksInUse = &callbacks;

  if (callbacks.onReady) callbacks.onReady();
  if (quitting.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  window = nullptr;
  if (callbacks.onExit) callbacks.onExit();
  callbacksInUse = nullptr;
  Shell_NotifyIconW(NIM_DELETE, &icon);
  if (iconHandle) DestroyIcon(iconHandle);
  return {};
}

void quitTray() {
  if (quitting.exchange(true)) return;
  if (HWND hwnd = window.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

// The image of a .ico file whose width is nearest to `size`: (offset, length), or (0, 0).
static std::pair<std::size_t, std::size_t> nearestIconImage(std::string_view ico, int size) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(ico[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(ico[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (ico.size() < 6 || u16(2) != 1) return {0, 0};
  std::size_t count = u16(4), bestOffset = 0, bestLength = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    std::size_t entry = 6 + 16 * i;
    int width = static_cast<unsigned char>(ico[entry]);
    if (width == 0) width = 256;
    std::size_t length = u32(entry + 8), offset = u32(entry + 12);
    if (offset >= ico.size() || length > ico.size() - offset) continue;
    int distance = width >= size ? width - size : 2 * (size - width);  // prefer scaling down
    if (distance < bestDistance) {
      bestDistance = distance;
      bestOffset = offset;
      bestLength = length;
    }
  }
  return {bestOffset, bestLength};
}

void setTrayIcon(std::string_view ico, std::string_view) {
  onTrayThread([ico = std::string(ico)] {
    int size = GetSystemMetrics(SM_CXSMICON);
    auto [offset, length] = nearestIconImage(ico, size);
    if (length == 0) return;
    auto* bytes = reinterpret_cast<PBYTE>(const_cast<char*>(ico.data())) + offset;
    HICON h = CreateIconFromResourceEx(bytes, static_cast<DWORD>(length), TRUE, 0x00030000, size, size,
                                       LR_DEFAULTCOLOR);
    if (!h) return;
    if (iconHandle) DestroyIcon(iconHandle);
    iconHandle = h;
    icon.hIcon = h;
    icon.uFlags = NIF_ICON;
    Shell_NotifyIconW(NIM_MODIFY, &icon);
  });
}

void setTrayTooltip(const std::string& text) {
  onTrayThread([text = widen(text)] {
    lstrcpynW(icon.szTip, text.c_str(), static_cast<int>(std::size(icon.szTip)));
    icon.uFlags = NIF_TIP;
    Shell_NotifyIconW(NIM_MODIFY, &icon);
  });
}

void addTrayMenuItem(const std::string& title, const std::string&, std::function<void()> onClick) {
  onTrayThread([title = widen(title), onClick = std::move(onClick)] { items.push_back({title, onClick}); });
}

}  // namespace vorna::platform
