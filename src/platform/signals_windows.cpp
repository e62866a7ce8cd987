#include <windows.h>

#include <optional>

#include "platform/signals.h"

namespace vorna::platform {
namespace {
std::optional<Context> gCtx;

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (gCtx && (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT)) {
    gCtx->cancel();
    return TRUE;
  }
  return FALSE;
}
}  // namespace

void cancelOnSignals(const Context& ctx) {
  gCtx = ctx;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace vorna::platform
