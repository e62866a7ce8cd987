// No platform here can check the Authenticode signature of the product's Windows installer, so
// both steps refuse with a plain reason instead of running anything unverified.

#include "platform/installer.h"

namespace vorna::platform {

Result<void> verifyInstallerSignature(const std::filesystem::path&, std::string_view) {
  return fail("authenticode chain check: signature verification is not available on this platform",
              ErrorKind::Unavailable);
}

Result<void> launchInstallerElevated(const std::filesystem::path&) {
  return fail("starting the installer is not supported on this platform", ErrorKind::Unavailable);
}

}  // namespace vorna::platform
