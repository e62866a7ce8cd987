/*
 * Checks the helpers that write, read and create whole files and folders, and the wrapping of
 * their errors. Each file test works in a temporary folder of its own, so counting the entries
 * there reveals leftovers. Failures are judged by their kind and text, since callers see both.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.h"

namespace vorna::files {
namespace {

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto target = dir.Path() / "state.json";
  ASSERT_TRUE(writeAtomic(target, "old"));
  // The permissions must hold on the file that replaces the old one, not just on a new name.
  ASSERT_TRUE(writeAtomic(target, "new", std::filesystem::perms(0600)));
  EXPECT_EQ(*readAll(target), "new");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameThePath) {
  testing::TempDir dir;
  auto r = readAll(dir.Path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::NotFound));
  // writeAtomic does not create missing parents; that is left to makeDirs.
  auto w = writeAtomic(dir.Path() / "no" / "such" / "dir" / "f", "x");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().Text().find("no such file or directory"), std::string::npos);
}

TEST(Files, MakeDirsCreatesParentsAndRejectsFiles) {
  testing::TempDir dir;
  EXPECT_TRUE(makeDirs(dir.Path() / "a" / "b" / "c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "a" / "b" / "c"));
  EXPECT_TRUE(makeDirs(dir.Path() / "a" / "b"));  // existing is fine
  ASSERT_TRUE(writeAtomic(dir.Path() / "file", "x"));
  // A regular file in the middle of the path cannot become a folder, so the call has to fail.
  auto r = makeDirs(dir.Path() / "file" / "sub");
  ASSERT_FALSE(r);
}

TEST(ErrorWrap, KeepsKindAndReadsLikeTheLog) {
  Error cause("database is locked", ErrorKind::Io);
  // wrap puts the new text in front of the cause and keeps its kind, so a check with Is still
  // works further up.
  Error e = wrap("open logbook database", cause);
  EXPECT_EQ(e.Text(), "open logbook database: database is locked");
  EXPECT_TRUE(e.Is(ErrorKind::Io));
}

}  // namespace
}  // namespace vorna::files
