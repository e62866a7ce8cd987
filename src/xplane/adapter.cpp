/*
 * Receives live X-Plane data and turns it into a queue of frames at a changing rate. Connect must
 * come before Subscribe, which starts a producer thread; that thread runs a listener for the UDP
 * data and short-lived threads that ask the Web API which aircraft is loaded. The producer waits
 * for the first data, then builds a frame per tick from the client's snapshot and the last known
 * identity. Cancelling the run context ends them all, and Close waits for that before closing the
 * client.
 */
#include "xplane/adapter.h"

#include "core/log.h"
#include "xplane/frames.h"

namespace vorna::xplane {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kFirstDataPoll = std::chrono::milliseconds(100);
constexpr int kCaptureRate = 10;

void resubscribe(Client& client) {
  if (auto r = client.Resubscribe(); !r) log::debug("X-Plane resubscription failed", {{"error", r.error()}});
  else log::debug("X-Plane silent — subscriptions sent again");
}

// The rate is a divisor and must not be zero; 10 gives 100 ms. The constructor raises a frequency
// of zero or less to 1 for this reason.
SteadyClock::duration periodFor(int rate) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::seconds(1)) / rate;
}

}  // namespace

// One identification attempt, run off the producer so a slow or hung Web API never holds frames
// back. The producer starts it, polls `done` and takes the result.
struct XPlaneAdapter::Identification {
  // Set after the result is written and read before the result is used, so this atomic flag is
  // what lets the producer read the result without a lock.
  std::atomic<bool> done{false};
  Result<AircraftIdentity> result = fail("not run");
};

XPlaneAdapter::XPlaneAdapter(std::string host, int frequency, AdapterOptions options)
    : host_(std::move(host)), freq_(frequency > 0 ? frequency : 1), opts_(options) {}

XPlaneAdapter::~XPlaneAdapter() {
  {
    std::lock_guard lock(mu_);
    // Cancelled under the lock but joined outside it, so waiting for the thread does not block
    // other callers.
    if (run_) run_->Cancel();
  }
  if (producer_.joinable()) producer_.join();
}

Result<void> XPlaneAdapter::Connect(const Context& ctx) {
  auto client = Client::New(host_, opts_.udpPort, freq_);
  if (!client) return fail(client.error());
  {
    std::lock_guard lock(mu_);
    client_ = *client;
    webAPI_ = std::make_unique<WebAPIClient>(host_, opts_.webAPIPort, opts_.webAPITimeout);
  }
  return (*client)->Connect(ctx);
}

bool XPlaneAdapter::IsDataStale() {
  std::lock_guard lock(mu_);
  // An adapter that was never connected counts as stale.
  return !client_ || client_->IsStale(opts_.staleAfter);
}

Result<std::shared_ptr<sim::FrameQueue>> XPlaneAdapter::Subscribe(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!client_) return fail("X-Plane adapter is not connected", ErrorKind::Invalid);
  // Close cancels the run but leaves it set, so an adapter can be subscribed only once.
  if (run_) return fail("X-Plane adapter is already subscribed", ErrorKind::Invalid);
  run_ = ctx.Child();
  webAPI_->SetContext(*run_);
  auto frames = std::make_shared<sim::FrameQueue>(sim::kFrameQueueCapacity);
  producer_ = std::thread([this, run = *run_, frames, client = client_] { produce(run, frames, client); });
  return frames;
}

Result<void> XPlaneAdapter::Close() {
  std::shared_ptr<Client> client;
  std::thread producer;
  {
    std::lock_guard lock(mu_);
    if (run_) run_->Cancel();
    // Moving the thread out under the lock leaves nothing for a second Close or the destructor to
    // join.
    producer = std::move(producer_);
    client = client_;
  }
  // The producer joins its listener before it ends, so nobody is listening on the client when it
  // is closed.
  if (producer.joinable()) producer.join();
  if (!client) return {};
  return client->Close();
}

