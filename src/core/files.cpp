#include "core/files.h"

#include <cctype>
#include <cstring>
#include <random>
#include <utility>

namespace vorna::files {
namespace fs = std::filesystem;

std::string systemErrorText(int err) {
  std::string s = std::strerror(err);
  // Keep messages in the lower-case style of the rest of the log.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

fs::path pathFromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string utf8FromPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The source is left with kNoHandle, so just one object closes the handle.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<void> writeAtomic(const fs::path& path, std::string_view data, fs::perms mode) {
  std::random_device rd;
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(rd() % 1000000);
  const std::string tmpName = utf8FromPath(tmp);
  auto file = File::Open(tmp, File::Access::Write, mode);
  if (!file) return fail(wrap("open " + tmpName, file.error()));
  auto abandon = [&](std::string_view what, const Error& cause) {
    (void)file->Close();
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail(wrap(std::string(what) + " " + tmpName, cause));
  };
  if (auto w = file->WriteAll(data); !w) return abandon("write", w.error());
  (void)file->SetPermissions(mode);  // the umask must not widen or narrow what was asked
  if (auto s = file->Sync(); !s) return abandon("sync", s.error());
  if (auto c = file->Close(); !c) return abandon("sync", c.error());
  if (auto r = replaceFile(tmp, path); !r) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail(wrap("rename " + tmpName, r.error()));
  }
  syncDirectory(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  return {};
}

Result<std::string> readAll(const fs::path& path) {
  auto file = File::Open(path, File::Access::Read);
  if (!file) return fail(wrap("open " + utf8FromPath(path), file.error()));
  std::string out;
  char buf[64 * 1024];
  while (true) {
    auto n = file->read(buf, sizeof buf);
    if (!n) return fail(wrap("read " + utf8FromPath(path), n.error()));
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace vorna::files
