#pragma once
// Every log line (debug included) goes to a temporary file for the life of the capture, for tests
// that check what the program logged.

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

  std::string Text() const {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }
  bool Contains(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
  int Count(const std::string& needle) const {
    std::string t = Text();
    int n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }
  // The lines that carry `msg` as their message.
  std::vector<std::string> Lines(const std::string& msg) const {
    std::vector<std::string> out;
    std::istringstream in(Text());
    std::string line;
    const std::string bare = "msg=" + msg + " ", quoted = "msg=\"" + msg + "\"";
    while (std::getline(in, line)) {
      if (line.find(bare) != std::string::npos || line.find(quoted) != std::string::npos ||
          line.ends_with("msg=" + msg)) {
        out.push_back(line);
      }
    }
    return out;
  }
  // Waits until `needle` has been logged at least `times` times.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5),
               int times = 1) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(needle) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Count(needle) >= times;
  }

 private:
  std::FILE* file_;
};

}  // namespace vorna::testing
