// Windows desktop: the command interpreter's "start" for the browser, and the shell's folder
// picker, brought to the front while the connector (a background program) has no window of its own.

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "platform/utf16_windows.h"

namespace vorna::platform {

namespace {

using detail::narrow;
using detail::widen;

// The code is padded to eight hex digits: E_FAIL becomes "HRESULT 0x80004005".
std::string hresultText(const char* what, HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(hr));
  return std::string(what) + ": HRESULT 0x" + buf;
}

// A dialog opened by a process without a foreground window starts behind the browser. Every
// 50 ms for at most 3 s, look for the standard dialog class with our exact title and raise it.
void bringDialogForeground(const std::wstring& title, const std::atomic<bool>& stop) {
  // The steady clock keeps the limit at 3 s even when the system time is changed meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
    if (HWND hwnd = FindWindowW(L"#32770", title.c_str())) {
      ShowWindow(hwnd, SW_SHOW);
      BringWindowToTop(hwnd);
      SetForegroundWindow(hwnd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Result<void> openBrowser(const std::string& url) {
  // "start" takes a first quoted argument as the window title, so an empty title stands before the
  // address.
  std::wstring command = L"cmd /c start \"\" \"" + widen(url) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the modifiable string. Success means
  // that cmd started, not that a browser opened.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return fail("start browser: error " + std::to_string(GetLastError()));
  // Closing the handles does not end the process; keeping them would leak two per call.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<std::optional<std::string>> pickFolder(const std::string& title, const std::string& startDir) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means that this thread already uses COM in another mode, so work can go on,
  // but this call must not be balanced with CoUninitialize.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return fail(hresultText("CoInitializeEx", init));
  // Declared before the dialog's guard and therefore destroyed after it: the dialog has to be
  // released while COM is still initialised.
  struct Uninit {
    bool on;
    ~Uninit() {
      if (on) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};

  IFileOpenDialog* dialog = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(hr)) return fail(hresultText("create folder dialog", hr));
  struct Release {
    IUnknown* p;
    ~Release() {
      if (p) p->Release();
    }
  } releaseDialog{dialog};

  DWORD options = 0;
  dialog->GetOptions(&options);
  // Added to the existing options so the defaults stay. FOS_FORCEFILESYSTEM limits the choice to
  // items with a file system path, which the result is read as below.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  std::wstring wtitle = widen(title);
  dialog->SetTitle(wtitle.c_str());
  if (!startDir.empty()) {
    IShellItem* folder = nullptr;
    // A start folder that cannot be resolved is ignored, and the dialog opens where it would by
    // default.
    if (SUCCEEDED(SHCreateItemFromParsingName(widen(startDir).c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }

  std::atomic<bool> stop = false;
  // Show blocks this thread until the dialog closes, so raising the window needs a second one.
  std::thread raise([&] { bringDialogForeground(wtitle, stop); });
  hr = dialog->Show(nullptr);
  stop = true;
  // The thread uses wtitle and stop by reference, so it must end before either goes out of scope.
  raise.join();
  // Cancelling also arrives as a failure code, so it is tested before the general check.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
  if (FAILED(hr)) return fail(hresultText("show folder dialog", hr));

  IShellItem* item = nullptr;
  hr = dialog->GetResult(&item);
  if (FAILED(hr)) return fail(hresultText("folder dialog result", hr));
  PWSTR path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  item->Release();
  if (FAILED(hr)) return fail(hresultText("folder dialog path", hr));
  std::string chosen = narrow(path);
  // GetDisplayName hands over memory that the caller frees, here after the text has been
  // converted.
  CoTaskMemFree(path);
  return std::optional<std::string>(chosen);
}

}  // namespace vorna::platform
