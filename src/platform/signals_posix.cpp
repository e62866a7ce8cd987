#include <signal.h>

#include <thread>

#include "platform/signals.h"

namespace vorna::platform {

void cancelOnSignals(const Context& ctx) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a closed browser connection must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  std::thread([ctx, set] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGINT || sig == SIGTERM) ctx.cancel();
    }
  }).detach();
}

void shutdownComplete() {}

}  // namespace vorna::platform
