/*
 * Keeps the user's preferences in a JSON file, with one key table deciding which fields are
 * written, read, checked and merged. Open builds the object and loads the file before anyone else
 * can hold it, so load works without the mutex. After that the in-memory copy is what reads use:
 * StoredPreferences merges it with the account's values, and SavePreferences replaces it only once
 * the file is written. A damaged file that cannot be moved away sets a message that makes later
 * saves fail.
 */
#include "web/preferences_file.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/log.h"

namespace vorna::web {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kIconStyles{"chevron", "plane"};
constexpr std::array<std::string_view, 5> kFontZooms{"xs", "small", "medium", "large", "xl"};
constexpr std::array<std::string_view, 3> kThemeModes{"dark", "light", "system"};
// Text rather than JSON booleans, because the table points at string fields; a bare true in the
// file fails to decode.
constexpr std::array<std::string_view, 2> kOnOff{"true", "false"};
// Empty: the language of -lang or the environment.
constexpr std::array<std::string_view, 8> kLanguages{"", "en", "de", "es", "fr", "it", "nl", "pt"};
constexpr std::array<std::string_view, 2> kHoursFormats{"decimal", "hhmm"};
constexpr std::array<std::string_view, 2> kTimeDisplays{"utc", "local"};
constexpr std::array<std::string_view, 2> kAltitudeUnits{"ft", "m"};
constexpr std::array<std::string_view, 2> kSpeedUnits{"kt", "kmh"};

// A row here is what makes a field saved, loaded and merged. The SimBrief ID has no row, so the
// encoder never writes it and the decoder ignores it. Row order is also the order of keys in the
// written file. An empty last column, as for xplane_path, accepts any text.
const std::array<PreferenceKey, 10> kKeys{{
    {"xplane_path", &Preferences::xplanePath, "", {}},
    {"icon_style", &Preferences::iconStyle, "chevron", kIconStyles},
    {"font_zoom", &Preferences::fontZoom, "medium", kFontZooms},
    {"theme_mode", &Preferences::themeMode, "dark", kThemeModes},
    {"auto_record", &Preferences::autoRecord, "true", kOnOff},
    {"language", &Preferences::language, "", kLanguages},
    {"hours_format", &Preferences::hoursFormat, "decimal", kHoursFormats},
    {"time_display", &Preferences::timeDisplay, "utc", kTimeDisplays},
    {"altitude_unit", &Preferences::altitudeUnit, "ft", kAltitudeUnits},
    {"speed_unit", &Preferences::speedUnit, "kt", kSpeedUnits},
}};

std::string quoted(std::string_view v) {
  // Dumping as JSON adds the quotes and escapes control characters. The replace handler matters
  // because dump otherwise throws on invalid UTF-8, and the value may be arbitrary input.
  return nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string acceptedList(std::span<const std::string_view> allowed) {
  std::string out;
  for (auto v : allowed) {
    if (!out.empty()) out += ", ";
    // An accepted empty value is shown as a pair of quotes, since it would otherwise leave a gap
    // before the first comma.
    out += v.empty() ? std::string("\"\"") : std::string(v);
  }
  return out;
}

// Looks at the table's keys only, so an account that holds nothing but a SimBrief ID counts as
// having nothing set.
bool anySet(const Preferences& p) {
  for (const auto& k : kKeys)
    if (!(p.*k.field).empty()) return true;
  return false;
}

// The name a damaged settings file is kept under: beside it, stamped with the time it was found.
fs::path damagedName(const fs::path& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  fs::path aside = path;
  aside += fmt::format(".damaged-{:%Y%m%dT%H%M%SZ}", fmt::gmtime(now));
  // An earlier copy from the same second is not replaced.
  std::error_code ec;
  fs::path unique = aside;
  // Each try starts from a fresh copy of the base name, so suffixes run -2, -3 and do not pile up
  // as -2-3.
  for (int n = 2; fs::exists(unique, ec) && n < 100; ++n) unique = fs::path(aside) += fmt::format("-{}", n);
  return unique;
}

}  // namespace

std::span<const PreferenceKey> preferenceKeys() { return kKeys; }

const PreferenceKey* findPreferenceKey(std::string_view name) {
  for (const auto& k : kKeys)
    if (k.name == name) return &k;
  return nullptr;
}

// The table's own fallback is not consulted: an unset font_zoom gives whatever the caller passes
// as def.
std::string preferenceOr(const Preferences& prefs, std::string_view key, std::string_view def) {
  const PreferenceKey* k = findPreferenceKey(key);
  if (!k || (prefs.*k->field).empty()) return std::string(def);
  return prefs.*k->field;
}

// With "jet" for icon_style the error reads: invalid icon_style "jet": expected one of chevron,
// plane. An empty value passes for language, which lists it, but fails for icon_style.
Result<void> checkPreference(const PreferenceKey& key, std::string_view value) {
  if (key.allowed.empty()) return {};
  for (auto v : key.allowed)
    if (v == value) return {};
  return fail(fmt::format("invalid {} {}: expected one of {}", key.name, quoted(value), acceptedList(key.allowed)),
              ErrorKind::Invalid);
}

std::string encodePreferencesFile(const Preferences& prefs) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& k : kKeys)
    if (!(prefs.*k.field).empty()) doc[std::string(k.name)] = prefs.*k.field;
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// All or nothing: the first bad value rejects the whole text, and load then treats the file as
// damaged.
Result<Preferences> decodePreferencesFile(std::string_view text) {
  // With exceptions switched off, a syntax error comes back as a discarded value, which has to be
  // tested before any other use.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("not valid JSON", ErrorKind::Invalid);
  if (!doc.is_object()) return fail("not a JSON object", ErrorKind::Invalid);
  Preferences prefs;
  for (const auto& k : kKeys) {
    auto it = doc.find(std::string(k.name));
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(fmt::format("\"{}\" is not a text", k.name), ErrorKind::Invalid);
    std::string value = it->get<std::string>();
    if (auto ok = checkPreference(k, value); !ok) return fail(ok.error());
    prefs.*k.field = std::move(value);
  }
  return prefs;
}

