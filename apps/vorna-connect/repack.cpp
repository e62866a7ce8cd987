#include "repack.h"

namespace vorna::connect {

// The logbook store has not been linked into this build yet, so there is nothing to repack with.
Result<void> runRepack(const std::string&, const std::filesystem::path&) {
  return fail("the logbook store is not part of this build", ErrorKind::Unavailable);
}

}  // namespace vorna::connect
