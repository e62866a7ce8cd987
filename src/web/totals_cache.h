#pragma once
// The sums the logbook page shows (the whole logbook, the view's filter, the choices of its
// selects) kept until the logbook changes. A searched or filtered view's sums are a scan of every
// flight's summary, tens of milliseconds at 50,000 flights (the logbook store keeps those of the
// whole logbook, a simulator and a type itself); the page itself reads one page of one index.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "logbook/query.h"
#include "web/access.h"

namespace vorna::web {

class TotalsCache {
 public:
  Result<logbook::LogTotals> TotalsOf(FlightStore& db, const logbook::FlightFilter& f);
  Result<std::vector<logbook::GroupTotals>> TotalsBy(FlightStore& db, const logbook::FlightFilter& f,
                                                     logbook::Grouping by);

 private:
  // Forgets everything once the logbook moved on; false when the store cannot tell.
  bool current(FlightStore& db, std::uint64_t& generation);

  // Views asked for since the last change; a pilot trying many filters never grows it far.
  static constexpr std::size_t kMaxEntries = 64;
  std::mutex mu_;
  std::uint64_t generation_ = 0;
  std::map<std::string, logbook::LogTotals, std::less<>> sums_;
  std::map<std::string, std::vector<logbook::GroupTotals>, std::less<>> groups_;
};

}  // namespace vorna::web
