#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.h"

namespace vorna::files {
namespace {

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto target = dir.path() / "state.json";
  ASSERT_TRUE(writeAtomic(target, "old"));
  ASSERT_TRUE(writeAtomic(target, "new", std::filesystem::perms(0600)));
  EXPECT_EQ(*readAll(target), "new");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameThePath) {
  testing::TempDir dir;
  auto r = readAll(dir.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
  auto w = writeAtomic(dir.path() / "no" / "such" / "dir" / "f", "x");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().text().find("no such file or directory"), std::string::npos);
}

TEST(Files, MakeDirsCreatesParentsAndRejectsFiles) {
  testing::TempDir dir;
  EXPECT_TRUE(makeDirs(dir.path() / "a" / "b" / "c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
  EXPECT_TRUE(makeDirs(dir.path() / "a" / "b"));  // existing is fine
  ASSERT_TRUE(writeAtomic(dir.path() / "file", "x"));
  auto r = makeDirs(dir.path() / "file" / "sub");
  ASSERT_FALSE(r);
}

TEST(ErrorWrap, KeepsKindAndReadsLikeTheLog) {
  Error cause("database is locked", ErrorKind::Io);
  Error e = wrap("open logbook database", cause);
  EXPECT_EQ(e.text(), "open logbook database: database is locked");
  EXPECT_TRUE(e.is(ErrorKind::Io));
}

}  // namespace
}  // namespace vorna::files
