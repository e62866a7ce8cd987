// The operating-system side of the file helpers: handles, renames, stamps and UTF-8 paths.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/files.h"
#include "support/process.h"

namespace vorna::files {
namespace {

namespace fs = std::filesystem;

// A folder and file name as a Windows user profile may have them: spaces and letters outside ASCII.
const std::string kUserFolder = "J\xc3\xbcrgen \xc3\x98";  // "Jürgen Ø"

// Reads through a plain ifstream, so results are checked without the helpers under test. Binary
// mode keeps line ends as they are, and a file that cannot be opened reads as an empty string.
std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The steps run in order on one file, so each expected content includes what the earlier steps
// left. The last Write shows that old content is dropped and not just overwritten from the start.
TEST(FileHandle, WriteTruncatesAppendKeepsAndReadReturnsAll) {
  testing::TempDir dir;
  const fs::path p = dir.Path() / "log.txt";
  struct Step {
    File::Access access;
    std::string data;
    std::string after;
  };
  const Step steps[] = {
      {File::Access::Write, "first\n", "first\n"},
      {File::Access::Append, "second\n", "first\nsecond\n"},
      {File::Access::Append, "third\n", "first\nsecond\nthird\n"},
      {File::Access::Write, "new\n", "new\n"},
  };
  for (const auto& step : steps) {
    auto f = File::Open(p, step.access);
    ASSERT_TRUE(f) << f.error().Text();
    ASSERT_TRUE(f->WriteAll(step.data));
    // Closed before contentOf opens the same path, so the comparison sees the finished file.
    ASSERT_TRUE(f->Close());
    EXPECT_EQ(contentOf(p), step.after);
  }
  auto r = File::Open(p, File::Access::Read);
  ASSERT_TRUE(r);
  char buf[64];
  // read returns the number of bytes it got, here 4 of the 64 asked for. The zero from the next
  // call marks the end of the file and is not an error.
  auto n = r->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "new\n");
  EXPECT_EQ(*r->read(buf, sizeof buf), 0u);
}

TEST(FileHandle, MissingFileIsNotFoundWithTheSystemText) {
  testing::TempDir dir;
  auto f = File::Open(dir.Path() / "missing", File::Access::Read);
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().Is(ErrorKind::NotFound));
  // Open gives the system's text alone. The path is added further up, as in the readAll message
  // checked in the UTF-8 test.
  EXPECT_EQ(f.error().Text(), "no such file or directory");
  // Write access creates a missing file but not its missing parent folders.
  auto w = File::Open(dir.Path() / "no" / "dir" / "f", File::Access::Write);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Is(ErrorKind::NotFound));
}

TEST(FileHandle, CopyFromCarriesEveryByteAcrossManyChunks) {
  testing::TempDir dir;
  std::string data;
  // Builds at least 3,145,745 bytes, a little over 3 MiB, from running numbers. No two stretches
  // are alike, so a lost, repeated or swapped chunk would show.
  for (int i = 0; data.size() < (std::size_t{3} << 20) + 17; ++i) data += std::to_string(i) + ',';
  ASSERT_TRUE(writeAtomic(dir.Path() / "src", data));
  auto in = File::Open(dir.Path() / "src", File::Access::Read);
  auto out = File::Open(dir.Path() / "dst", File::Access::Write);
  ASSERT_TRUE(in && out);
  // The copy has to continue after bytes already written, not begin again at the start of the
  // file.
  ASSERT_TRUE(out->WriteAll("head:"));
  ASSERT_TRUE(out->CopyFrom(*in));
  ASSERT_TRUE(out->Close());
  EXPECT_EQ(contentOf(dir.Path() / "dst"), "head:" + data);
}

