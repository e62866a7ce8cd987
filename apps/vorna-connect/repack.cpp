#include "repack.h"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "core/files.h"
#include "store/backup.h"
#include "store/report.h"
#include "store/sqlite.h"

namespace vorna::connect {

namespace fs = std::filesystem;

namespace {

// Every line of the command goes to standard error and, when it could be created, to "repack.log"
// beside the logbook, so the report survives a closed console window.
class ReportOutput {
 public:
  explicit ReportOutput(const fs::path& dbPath) {
    if (dbPath.empty()) return;
    const fs::path logPath = dbPath.parent_path() / "repack.log";
    auto opened = files::File::Open(logPath, files::File::Access::Write);
    if (!opened) return;
    auto stream = opened->ReleaseToStdio("w");
    if (!stream) return;
    file_ = *stream;
    Line(fmt::format("log: {}", files::utf8FromPath(logPath)));
  }
  ~ReportOutput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  void Line(std::string_view text) { write(std::string(text) + "\n"); }
  void write(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (file_ != nullptr) {
      std::fputs(text.c_str(), file_);
      std::fflush(file_);
    }
  }

 private:
  std::FILE* file_ = nullptr;
};

// The -db value, or the logbook of the data directory whose instance lock this process holds:
// repacking any other logbook could race a connector that is running on it.
fs::path effectivePath(const std::string& dbOption, const fs::path& dataDir) {
  if (!dbOption.empty()) return files::pathFromUtf8(dbOption);
  if (!dataDir.empty()) return dataDir / "logbook.db";
  auto def = store::defaultPath();
  return def ? *def : fs::path();
}

}  // namespace

Result<void> runRepack(const std::string& dbOption, const fs::path& dataDir) {
  const fs::path dbPath = effectivePath(dbOption, dataDir);
  ReportOutput out(dbPath);

  auto opened = store::SQLite::Open(dbPath);
  if (!opened) return fail(wrap("open", opened.error()));
  std::unique_ptr<store::SQLite> db = std::move(*opened);
  db->WaitForBackup();  // the report names it

  if (!dbPath.empty()) {
    if (fs::path backup = store::latestBackup(dbPath); !backup.empty()) {
      out.Line(fmt::format("backup created: {}", files::utf8FromPath(backup)));
      out.Line(fmt::format("(restore with: cp <backup> {})", files::utf8FromPath(dbPath)));
    }
  }
  out.Line("scanning logbook for legacy rows...");

  auto stats = db->Repack();
  if (!stats) return fail(stats.error());
  out.write(store::repackReport(*stats));
  return db->Close();
}

}  // namespace vorna::connect
