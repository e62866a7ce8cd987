/*
 * Fetches the newest release's description, downloads its installer to a file and starts it once
 * its signature is accepted. The three steps hand over through status_: Check stores the URL,
 * version, size and hash, Download copies them and stores the path of the finished file, and
 * Install reads that path. So Download needs an earlier Check that found a newer release, and
 * Install needs a Download that succeeded in the same process. mu_ is held just for short reads
 * and writes of status_, not during requests, file writes or the signature check.
 */
#include "updater/updater.h"

#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/files.h"
#include "core/finally.h"
#include "core/log.h"
#include "http/json_answer.h"
#include "platform/installer.h"
#include "text/case.h"

namespace vorna::updater {

namespace fs = std::filesystem;

namespace {

// Caps the release description at 1 MiB, since its whole body is held in memory before it is
// parsed.
constexpr std::size_t kMaxReleaseAnswerBytes = 1024 * 1024;

// The leading decimal number of a version component; 0 when it does not start with a digit.
std::int64_t leadingNumber(std::string_view s) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  (void)ptr;
  // Text after the digits is ignored, so "3rc1" gives 3. A number too large for 64 bits sets ec as
  // well and gives 0.
  return ec == std::errc() ? v : 0;
}

// The version names the installer file; anything that could leave the folder or is not a plain
// version text is refused.
bool safeVersionText(std::string_view v) {
  if (v.empty() || v.size() > 64 || v.front() == '.') return false;
  for (char c : v) {
    // Slashes, backslashes and colons are not in the list, so the text cannot add a folder or a
    // drive to the path. The cast matters because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != '_') return false;
  }
  return v.find("..") == std::string_view::npos;
}

// The release as the server describes it: the version may still carry a leading "v", and a size of
// 0 or an empty hash means that check is skipped.
struct ReleaseInfo {
  std::string version;
  std::string downloadURL;
  std::string releaseNotes;
  std::int64_t size = 0;
  std::string sha256;
};

Result<ReleaseInfo> parseRelease(std::string_view body) {
  auto parsed = http::decodeJSONObject(body);
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& doc = *parsed;
  ReleaseInfo r;
  // Each key is paired with a pointer to the member it fills, so one loop handles all four texts
  // and the first error ends the parse.
  for (auto [key, field] : {std::pair{"version", &r.version}, std::pair{"download_url", &r.downloadURL},
                            std::pair{"release_notes", &r.releaseNotes}, std::pair{"sha256", &r.sha256}}) {
    auto text = http::textMember(doc, key);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  // A missing or null size stays 0, which turns the size check off; a present one must be an
  // integer, so 1.5 or "12" in quotes is an error.
  if (auto it = doc.find("size"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_integer()) return fail("\"size\" is not a whole number", ErrorKind::Invalid);
    r.size = it->get<std::int64_t>();
  }
  return r;
}

}  // namespace

// ordered_json keeps insertion order, so moving these assignments changes the output.
nlohmann::ordered_json statusToJSON(const Status& s) {
  nlohmann::ordered_json j;
  j["available"] = s.available;
  j["current_version"] = s.current_version;
  if (!s.latest_version.empty()) j["latest_version"] = s.latest_version;
  if (!s.download_url.empty()) j["download_url"] = s.download_url;
  if (!s.release_notes.empty()) j["release_notes"] = s.release_notes;
  if (!s.release_url.empty()) j["release_url"] = s.release_url;
  j["checking"] = s.checking;
  j["downloading"] = s.downloading;
  if (!s.downloaded_path.empty()) j["downloaded_path"] = s.downloaded_path;
  if (!s.error.empty()) j["error"] = s.error;
  return j;
}

// The first differing component decides. "1.10.0" against "1.9.3" becomes {1,10,0} against
// {1,9,3}, and 10 > 9 makes it newer, where comparing the texts would not.
bool isNewer(std::string_view candidate, std::string_view current) {
  auto parts = [](std::string_view v) {
    v = v.substr(0, v.find('-'));
    std::array<std::int64_t, 3> out{};
    for (std::size_t i = 0; i < out.size() && !v.empty(); ++i) {
      const auto dot = v.find('.');
      out[i] = leadingNumber(v.substr(0, dot));
      // When no dot is left, v becomes empty and the loop ends with the other components at 0, so
      // "1.2" equals "1.2.0".
      v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
    }
    return out;
  };
  const auto a = parts(candidate);
  const auto b = parts(current);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

Result<void> verifyDownloadIntegrity(std::int64_t gotSize, std::int64_t expectedSize, std::string_view gotSHA256,
                                     std::string_view expectedSHA256) {
  if (expectedSize > 0 && gotSize != expectedSize) {
    return fail(fmt::format("download size mismatch: got {} bytes, expected {}", gotSize, expectedSize),
                ErrorKind::Invalid);
  }
  if (!expectedSHA256.empty() && !text::equalsIgnoringAsciiCase(gotSHA256, expectedSHA256)) {
    return fail(fmt::format("download SHA-256 mismatch: got {}, expected {}", gotSHA256, expectedSHA256),
                ErrorKind::Invalid);
  }
  return {};
}

// A download has no time limit as a whole (an installer is large), only until its answer begins.
http::ClientOptions downloadHTTPOptions() {
  http::ClientOptions o;
  o.responseHeaderTimeout = std::chrono::seconds(30);
  o.maxIdleConns = 4;
  return o;
}

// Fills in whatever the configuration left empty, so the other methods use the clients, verify and
// launch without null checks.
Updater::Updater(Config config) : config_(std::move(config)) {
  if (!config_.checkClient) {
    http::ClientOptions o;
    o.timeout = std::chrono::seconds(30);
    config_.checkClient = std::make_shared<http::Client>(o);
  }
  if (!config_.downloadClient) config_.downloadClient = std::make_shared<http::Client>(downloadHTTPOptions());
  if (!config_.verify) config_.verify = &platform::verifyInstallerSignature;
  if (!config_.launch) config_.launch = &platform::launchInstallerElevated;
  if (config_.downloadDir.empty()) {
    std::error_code ec;
    config_.downloadDir = fs::temp_directory_path(ec);
    if (ec) config_.downloadDir = ".";
  }
  status_.current_version = config_.currentVersion;
}

// The cancel must come before the join: the periodic thread may be in a sleep of up to six hours,
// and the join would wait it out.
Updater::~Updater() {
  stop_.Cancel();
  if (periodic_.joinable()) periodic_.join();
}

Status Updater::GetStatus() {
  std::lock_guard lock(mu_);
  return status_;
}

void Updater::StartPeriodicCheck(const Context& ctx) {
  Context run = ctx.Child();
  // The updater's own end stops the task too.
  stop_.OnCancel([run] { run.Cancel(); });
  // Checks once before the first sleep. Assigning over a running jthread joins the old one, whose
  // loop ends only with its context, so a second call would block until then.
  periodic_ = std::jthread([this, run] {
    do {
      Check();
    } while (run.SleepFor(kCheckInterval));
  });
}

void Updater::CheckInBackground() {
  background_.Spawn([this](const Context&) { Check(); });
}

void Updater::Check() {
  {
    std::lock_guard lock(mu_);
    status_.checking = true;
    status_.error.clear();
  }
  // Clears the flag on every return path. It takes mu_ itself, so it must not run while this
  // function still holds the lock.
  Finally done{[this] {
    std::lock_guard lock(mu_);
    status_.checking = false;
  }};
  auto setError = [this](std::string text) {
    std::lock_guard lock(mu_);
    status_.error = std::move(text);
  };

  http::Request req;
  req.url = config_.cloudBaseURL + "/api/v1/releases/latest?channel=" + config_.channel;
  req.maxBodyBytes = kMaxReleaseAnswerBytes;
  req.ctx = &stop_;
  auto res = config_.checkClient->Do(req);
  if (!res) {
    setError("check failed: " + res.error().message);
    log::debug("update check failed", {{"error", res.error()}});
    return;
  }
  // Failures up to here leave available and download_url alone, so a release found by an earlier
  // check can still be downloaded.
  if (res->status != 200) return setError(fmt::format("update server returned {}", res->status));
  auto release = parseRelease(res->body);
  if (!release) return setError("parse error: " + release.error().message);

  std::string version = release->version;
  // With the "v" left on, "v1.4.0" would compare as {0,4,0}, because "v1" does not start with a
  // digit.
  if (version.starts_with('v')) version.erase(0, 1);
  // A pre-release ("1.2.0-beta") is for those who chose to test one, never for the stable
  // channel. What an earlier check found stays as it was.
  if (config_.channel == "stable" && version.find('-') != std::string::npos) {
    log::debug("update check: pre-release not offered on the stable channel", {{"version", version}});
    return;
  }
  // One lock covers all the fields, so Download cannot pair one release's URL with another's hash.
  // Being declared after `done`, the lock is released before `done` takes mu_ again.
  std::lock_guard lock(mu_);
  status_.latest_version = version;
  status_.release_notes = release->releaseNotes;
  status_.expectedSize = release->size;
  // The later comparison ignores case but not white space, so a trailing line break would make a
  // correct hash fail.
  status_.expectedSHA256 = text::asciiLower(text::trimAsciiSpace(release->sha256));
  if (isNewer(version, config_.currentVersion) && !release->downloadURL.empty()) {
    status_.available = true;
    status_.download_url = release->downloadURL;
    log::info("update available", {{"current", config_.currentVersion}, {"latest", version}});
  } else {
    status_.available = false;
    // A URL left from an earlier release must not be downloaded against this release's checks.
    status_.download_url.clear();
    log::debug("up to date", {{"version", version}});
  }
}

Result<std::string> Updater::Download() {
  std::string url, version, expectedSHA;
  std::int64_t expectedSize = 0;
  {
    // Works from a copy taken in one go, so a Check that finishes during the transfer cannot
    // change what this download is compared with.
    std::lock_guard lock(mu_);
    url = status_.download_url;
    version = status_.latest_version;
    expectedSize = status_.expectedSize;
    expectedSHA = status_.expectedSHA256;
    status_.downloading = true;
    status_.error.clear();
  }
  Finally done{[this] {
    std::lock_guard lock(mu_);
    status_.downloading = false;
  }};

  if (url.empty()) return fail("no download URL available");
  if (!safeVersionText(version)) {
    return fail("download request: the release's version " + log::goQuote(version) + " cannot name a file",
                ErrorKind::Invalid);
  }
  log::info("downloading update", {{"version", version}, {"url", url}});

  const fs::path path = config_.downloadDir / ("Vorna-Setup-" + version + ".exe");
  std::ofstream file;
  // Set once this call has opened the file, so that discard does not remove a file it never
  // opened.
  bool created = false;
  std::int64_t written = 0;
  crypto::Sha256 digest;

  auto create = [&]() -> Result<void> {
    std::error_code ec;
    // A link planted at the name would send the bytes elsewhere.
    if (fs::is_symlink(path, ec)) fs::remove(path, ec);
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file) return fail("create temp file: open " + files::utf8FromPath(path) + ": cannot create", ErrorKind::Io);
    created = true;
    return {};
  };
  auto discard = [&] {
    // Windows normally refuses to delete a file that is still open, so the close comes first.
    if (file.is_open()) file.close();
    std::error_code ec;
    if (created) fs::remove(path, ec);
  };

  http::Request req;
  req.url = url;
  req.deadline = kDownloadDeadline;
  req.ctx = &stop_;
  req.maxBodyBytes = 0;
  std::optional<Error> writeError;
  // The file is created at the first chunk, so a request that fails earlier leaves nothing behind.
  // Chunks are hashed as they are written, which avoids holding the installer in memory or reading
  // it back.
  req.sink = [&](std::string_view chunk) -> Result<void> {
    if (!created) {
      if (auto r = create(); !r) {
        writeError = r.error();
        return fail(r.error());
      }
    }
    file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!file) {
      writeError = Error("download write: write " + files::utf8FromPath(path) + ": failed", ErrorKind::Io);
      return fail(*writeError);
    }
    digest.Update(chunk);
    written += static_cast<std::int64_t>(chunk.size());
    return {};
  };
  auto res = config_.downloadClient->Do(req);
  // Looked at before the request's own result, so a disk failure is reported as such and not as a
  // failed transfer.
  if (writeError) {
    discard();
    return fail(*writeError);
  }
  if (!res) {
    discard();
    if (res.error().Is(ErrorKind::Invalid) && written == 0) return fail(wrap("download request", res.error()));
    return fail(wrap("download", res.error()));
  }
  // The sink does not know the status, so the body of an error answer may already be in the file
  // and has to be discarded.
  if (res->status != 200) {
    discard();
    return fail(fmt::format("download HTTP {}", res->status), ErrorKind::Unavailable);
  }
  // An empty body may never reach the sink. The file is then created here with written at 0, which
  // fails the check below if a size is known.
  if (!created) {
    if (auto r = create(); !r) return fail(r.error());
  }
  // Closing flushes the buffered bytes, so a full disk may show up only now; hence the second test
  // of the stream.
  file.close();
  if (!file) {
    discard();
    return fail("download write: close " + files::utf8FromPath(path) + ": failed", ErrorKind::Io);
  }

