#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "platform/loopback.h"

namespace vorna::platform {

Result<void> checkLoopbackBindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("listen tcp 127.0.0.1:{}: socket: {}", port, files::systemErrorText(errno)));
  // As the server does: a port whose last connections linger in TIME_WAIT is free to listen on.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(fmt::format("listen tcp 127.0.0.1:{}: bind: {}", port, files::systemErrorText(err)));
  return {};
}

}  // namespace vorna::platform
