#include <fmt/format.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/utf16_windows.h"
#include "platform/loopback.h"

namespace vorna::platform {

Result<void> checkLoopbackBindable(int port) {
  WSADATA wsa;
  if (int rc = WSAStartup(MAKEWORD(2, 2), &wsa); rc != 0)
    return fail(
        fmt::format("listen tcp 127.0.0.1:{}: socket: {}", port, detail::windowsErrorText(static_cast<DWORD>(rc))));
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    WSACleanup();
    return fail(
        fmt::format("listen tcp 127.0.0.1:{}: socket: {}", port, detail::windowsErrorText(static_cast<DWORD>(err))));
  }
  // Windows' SO_REUSEADDR would let this bind a port another program listens on; exclusive use is
  // what tells the truth, and a TIME_WAIT port binds without any option here.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int err = rc != 0 ? WSAGetLastError() : 0;
  ::closesocket(s);
  WSACleanup();
  if (rc != 0)
    return fail(
        fmt::format("listen tcp 127.0.0.1:{}: bind: {}", port, detail::windowsErrorText(static_cast<DWORD>(err))));
  return {};
}

}  // namespace vorna::platform
