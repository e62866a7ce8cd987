#include "web_task.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/log.h"

namespace vorna::connect {

Result<void> checkBindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("listen tcp 127.0.0.1:{}: socket: {}", port, files::systemErrorText(errno)));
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

void serveWeb(httplib::Server& server, int firstPort) {
  for (int port = firstPort; port <= firstPort + 9; ++port) {
    log::info("starting local web UI", {{"url", fmt::format("http://127.0.0.1:{}", port)}});
    Result<void> bound = checkBindable(port);
    if (bound && !server.bind_to_port("127.0.0.1", port)) {
      bound = fail(fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", port));
    }
    if (!bound) {
      log::warning("web server port unavailable", {{"error", bound.error()}, {"port", port}});
      continue;
    }
    if (server.listen_after_bind()) return;  // stopped on purpose
    log::warning("web server port unavailable",
                 {{"error", fmt::format("serve http://127.0.0.1:{}: server stopped", port)}, {"port", port}});
  }
  log::error("web server failed — all ports unavailable");
}

}  // namespace vorna::connect
