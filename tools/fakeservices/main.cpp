// vorna-fakeservices: the HTTP stand-in as a program, for tests that run the real binaries.
//
//   vorna-fakeservices [--host H] [--port N] ROUTE...
//   ROUTE: --file /path=FILE        200 with the file's content
//          --bytes /path=N          200 with N bytes of filler
//          --status /path=CODE      CODE with a short text body
//          --cut /path=FILE:N       announces the whole file, sends its first N bytes, drops the line
//          --delay-ms /path=MS      waits before answering (applies to the route given before it)
//
// Prints "listening on http://H:PORT" once ready and serves until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "http_stand_in.h"

namespace {

using vorna::fakeservices::Reply;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "vorna-fakeservices: %s\n", why.c_str());
  std::exit(2);
}

std::pair<std::string, std::string> splitRoute(std::string_view arg) {
  auto eq = arg.find('=');
  if (eq == std::string_view::npos || arg.empty() || arg.front() != '/') usage("route must be /path=VALUE");
  return {std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

std::size_t number(const std::string& s) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0') usage("not a number: " + s);
  return static_cast<std::size_t>(v);
}

Reply fromFile(const std::string& file) {
  auto r = vorna::fakeservices::fileReply(file);
  if (!r) usage(r.error().message);
  return *r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  vorna::fakeservices::HttpStandIn standIn;
  std::map<std::string, Reply> routes;

  for (int i = 1; i < argc; ++i) {
    std::string_view opt = argv[i];
    if (i + 1 >= argc) usage("missing value for " + std::string(opt));
    std::string value = argv[++i];
    if (opt == "--host") {
      host = value;
    } else if (opt == "--port") {
      port = static_cast<int>(number(value));
    } else if (opt == "--file" || opt == "--bytes" || opt == "--status" || opt == "--cut") {
      auto [path, arg] = splitRoute(value);
      Reply r;
      if (opt == "--file") {
        r = fromFile(arg);
      } else if (opt == "--bytes") {
        r = vorna::fakeservices::sizedReply(number(arg));
      } else if (opt == "--status") {
        r.status = static_cast<int>(number(arg));
        r.body = "status " + arg + "\n";
        r.contentType = "text/plain";
      } else {
        auto colon = arg.rfind(':');
        if (colon == std::string::npos) usage("--cut needs /path=FILE:N");
        r = fromFile(arg.substr(0, colon));
        std::size_t keep = number(arg.substr(colon + 1));
        r.claimedLength = r.body.size();
        r.body.resize(std::min(keep, r.body.size()));
      }
      routes.insert_or_assign(path, std::move(r));
    } else if (opt == "--delay-ms") {
      auto [path, arg] = splitRoute(value);
      auto it = routes.find(path);
      if (it == routes.end()) usage("--delay-ms for a path without a route: " + path);
      it->second.delay = std::chrono::milliseconds(number(arg));
    } else {
      usage("unknown option " + std::string(opt));
    }
  }
  for (auto& [path, reply] : routes) standIn.Serve(path, reply);

  // Signals are taken synchronously by this thread; the server threads never see them.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  if (auto started = standIn.Start(host, port); !started) {
    std::fprintf(stderr, "vorna-fakeservices: %s\n", started.error().message.c_str());
    return 1;
  }
  std::printf("listening on %s\n", standIn.Url("").c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&sigs, &sig);
  standIn.Stop();
  return 0;
}