// If local has theme_mode "light" and the account has "dark" and language "de", the result is
// "light" and "de". Empty means unset, so an empty local value cannot hide the account's.
Preferences mergePreferences(const Preferences& local, const std::optional<Preferences>& account) {
  Preferences merged = local;
  // Taken from the account even when local carries one, and emptied when there is no account.
  merged.simbriefID = account ? account->simbriefID : std::string();
  if (!account) return merged;
  for (const auto& k : kKeys)
    if ((merged.*k.field).empty()) merged.*k.field = (*account).*k.field;
  return merged;
}

// PreferencesFile ----------------------------------------------------------------------------------

std::shared_ptr<PreferencesFile> PreferencesFile::Open(const fs::path& dataDir, std::shared_ptr<SyncAccess> account) {
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<PreferencesFile> file(new PreferencesFile(dataDir / kSettingsFileName, std::move(account)));
  file->load();
  return file;
}

void PreferencesFile::load() {
  const std::string name = files::utf8FromPath(path_);
  auto text = files::readAll(path_);
  std::error_code ec;
  // No file (or no folder to hold one): nothing to keep safe, the next save creates it.
  if (!text && (text.error().Is(ErrorKind::NotFound) || !fs::exists(path_, ec))) {
    // The first start with this file: the choices kept with the sign-in state move in.
    std::optional<Preferences> stored = account_ ? account_->StoredPreferences() : std::nullopt;
    if (!stored || !anySet(*stored)) return;
    Preferences seeded = mergePreferences(Preferences{}, stored);
    seeded.simbriefID.clear();
    // If this write fails, local_ stays empty, but the account's choices still reach readers
    // through StoredPreferences, and the next start tries the copy again.
    if (auto saved = files::writeAtomic(path_, encodePreferencesFile(seeded), fs::perms(0600)); !saved) {
      log::warning("failed to copy preferences into the settings file", {{"path", name}, {"error", saved.error()}});
      return;
    }
    local_ = std::move(seeded);
    log::info("preferences copied from the sign-in state into the settings file", {{"path", name}});
    return;
  }
  // A read error is turned into a failed decode, so unreadable and malformed files take the same
  // path below.
  Result<Preferences> decoded = text ? decodePreferencesFile(*text) : Result<Preferences>(fail(text.error()));
  if (decoded) {
    local_ = std::move(*decoded);
    return;
  }
  // Kept aside rather than overwritten by the next save: the user may want what it held.
  const fs::path aside = damagedName(path_);
  if (auto moved = files::replaceFile(path_, aside); !moved) {
    // A non-empty blocked_ is what SavePreferences tests, so the damaged file stays untouched for
    // the life of this object.
    blocked_ = fmt::format("settings file {} is damaged ({}) and could not be set aside: {}", name,
                           decoded.error().message, moved.error().message);
    log::error("settings file damaged and could not be set aside, using defaults; settings will not be saved",
               {{"path", name}, {"error", decoded.error()}, {"rename_error", moved.error()}});
    return;
  }
  log::warning("settings file damaged, using defaults",
               {{"path", name}, {"error", decoded.error()}, {"set_aside_as", files::utf8FromPath(aside)}});
}

std::optional<Preferences> PreferencesFile::StoredPreferences() {
  Preferences local;
  {
    // Held just for the copy; the account is asked after the lock is released.
    std::lock_guard lock(mu_);
    local = local_;
  }
  return mergePreferences(local, account_ ? account_->StoredPreferences() : std::nullopt);
}

Result<void> PreferencesFile::SavePreferences(const Preferences& prefs) {
  Preferences local = prefs;
  local.simbriefID.clear();
  {
    // Held across the write as well, so two saves cannot leave the file with one choice and local_
    // with the other.
    std::lock_guard lock(mu_);
    if (!blocked_.empty()) return fail(blocked_, ErrorKind::Unavailable);
    if (auto saved = files::writeAtomic(path_, encodePreferencesFile(local), fs::perms(0600)); !saved) {
      return fail(wrap("save settings", saved.error()));
    }
    local_ = local;
  }
  // auth.json keeps a copy for connectors that read preferences only from there. The settings
  // file already holds the choice, so a failure here loses nothing the pages show.
  if (account_ && account_->StoredPreferences()) {
    if (auto saved = account_->SavePreferences(prefs); !saved) {
      log::warning("failed to copy preferences into the sign-in state", {{"error", saved.error()}});
    }
  }
  return {};
}

}  // namespace vorna::web
