#pragma once
// Checking and starting a downloaded installer of the product.
//
// Windows checks the file's Authenticode signature (a trusted chain with revocation checking of
// the whole chain) and the signer's name, and starts the installer elevated. Elsewhere no
// signature of a Windows installer can be checked, so the check always refuses: a downloaded
// installer is never started unverified.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace vorna::platform {

// Errors: "authenticode chain check: …", "read signer subject: …",
// "authenticode publisher mismatch: got \"…\", want \"…\"".
Result<void> verifyInstallerSignature(const std::filesystem::path& file, std::string_view expectedPublisher);

// Starts the installer detached with the shell's run-elevated action. Fails when the user refuses
// elevation, and always where the platform has no such action.
Result<void> launchInstallerElevated(const std::filesystem::path& file);

}  // namespace vorna::platform