  const std::string gotSHA = digest.HexDigest();
  if (auto ok = verifyDownloadIntegrity(written, expectedSize, gotSHA, expectedSHA); !ok) {
    discard();
    return fail(ok.error());
  }

  log::info("update downloaded", {{"path", files::utf8FromPath(path)}, {"size", written}});
  std::lock_guard lock(mu_);
  status_.downloaded_path = files::utf8FromPath(path);
  return files::utf8FromPath(path);
}

Result<void> Updater::Install() {
  std::string path;
  {
    std::lock_guard lock(mu_);
    path = status_.downloaded_path;
  }
  if (path.empty()) return fail("no installer downloaded");
  log::info("launching installer", {{"path", path}});
  // The signature is checked at each install, right before the start, and not at download time.
  if (auto ok = config_.verify(path, config_.expectedPublisher); !ok) {
    log::error("installer signature verification failed", {{"error", ok.error()}});
    // A refused installer is never run, so it is not left in the temporary folder either.
    std::error_code ec;
    fs::remove(path, ec);
    {
      std::lock_guard lock(mu_);
      // The lock was free during verification, so a Download may have stored another path
      // meanwhile; that one is kept.
      if (status_.downloaded_path == path) status_.downloaded_path.clear();
    }
    return fail(wrap("installer signature", ok.error()));
  }
  // The path stays in the status, so after a failed start Install can be called again without a
  // new download.
  return config_.launch(path);
}

}  // namespace vorna::updater
