#pragma once
// The X-Plane mode of the fakesim program: its own options, added to the program's, and the run.

#include "core/flags.h"
#include "profiles/flight_profile.h"

namespace vorna::fakesim::xplane {

// Adds the options only the X-Plane mode reads.
void addFlags(flags::FlagSet& fs);

// Runs the emulator until SIGINT/SIGTERM or until the profile quits. Prints
//   "fakesim: X-Plane UDP on <host>:<port>, Web API on http://<host>:<port>"
// once both listen (scripts and tests read the ports from it). Returns the exit code.
int runMode(const flags::FlagSet& fs, const ProfileOptions& profile, double speedup, bool repeat, bool verbose);

}  // namespace vorna::fakesim::xplane
