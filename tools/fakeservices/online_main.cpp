// vorna-fakeonline: the cloud service and SimBrief stand-ins as a program, for tests that run the
// real connector (and a browser) against them.
//
//   vorna-fakeonline [--host H] [--cloud-port N] [--simbrief-port N]
//                    [--auto-authorize EMAIL] [--tier TIER] [--simbrief-pilot ID]...
//                    [--release VERSION]
//
// --auto-authorize approves every device code at its first poll; without it a person (or a
// browser test) approves the code on the auth_url page. --simbrief-pilot serves the sample plan
// EGLL→LEMD for that pilot. --release publishes a small dummy installer of that version.
// Prints "cloud http://H:PORT" and "simbrief http://H:PORT" once ready and serves until SIGINT or
// SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_stand_in.h"
#include "simbrief_stand_in.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "vorna-fakeonline: %s\n", why.c_str());
  std::exit(2);
}

int port(const std::string& s) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 0 || v > 65535) usage("not a port: " + s);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int cloudPort = 0, simbriefPort = 0;
  std::string autoEmail, tier, release;
  std::vector<std::string> pilots;
  for (int i = 1; i < argc; ++i) {
    std::string_view opt = argv[i];
    if (i + 1 >= argc) usage("missing value for " + std::string(opt));
    std::string value = argv[++i];
    if (opt == "--host") {
      host = value;
    } else if (opt == "--cloud-port") {
      cloudPort = port(value);
    } else if (opt == "--simbrief-port") {
      simbriefPort = port(value);
    } else if (opt == "--auto-authorize") {
      autoEmail = value;
    } else if (opt == "--tier") {
      tier = value;
    } else if (opt == "--simbrief-pilot") {
      pilots.push_back(value);
    } else if (opt == "--release") {
      release = value;
    } else {
      usage("unknown option " + std::string(opt));
    }
  }

  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  vorna::fakeservices::CloudStandIn cloud;
  vorna::fakeservices::SimBriefStandIn simbrief;
  if (!autoEmail.empty()) {
    cloud.SetAutoAuthorize(autoEmail);
    if (!tier.empty()) cloud.SetTier(autoEmail, tier);
  }
  for (const auto& p : pilots) simbrief.SetPlan(p, vorna::fakeservices::SimBriefStandIn::SamplePlan("EGLL", "LEMD"));
  if (auto r = cloud.Start(host, cloudPort); !r) usage(r.error().message);
  if (auto r = simbrief.Start(host, simbriefPort); !r) usage(r.error().message);
  if (!release.empty()) cloud.PublishInstaller(release, std::string(4096, 'x'), "Test release " + release);
  std::printf("cloud %s\nsimbrief %s\n", cloud.BaseURL().c_str(), simbrief.BaseURL().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&sigs, &sig);
  cloud.Stop();
  simbrief.Stop();
  return 0;
}
