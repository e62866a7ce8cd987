#pragma once
// Helpers shared by the airport tests: fixture paths and loading a list in one call.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "aviation/airport.h"

namespace vorna::aviation::airport::test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(VORNA_SOURCE_DIR) / "tests" / "airport" / "fixtures" / name;
}

inline DB loadText(const std::string& csv) {
  DB db;
  std::istringstream in(csv);
  auto r = db.LoadCSV(in);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return db;
}

inline DB loadFile(const std::filesystem::path& path) {
  DB db;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  auto r = db.LoadCSV(in);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return db;
}

}  // namespace vorna::aviation::airport::test