void XPlaneAdapter::produce(Context ctx, std::shared_ptr<sim::FrameQueue> frames, std::shared_ptr<Client> client) {
  std::thread listener([client, ctx] { (void)client->Listen(ctx); });

  // Each way out of this method must pass through here, because destroying a listener thread that
  // was not joined would end the program. The queue is closed first, so the consumer learns of the
  // end without waiting for the joins.
  auto finish = [&] {
    frames->Close();
    stopIdentification();
    listener.join();
  };

  // Nothing to send before X-Plane answers; keep asking in case it starts only now.
  auto nextResubscribe = SteadyClock::now() + opts_.resubscribeEvery;
  while (!client->HasData()) {
    if (!ctx.SleepFor(kFirstDataPoll)) return finish();
    if (SteadyClock::now() >= nextResubscribe) {
      resubscribe(*client);
      nextResubscribe = SteadyClock::now() + opts_.resubscribeEvery;
    }
  }

  // The first frames should carry the aircraft's identity when the Web API answers promptly.
  startIdentification(ctx);
  const auto firstWaitEnd = SteadyClock::now() + opts_.firstIdentifyWait;
  // A failed attempt also ends this wait. If none finishes in time, frames start without an
  // identity and the main loop picks it up later.
  while (!collectIdentification() && SteadyClock::now() < firstWaitEnd) {
    if (!ctx.SleepFor(std::chrono::milliseconds(10))) return finish();
  }

  int rate = freq_;
  auto period = periodFor(rate);
  auto next = SteadyClock::now() + period;
  int attempts = 0;
  bool stale = false;
  while (ctx.SleepUntil(next)) {
    const auto now = SteadyClock::now();
    next += period;
    // With a 100 ms period, waking 250 ms late sets the next tick 100 ms from now.
    if (next <= now) next = now + period;  // a late tick is not caught up with a burst

    // The order matters: collecting the result may set acfFetched_, which is tested next. Giving
    // up also sets it, which only stops further attempts.
    if (identifying_ && collectIdentification() && !acfFetched_ && attempts >= opts_.identifyAttempts) {
      log::warning("X-Plane Web API: giving up aircraft identification after 30 retries");
      acfFetched_ = true;
    }

    if (client->IsStale(opts_.staleAfter)) {
      if (!stale) {
        log::warning("X-Plane data went stale — pausing frame emission until UDP resumes",
                     {{"threshold", opts_.staleAfter}});
        stale = true;
        nextResubscribe = now + opts_.resubscribeEvery;
      }
      if (now >= nextResubscribe) {
        resubscribe(*client);
        nextResubscribe = now + opts_.resubscribeEvery;
      }
      continue;
    }
    if (stale) log::info("X-Plane data resumed — emitting frames again");

    // At most one attempt runs at a time, and the first one, started before the loop, is not
    // counted.
    if (!acfFetched_ && !identifying_ && attempts < opts_.identifyAttempts) {
      startIdentification(ctx);
      ++attempts;
    }

    sim::Frame frame = buildFrame(client->Snapshot(), aircraft_, sim::Clock::now());
    const int wanted = captureMode_ ? kCaptureRate : sim::frameRateForHeight(frame, freq_);
    if (wanted != rate) {
      period = periodFor(wanted);
      // Without this, a change from 1 to 10 frames a second would still wait out the old
      // one-second tick.
      next = now + period;
    }
    (void)frames->TrySend(std::move(frame));  // a full queue drops the frame: the consumer is slow
    stale = false;
    rate = wanted;
  }
  finish();
}

void XPlaneAdapter::startIdentification(const Context& ctx) {
  if (acfFetched_ || !webAPI_ || ctx.Done()) return;
  // Assigning to a thread that is still joinable would end the program.
  if (identifyThread_.joinable()) identifyThread_.join();
  auto job = std::make_shared<Identification>();
  identifying_ = job;
  identifyThread_ = std::thread([job, api = webAPI_.get()] {
    job->result = api->AircraftInfo();
    job->done = true;
  });
}

// Takes a finished attempt's result; false while none has finished.
bool XPlaneAdapter::collectIdentification() {
  if (!identifying_ || !identifying_->done) return false;
  // Returns almost at once, since setting the flag is the thread's last step.
  identifyThread_.join();
  auto job = std::move(identifying_);
  if (!job->result) {
    log::debug("X-Plane Web API not available for aircraft info", {{"error", job->result.error()}});
    // True means the attempt is over, not that it succeeded; acfFetched_ stays false, so the loop
    // may try again.
    return true;
  }
  AircraftIdentity id = std::move(*job->result);
  if (id.icao.empty() && !id.description.empty()) id.icao = inferICAOFromDescription(id.description);
  aircraft_ = id;
  // An answer with neither description nor type code does not count, so identification is retried.
  acfFetched_ = !id.description.empty() || !id.icao.empty();
  log::info("aircraft info from X-Plane Web API", {{"icao", aircraft_.icao},
                                                   {"tailnum", aircraft_.registration},
                                                   {"description", aircraft_.description},
                                                   {"callsign", aircraft_.atcId}});
  return true;
}

void XPlaneAdapter::stopIdentification() {
  // The Web API client shares the run context, so a request in flight gives up promptly.
  if (identifyThread_.joinable()) identifyThread_.join();
  identifying_.reset();
}

}  // namespace vorna::xplane
