#pragma once
// Every log line (debug included) goes to a temporary file for the life of the capture, for tests
// that check what the program logged.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/log.h"

namespace vorna::testing {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    log::setLevel(log::Level::Debug);
    log::setOutputs({file_});
  }
  ~LogCapture() {
    log::setOutputs({stderr});
    log::setLevel(log::Level::Info);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }
  int count(const std::string& needle) {
    std::string t = text();
    int n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }
  // Waits until `needle` has been logged at least `times` times.
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout, int times = 1) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(needle) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::FILE* file_;
};

}  // namespace vorna::testing
