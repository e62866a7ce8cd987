#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/signals.h"

namespace vorna::platform {

// The watcher thread waits in sigwait; dropping the watch wakes it with one more SIGTERM, which
// it then takes as the word to stop rather than as a request to end the context.
struct SignalWatch::Watcher {
  std::atomic<bool> stopping = false;
  std::thread thread;
  ~Watcher() {
    if (!thread.joinable()) return;
    stopping = true;
    pthread_kill(thread.native_handle(), SIGTERM);
    thread.join();
  }
};

SignalWatch::SignalWatch(std::unique_ptr<Watcher> watcher) : watcher_(std::move(watcher)) {}
SignalWatch::~SignalWatch() = default;
SignalWatch::SignalWatch(SignalWatch&&) noexcept = default;
SignalWatch& SignalWatch::operator=(SignalWatch&&) noexcept = default;

SignalWatch cancelOnSignals(const Context& ctx) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a closed browser connection must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  auto watcher = std::make_unique<SignalWatch::Watcher>();
  watcher->thread = std::thread([ctx, set, &stopping = watcher->stopping] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (stopping) return;
      if (sig == SIGINT || sig == SIGTERM) ctx.Cancel();
    }
  });
  return SignalWatch(std::move(watcher));
}

void shutdownComplete() {}

}  // namespace vorna::platform
