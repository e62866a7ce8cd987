// Keeping airports.csv in the data directory current: fetched when missing or a week old, written
// through a temporary file so a failed or short transfer never replaces a good list.

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "aviation/airport.h"
#include "core/files.h"

namespace vorna::aviation::airport {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinimumSize = 1000;  // anything shorter is an error page, not the list
constexpr auto kMaxAge = std::chrono::hours(24 * 7);

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The temporary file the body goes to, opened when the first byte of a 200 answer arrives.
struct Transfer {
  CURL* curl = nullptr;
  fs::path tmp;
  int fd = -1;
  std::size_t written = 0;
  long refusedStatus = 0;  // the status that made us stop reading
  std::optional<Error> writeError;

  ~Transfer() { discard(); }

  void discard() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
      ::unlink(tmp.c_str());
    }
  }

  bool write(const char* data, std::size_t size) {
    if (fd < 0) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) {
        refusedStatus = status;
        return false;
      }
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        writeError = Error("open " + tmp.string() + ": " + files::systemErrorText(errno), ErrorKind::Io);
        return false;
      }
    }
    while (size > 0) {
      ssize_t n = ::write(fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        writeError = Error("write " + tmp.string() + ": " + files::systemErrorText(errno), ErrorKind::Io);
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      written += static_cast<std::size_t>(n);
    }
    return true;
  }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->write(data, size * count) ? size * count : 0;
}

Error httpStatusError(long status, const std::string& url) {
  return Error(fmt::format("HTTP {} from {}", status, url), ErrorKind::Unavailable);
}

Result<void> download(const fs::path& target, const FetchOptions& options) {
  if (auto made = files::makeDirs(target.parent_path().empty() ? fs::path(".") : target.parent_path()); !made) {
    return fail(made.error());
  }
  initCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("GET " + options.url + ": cannot start an HTTP client", ErrorKind::Io);

  Transfer t;
  t.curl = curl.get();
  t.tmp = target;
  t.tmp += ".tmp";

  char curlError[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever compression the server offers
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vornalog");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode res = curl_easy_perform(c);
  if (t.refusedStatus != 0) return fail(httpStatusError(t.refusedStatus, options.url));
  if (t.writeError) return fail(*t.writeError);
  if (res != CURLE_OK) {
    std::string why = curlError[0] != '\0' ? curlError : curl_easy_strerror(res);
    return fail("GET " + options.url + ": " + why,
                res == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Unavailable);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail(httpStatusError(status, options.url));

  if (t.fd >= 0) {
    // On disk before the rename, so a crash cannot leave a renamed but empty list.
    if (::fsync(t.fd) != 0 || ::close(t.fd) != 0) {
      int err = errno;
      t.fd = -1;
      ::unlink(t.tmp.c_str());
      return fail("write " + t.tmp.string() + ": " + files::systemErrorText(err), ErrorKind::Io);
    }
    t.fd = -1;
  }
  if (t.written < kMinimumSize) {
    ::unlink(t.tmp.c_str());
    return fail(fmt::format("downloaded file too small ({} bytes)", t.written), ErrorKind::Invalid);
  }
  if (::rename(t.tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(t.tmp.c_str());
    return fail("rename " + t.tmp.string() + " " + target.string() + ": " + files::systemErrorText(err),
                ErrorKind::Io);
  }
  return {};
}

bool needsFetch(const fs::path& file) {
  std::error_code ec;
  auto modified = fs::last_write_time(file, ec);
  if (ec) return true;
  return fs::file_time_type::clock::now() - modified >= kMaxAge;
}

}  // namespace

Result<DB> LoadOrFetch(const fs::path& dataDir, const FetchOptions& options) {
  const fs::path file = dataDir / kFileName;
  if (needsFetch(file)) {
    if (auto fetched = download(file, options); !fetched) {
      std::error_code ec;
      // An older list is better than none; the next start tries again.
      if (!fs::exists(file, ec)) return fail(wrap("download airports", fetched.error()));
    }
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    int err = errno;
    return fail("open " + file.string() + ": " + files::systemErrorText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  DB db;
  if (auto loaded = db.LoadCSV(in); !loaded) return fail(loaded.error());
  return db;
}

}  // namespace vorna::aviation::airport