TEST(FileHandle, StdioStreamOwnsTheFileAndAppends) {
  testing::TempDir dir;
  const fs::path p = dir.Path() / "vorna.log";
  ASSERT_TRUE(writeAtomic(p, "old line\n"));
  auto f = File::Open(p, File::Access::Append);
  ASSERT_TRUE(f);
  // Ownership moves to the stdio stream. The File no longer counts as open, so fclose below is the
  // one close of the handle.
  auto stream = f->ReleaseToStdio("a");
  ASSERT_TRUE(stream);
  EXPECT_FALSE(f->IsOpen());
  std::fputs("new line\n", *stream);
  // fclose also flushes the buffered line, so it must succeed before the content is read back.
  ASSERT_EQ(std::fclose(*stream), 0);
  EXPECT_EQ(contentOf(p), "old line\nnew line\n");
}

TEST(FileHandle, ReplaceFileSwapsContentAndStampReadsSizeAndTime) {
  testing::TempDir dir;
  ASSERT_TRUE(writeAtomic(dir.Path() / "target", "old"));
  ASSERT_TRUE(writeAtomic(dir.Path() / "incoming", "brand new"));
  // The source is moved and not copied: its name is gone afterwards and the target holds its
  // content.
  ASSERT_TRUE(replaceFile(dir.Path() / "incoming", dir.Path() / "target"));
  EXPECT_EQ(contentOf(dir.Path() / "target"), "brand new");
  EXPECT_FALSE(fs::exists(dir.Path() / "incoming"));

  // A time 50 hours back makes sure that stamp reads the file's own time; the current time would
  // be far outside the tolerance.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(50);
  fs::last_write_time(dir.Path() / "target", when);
  auto s = stamp(dir.Path() / "target");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size, 9);
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is compared with Unix seconds. The tolerance of one second covers rounding of the
  // fraction.
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::file_clock::to_sys(when).time_since_epoch())
                            .count();
  EXPECT_NEAR(static_cast<double>(s->modifiedUnixSeconds), static_cast<double>(expected), 1.0);
  EXPECT_TRUE(stamp(dir.Path() / "missing").error().Is(ErrorKind::NotFound));
}

// A rename that cannot happen (the target is a folder) must leave the old content and no stray
// temporary file behind.
TEST(FileHandle, FailedAtomicWriteLosesNothingAndLeavesNoTemporary) {
  testing::TempDir dir;
  ASSERT_TRUE(makeDirs(dir.Path() / "flight.json"));
  // This file shows afterwards that the folder standing in the way was left as it was.
  ASSERT_TRUE(writeAtomic(dir.Path() / "flight.json" / "inside", "kept"));
  auto r = writeAtomic(dir.Path() / "flight.json", "lost?");
  ASSERT_FALSE(r);
  // The message names the temporary file, the target's path with .tmp at the end, because the
  // rename is the step that failed.
  EXPECT_TRUE(r.error().Text().starts_with("rename " + utf8FromPath(dir.Path() / "flight.json") + ".tmp"))
      << r.error().Text();
  EXPECT_EQ(contentOf(dir.Path() / "flight.json" / "inside"), "kept");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    (void)e;
    ++entries;
  }
  // The iterator does not go into subfolders, so the one entry is the folder itself. A temporary
  // file left behind would make it two.
  EXPECT_EQ(entries, 1);
}

TEST(Utf8Paths, NonAsciiUserFolderWorksThroughEveryHelper) {
  testing::TempDir dir;
  const std::string folderText = utf8FromPath(dir.Path()) + "/Users/" + kUserFolder + "/.vornalog";
  const fs::path folder = pathFromUtf8(folderText);
  // Text to path and back must give the same bytes, or later messages and comparisons would show
  // another name than the one on disk.
  EXPECT_EQ(utf8FromPath(folder), folderText);
  EXPECT_EQ(utf8FromPath(folder.parent_path().filename()), kUserFolder);

  ASSERT_TRUE(makeDirs(folder));
  ASSERT_TRUE(writeAtomic(folder / "auth.json", "{}"));
  EXPECT_EQ(*readAll(pathFromUtf8(folderText + "/auth.json")), "{}");
  auto missing = readAll(folder / "none");
  ASSERT_FALSE(missing);
  // The error text carries the folder's name as the same UTF-8 bytes, not in a system encoding.
  EXPECT_EQ(missing.error().Text(), "open " + folderText + "/none: no such file or directory");
}

}  // namespace
}  // namespace vorna::files
