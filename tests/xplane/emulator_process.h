#pragma once
// The fakesim program in its X-Plane mode, run as a real process on loopback ports.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace vorna::xplane::testing {

class EmulatorProcess {
 public:
  // Ports 0 pick free ones; a restart passes the ports of the previous run.
  explicit EmulatorProcess(std::vector<std::string> extra = {}, int udpPort = 0, int webPort = 0) {
    vorna::testing::ProcessOptions o;
    o.args = {VORNA_FAKESIM_BINARY,   "-mode", "xplane", "-udp-port", std::to_string(udpPort), "-web-port",
              std::to_string(webPort)};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<vorna::testing::Process>(o);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out = process_->Out();
      if (std::sscanf(out.c_str(), "fakesim: X-Plane UDP on 127.0.0.1:%d, Web API on http://127.0.0.1:%d", &udp_,
                      &web_) == 2)
        return;
      if (!process_->Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "fakesim did not start: " << process_->Out() << process_->Err();
  }

  int UdpPort() const { return udp_; }
  int WebPort() const { return web_; }
  vorna::testing::Process& process() { return *process_; }
  // Switches X-Plane off the hard way.
  void Kill() { process_.reset(); }

 private:
  std::unique_ptr<vorna::testing::Process> process_;
  int udp_ = 0, web_ = 0;
};

}  // namespace vorna::xplane::testing
