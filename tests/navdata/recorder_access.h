#pragma once
// White-box access to the recorder's runway analysis and prefetch, for the navdata tests and the
// benchmark (each executable has its own RecorderTestAccess; the recorder tests have theirs).

#include <mutex>
#include <string>
#include <utility>

#include "telemetry/recorder.h"

namespace vorna::telemetry {

class RecorderTestAccess {
 public:
  // Runs the end-of-flight analysis on `e` as if it were the recorder's flight.
  static logbook::Entry analyse(Recorder& r, logbook::Entry e) {
    std::lock_guard lock(r.mu_);
    r.entry_ = std::move(e);
    r.computeNavdataAnalysis();
    logbook::Entry out = std::move(*r.entry_);
    r.entry_.reset();
    return out;
  }
  static void prefetch(Recorder& r, const std::string& ident, bool inlineLookup) {
    std::lock_guard lock(r.mu_);
    r.prefetchFacility(ident, inlineLookup);
  }
};

}  // namespace vorna::telemetry
