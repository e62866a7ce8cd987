#pragma once
// The user's preferences kept in settings.json in the data folder, so that they hold whether or not
// the user is signed in to the cloud account, and the one table of preference keys and the values
// each accepts.
//
// Signed in, the sign-in state (auth.json) holds preferences as well; older connectors read them
// from there. The rule between the two: the settings file wins for every key it holds; a key it
// does not hold is taken from auth.json (a device signed in before the settings file existed keeps
// its choices). Every save writes the settings file and, while signed in, auth.json too. The
// SimBrief ID is the account's own and is only ever read from auth.json.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "web/access.h"

namespace vorna::web {

inline constexpr const char* kSettingsFileName = "settings.json";

struct PreferenceKey {
  std::string_view name;  // the JSON key, in the file and in the endpoints
  std::string Preferences::*field;
  std::string_view fallback;                  // what applies while the key is not set
  std::span<const std::string_view> allowed;  // the accepted values; empty: any text
};

// Every key the settings file holds, in file order.
std::span<const PreferenceKey> preferenceKeys();
// The key named `name`, or null.
const PreferenceKey* findPreferenceKey(std::string_view name);

// The preference of that JSON key, or `def` when it is unset or no such key exists.
std::string preferenceOr(const Preferences& prefs, std::string_view key, std::string_view def);

// Whether `value` is one `key` accepts; the error names the key, the value and what it accepts.
Result<void> checkPreference(const PreferenceKey& key, std::string_view value);

// settings.json's text: an object with the set keys, two-space indentation.
std::string encodePreferencesFile(const Preferences& prefs);
// Fails (ErrorKind::Invalid) on text that is not a JSON object, a value that is not text, or a
// value its key does not accept. Unknown keys are ignored (a newer connector may have written them).
Result<Preferences> decodePreferencesFile(std::string_view text);

// The settings file's preferences with auth.json's filling the keys the file does not set.
Preferences mergePreferences(const Preferences& local, const std::optional<Preferences>& account);

// The preferences as the pages store them: settings.json, merged with the signed-in account's.
class PreferencesFile final : public SyncAccess {
 public:
  // Reads <dataDir>/settings.json. A missing file starts from the account's preferences (copied
  // into a new file) or the defaults. A file that cannot be read or decoded is logged and set
  // aside as settings.json.damaged-<time>, and the defaults apply; when it cannot be set aside,
  // saves fail rather than overwrite it.
  static std::shared_ptr<PreferencesFile> Open(const std::filesystem::path& dataDir,
                                               std::shared_ptr<SyncAccess> account);

  // Never none: the settings file is always there to keep preferences.
  std::optional<Preferences> StoredPreferences() override;
  // Writes settings.json atomically (0600); on failure nothing changes and the error says why.
  Result<void> SavePreferences(const Preferences& prefs) override;

  const std::filesystem::path& Path() const { return path_; }

 private:
  PreferencesFile(std::filesystem::path path, std::shared_ptr<SyncAccess> account)
      : path_(std::move(path)), account_(std::move(account)) {}
  void load();

  const std::filesystem::path path_;
  const std::shared_ptr<SyncAccess> account_;
  std::mutex mu_;
  Preferences local_;
  std::string blocked_;  // why saves are refused, empty while they are not
};

}  // namespace vorna::web
