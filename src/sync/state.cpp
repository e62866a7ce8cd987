/*
 * Converts the sign-in state to and from the text of auth.json and makes new identifiers. One key
 * table drives both directions, so a field is written and read under the same name. The token is
 * neither protected nor revealed here; it passes through in the form the caller or the file
 * supplies.
 */
#include "sync/state.h"

#include <array>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"

namespace vorna::sync {

namespace {

// The member pointer lets one loop read or assign whichever field a key stands for. omitEmpty
// matters only when writing.
struct Key {
  const char* name;
  std::string AuthState::*field;
  bool omitEmpty;
};

constexpr std::array<Key, 12> kKeys{{
    {"device_token", &AuthState::DeviceToken, false},
    {"device_id", &AuthState::DeviceID, false},
    {"user_email", &AuthState::UserEmail, false},
    {"tier", &AuthState::Tier, false},
    {"last_sync_at", &AuthState::LastSyncAt, false},
    {"api_url", &AuthState::APIURL, false},
    {"simbrief_id", &AuthState::SimBriefID, true},
    {"xplane_path", &AuthState::XPlanePath, true},
    {"icon_style", &AuthState::IconStyle, true},
    {"font_zoom", &AuthState::FontZoom, true},
    {"theme_mode", &AuthState::ThemeMode, true},
    {"auto_record", &AuthState::AutoRecord, true},
}};

}  // namespace

std::string encodeAuthFile(const AuthState& state, std::string_view protectedToken) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const Key& k : kKeys) {
    // The token comes from the argument, not from state.DeviceToken. The conditional yields a
    // temporary string, which the const reference keeps alive for this pass of the loop.
    const std::string& value = k.field == &AuthState::DeviceToken ? std::string(protectedToken) : state.*k.field;
    if (k.omitEmpty && value.empty()) continue;
    doc[k.name] = value;
  }
  // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
  // would throw instead.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<AuthState> decodeAuthFile(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own message quotes the text around the fault, which may be the token.
    return fail(fmt::format("auth.json is not valid JSON (at byte {})", e.byte), ErrorKind::Invalid);
  }
  if (!doc.is_object()) return fail("auth.json does not hold a JSON object", ErrorKind::Invalid);
  AuthState state;
  for (const Key& k : kKeys) {
    auto it = doc.find(k.name);
    // A missing or null key leaves the field empty, whereas a number or boolean, such as true for
    // auto_record, refuses the whole file.
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(fmt::format("auth.json: \"{}\" is not a text", k.name), ErrorKind::Invalid);
    state.*k.field = it->get<std::string>();
  }
  return state;
}

bool autoRecordEnabled(const std::optional<AuthState>& state) { return !(state && state->AutoRecord == "false"); }

std::string newUUID() {
  if (auto id = crypto::randomUuid()) return *id;
  // The system's random source as a fallback; an identifier must never be left empty.
  std::array<unsigned char, 16> b{};
  std::random_device rd;
  // Each draw supplies one byte, as the cast keeps only the low bits.
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  return crypto::uuidFromBytes(b);
}

}  // namespace vorna::sync
