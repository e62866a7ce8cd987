/*
 * Carries out HTTP requests with libcurl, one blocking call each. Do makes a fresh easy handle,
 * attaches it to the client's shared caches and points the callbacks at a Transfer on its own
 * stack. The callbacks collect the body, enforce the limits and note in `abort` why they stopped a
 * transfer. Do reads that note before libcurl's own code, which would only say that a callback
 * gave up.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace vorna::http {

namespace {

void initCurl() {
  static std::once_flag once;
  // curl_global_init has to come before other libcurl use, and call_once keeps clients built at
  // the same time from running it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// Why a transfer was stopped from inside a callback, when it was we who stopped it.
enum class Abort { None, HeaderTimeout, Cancelled, TooLarge, Sink };

// Holds plain pointers to the request, response and handle of one Do call, which outlive it
// because curl_easy_perform returns before they go.
struct Transfer {
  CURL* curl = nullptr;
  const Request* req = nullptr;
  std::chrono::milliseconds headerTimeout{0};
  Response* res = nullptr;
  std::size_t received = 0;
  bool headerSeen = false;
  bool sinkDecided = false;  // whether this answer's body goes to the sink is known
  bool toSink = false;
  std::optional<Clock::time_point> sentAt;
  Abort abort = Abort::None;
  Error sinkError;
};

// Returning a number other than `n` makes libcurl end the transfer, which is how the 0 returns
// below stop it.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->headerSeen = true;
  t->received += n;
  // Counted before the bytes are stored, so the limit is never exceeded: with a limit of 100,
  // chunks of 60 and 50 make 110 and the second is dropped. A limit of 0 means none.
  if (t->req->maxBodyBytes > 0 && t->received > t->req->maxBodyBytes) {
    t->abort = Abort::TooLarge;
    return 0;
  }
  if (t->req->sink && !t->sinkDecided) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Only a 200 answer is streamed to the sink. Any other status is collected in the response
    // body, so an error page never mixes with the wanted data.
    t->toSink = status == 200;
    t->sinkDecided = true;
  }
  if (t->toSink) {
    if (auto r = t->req->sink(std::string_view(data, n)); !r) {
      t->abort = Abort::Sink;
      t->sinkError = r.error();
      return 0;
    }
  } else {
    t->res->body.append(data, n);
  }
  return n;
}

// The header text is not kept; its arrival alone ends the wait that onProgress measures.
std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->headerSeen = true;
  return size * count;
}

// Called by libcurl at least once a second while a transfer runs: the place to notice a
// cancelled context and a server that accepted the request but never answers.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->ctx && t->req->ctx->Done()) {
    t->abort = Abort::Cancelled;
    return 1;
  }
  if (t->headerTimeout.count() <= 0 || t->headerSeen) return 0;
  if (!t->sentAt) {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // The pretransfer time stays 0 until connecting and any TLS handshake are done, and an upload
    // total of 0 means there is no body to wait for. Slow connects and long uploads therefore do
    // not use up the header timeout.
    const bool requestSent = pretransfer > 0 && (ultotal == 0 || ulnow >= ultotal);
    // The clock starts at the first progress call that sees the request sent, so the timeout can
    // fire a little late but not early.
    if (requestSent) t->sentAt = Clock::now();
    return 0;
  }
  if (Clock::now() - *t->sentAt > t->headerTimeout) {
    t->abort = Abort::HeaderTimeout;
    return 1;
  }
  return 0;
}

ErrorKind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::Invalid;
    default:
      return ErrorKind::Unavailable;
  }
}

}  // namespace

// Connections, name lookups and TLS sessions shared by every transfer of one client.
struct Client::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, so a thread using the name cache does not hold up one
  // using TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    initCurl();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // libcurl keeps this address for the lock callbacks, so a Shared must not move; Client holds
    // it through a unique_ptr.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // libcurl refuses to free a share that a handle still uses, so the client must outlive its
  // running Do calls.
  ~Shared() { curl_share_cleanup(share); }

  // The access kind is ignored: readers take the same exclusive lock as writers.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

Client::Client(ClientOptions options) : options_(options), shared_(std::make_unique<Shared>()) {}

Client::~Client() = default;

Result<Response> Client::Do(const Request& req) {
  const std::string what = req.method + " " + req.url;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return fail(what + ": cannot start an HTTP client", ErrorKind::Io);
  CURL* c = handle.get();

  Response res;
  Transfer t;
  t.curl = c;
  t.req = &req;
  t.res = &res;
  t.headerTimeout = options_.responseHeaderTimeout;

  std::chrono::milliseconds limit = options_.timeout;
  // The shorter limit wins: 30 s in the options and 5 s in the request give 5 s. Zero means unset
  // on either side, and with both unset no total limit is applied.
  if (req.deadline.count() > 0 && (limit.count() <= 0 || req.deadline < limit)) limit = req.deadline;

  char curlError[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps a redirect from leading to another scheme that libcurl supports, such as file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Stops libcurl from using signals for its timeouts, which does not work well with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vornalog");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  if (limit.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl takes whole seconds here: 1500 ms becomes 1, and 400 ms would become 0 and is raised
  // to 1.
  const long keepAliveSecs = std::max<long>(1, static_cast<long>(options_.keepAlive.count() / 1000));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, keepAliveSecs);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, keepAliveSecs);
  curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(options_.expectContinueTimeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN,
                   std::max<long>(1, static_cast<long>(options_.idleConnTimeout.count() / 1000)));
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options_.maxIdleConns);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Progress calls are off by default; without this line cancelling and the header timeout would
  // have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so `req` must stay unchanged until the transfer ends. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    // curl_slist_append copies the text, so the temporary string may go at once.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // libcurl would otherwise hold back bodies over 1 KiB for a "100 Continue" that simple servers
  // never send; the expect-continue limit above covers servers that do.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // The handle only points to the list, which therefore has to live until curl_easy_perform has
  // returned.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

  const CURLcode code = curl_easy_perform(c);
  switch (t.abort) {
    case Abort::Cancelled:
      return fail(what + ": context canceled", ErrorKind::Cancelled);
    case Abort::HeaderTimeout:
      return fail(
          fmt::format("{}: timeout awaiting response headers ({} ms)", what, options_.responseHeaderTimeout.count()),
          ErrorKind::Timeout);
    case Abort::TooLarge:
      return fail(fmt::format("{}: response body exceeds {} bytes", what, req.maxBodyBytes), ErrorKind::Invalid);
    case Abort::Sink:
      return fail(t.sinkError);
    case Abort::None:
      break;
  }
  if (code != CURLE_OK) {
    // The error buffer often has more detail than the general text for the code, but libcurl does
    // not fill it for every error.
    std::string why = curlError[0] != '\0' ? curlError : curl_easy_strerror(code);
    return fail(what + ": " + why, kindOf(code));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Statuses such as 404 or 500 are not errors here: the caller gets a normal response and must
  // check the status.
  res.status = static_cast<int>(status);
  return res;
}

}  // namespace vorna::http
