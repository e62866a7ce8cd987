/*
 * Works out the type of an aircraft from the texts a simulator reports, using a JSON list compiled
 * into the program. A streaming reader turns the list into types in one pass, or into nothing if
 * it is malformed. The catalog then indexes them by code and by normalized alias; both maps hold
 * positions in the same vector. MSFS texts go through ever looser matches until one gives a code,
 * while an X-Plane code is looked up directly. The free functions share one constant catalog,
 * built on first use.
 */
#include "aviation/aircraft.h"

#include <algorithm>

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "aviation/text.h"

namespace vorna::aviation::aircraft {

// The list compiled into the program (generated from data/aircraft_types.json at build time).
namespace detail {
// Pieces of a single JSON text, which builtInTypeList() joins in index order before it is parsed.
extern const std::string_view kTypeListChunks[];
extern const std::size_t kTypeListChunksCount;
}  // namespace detail

namespace {

using nlohmann::json;

// Reads the list straight into Types as the parser meets the values (no document tree: the
// list is parsed on the first identification, which happens on the frame-processing path).
// Accepts an array of objects; members of the wrong kind reject the whole list, unknown members
// are skipped, null leaves a field empty.
class TypeListReader {
 public:
  using Json = nlohmann::json;

  // Holds finished entries only, and may be partly filled when parsing fails; parseList drops it
  // in that case.
  std::vector<Type> types;

  // nlohmann::json::sax_parse calls these by name.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() {
    // Returning false from a callback stops the parser and makes sax_parse fail, which is how this
    // class rejects a list. Null is accepted as the value of a member, but not as an alias or as
    // an entry of the list.
    if (skipping()) return true;
    if (state_ == State::InAliases) return false;
    return state_ == State::InType;
  }
  bool boolean(bool) { return scalarOfOtherKind(); }
  bool number_integer(Json::number_integer_t v) { return whole(v); }
  bool number_unsigned(Json::number_unsigned_t v) {
    // Values above 1000 become 1001 before the cast, as a huge unsigned number does not fit the
    // signed type. 4 stays 4; 5000 becomes 1001, which whole() refuses for engine_count and
    // ignores for an unknown member.
    return whole(v > 1000 ? Json::number_integer_t{1001} : static_cast<Json::number_integer_t>(v));
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalarOfOtherKind(); }
  bool binary(Json::binary_t&) { return false; }

  bool string(Json::string_t& v) {
    if (skipping()) return true;
    if (state_ == State::InAliases) {
      current_.Aliases.push_back(std::move(v));
      return true;
    }
    if (state_ != State::InType) return false;
    if (std::string* field = stringField()) {
      *field = std::move(v);
      return true;
    }
    // No text field has this key. If it is known it is engine_count or aliases, which do not take
    // a string, so the list is rejected; an unknown member is passed over.
    return !knownKey();
  }

  bool start_object(std::size_t) {
    // An object under an unknown member is skipped with all it contains. Under a known one it
    // falls through to the next check, which rejects it because the state is InType.
    if (skipping() || (state_ == State::InType && !knownKey())) return skip();
    if (state_ != State::InList) return false;
    current_ = Type{};
    state_ = State::InType;
    return true;
  }
  bool end_object() {
    if (skipping()) return unskip();
    // Outside a skipped value only a type can be open here, since start_object refuses objects in
    // the other states.
    types.push_back(std::move(current_));
    state_ = State::InList;
    return true;
  }
  bool key(Json::string_t& k) {
    if (!skipping()) key_ = std::move(k);
    return true;
  }
  bool start_array(std::size_t) {
    if (skipping()) return skip();
    if (state_ == State::Start) {
      state_ = State::InList;
      return true;
    }
    if (state_ != State::InType) return false;
    if (key_ == "aliases") {
      // If a type has the member twice, the last one counts, as it does for the text fields.
      current_.Aliases.clear();
      state_ = State::InAliases;
      return true;
    }
    return knownKey() ? false : skip();
  }
  bool end_array() {
    if (skipping()) return unskip();
    if (state_ == State::InAliases) {
      state_ = State::InType;
      return true;
    }
    // Neither a skipped array nor the aliases, so this closes the list itself.
    state_ = State::Done;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  // NOLINTEND(readability-identifier-naming)

  bool Complete() const { return state_ == State::Done; }

 private:
  // The path is Start, InList, then InType for each entry with InAliases inside it, back to
  // InList, and Done when the outer array closes.
  enum class State { Start, InList, InType, InAliases, Done };

  // Counts the containers open inside an unknown member while state_ stands still. For {"x": {"a":
  // [1]}} inside a type the depth goes 1, 2, 1, 0, and reading resumes in InType.
  bool skipping() const { return skipDepth_ > 0; }
  bool skip() {
    ++skipDepth_;
    return true;
  }
  bool unskip() {
    --skipDepth_;
    return true;
  }

  // Finds the field of the current type for the last key read. Null means engine_count, aliases or
  // an unknown member, so callers tell these apart with knownKey().
  std::string* stringField() {
    if (key_ == "icao") return &current_.ICAOCode;
    if (key_ == "name") return &current_.Name;
    if (key_ == "manufacturer") return &current_.Manufacturer;
    if (key_ == "model") return &current_.Model;
    if (key_ == "category") return &current_.Category;
    if (key_ == "engine_type") return &current_.EngineType;
    if (key_ == "wtc") return &current_.WTC;
    if (key_ == "species") return &current_.Species;
    return nullptr;
  }
  bool knownKey() { return stringField() != nullptr || key_ == "engine_count" || key_ == "aliases"; }

  bool whole(Json::number_integer_t v) {
    if (skipping()) return true;
    if (state_ != State::InType) return false;
    if (key_ == "engine_count") {
      if (v < 0 || v > 1000) return false;
      current_.EngineCount = static_cast<int>(v);
      return true;
    }
    return !knownKey();
  }
  // Booleans and fractional numbers fit no known member, so even an engine_count of 2.0 rejects
  // the list.
  bool scalarOfOtherKind() {
    if (skipping()) return true;
    return state_ == State::InType && !knownKey();
  }

  State state_ = State::Start;
  int skipDepth_ = 0;
  std::string key_;
  Type current_;
};

// The whole list or nothing: one malformed entry means the list is not trusted at all.
std::vector<Type> parseList(std::string_view listJson) {
  TypeListReader reader;
  // The list holds one type per line: enough room from the start, no moves while it grows.
  reader.types.reserve(static_cast<std::size_t>(std::count(listJson.begin(), listJson.end(), '\n')) + 1);
  bool ok = nlohmann::json::sax_parse(listJson, &reader);
  if (!ok || !reader.Complete()) return {};
  // A member is not moved implicitly on return; without the move the whole list would be copied.
  return std::move(reader.types);
}

// MSFS wraps localisable strings in a template prefix ("TT:", "$$:").
std::string_view stripTemplatePrefix(std::string_view s) {
  // Removes one prefix at the start and the blanks around it: "$$: Phenom 100E " becomes "Phenom
  // 100E". The result is a view into the caller's text and lives no longer than that.
  static const RE2 prefix(R"(^(?:\$\$:|TT:)\s*)");
  s = text::trimSpace(s);
  re2::StringPiece input(s.data(), s.size());
  if (RE2::Consume(&input, prefix)) s = text::trimSpace(std::string_view(input.data(), input.size()));
  return s;
}

// The designator inside an ATCCOM model key, e.g. "ATCCOM.AC_MODEL B738.0.text" -> "B738".
std::optional<std::string> atcModelCode(std::string_view s) {
  // Needs blanks between AC_MODEL and the code. The form with an underscore does not match and is
  // left to the word search in findCode.
  static const RE2 key(R"((?i)^(?:TT:)?ATCCOM\.AC_MODEL\s+(\w+)\.\d+\.text$)");
  s = text::trimSpace(s);
  std::string code;
  if (!RE2::FullMatch(re2::StringPiece(s.data(), s.size()), key, &code)) return std::nullopt;
  return text::toUpper(code);
}

// Expects upper case, as lower-case letters fail the test. "A320" passes; "A-320" and a text with
// a space do not.
bool looksLikeCode(std::string_view upper) {
  if (upper.size() < 2 || upper.size() > 5) return false;
  for (char c : upper) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

// Applied both when the index is built and when it is searched, so the two sides agree: " Phenom
// \t 100e" becomes "PHENOM 100E".
std::string normalizeAlias(std::string_view s) {
  s = text::trimSpace(s);
  std::string collapsed;
  collapsed.reserve(s.size());
  bool inRun = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!inRun) collapsed += ' ';
      inRun = true;
    } else {
      collapsed += c;
      inRun = false;
    }
  }
  return text::toUpper(collapsed);
}

// A rejected list gives an empty catalog, which still works: Identify then returns codes without
// names.
Catalog::Catalog(std::string_view listJson) : types_(parseList(listJson)) {
  byCode_.reserve(types_.size());
  byAlias_.reserve(types_.size() * 3);
  for (std::size_t i = 0; i < types_.size(); ++i) {
    Type& t = types_[i];
    t.ICAOCode = text::toUpper(t.ICAOCode);
    // The name has to be filled in before the aliases are added below, and isKnownCode later
    // depends on it.
    if (t.Name.empty()) {
      if (!t.Manufacturer.empty() && !t.Model.empty()) {
        t.Name = t.Manufacturer + " " + t.Model;
      } else if (!t.Model.empty()) {
        t.Name = t.Model;
      }
    }
    byCode_.try_emplace(t.ICAOCode, i);  // the first entry of a code wins

    auto addAlias = [&](std::string_view candidate) {
      std::string key = normalizeAlias(candidate);
      // Codes read so far, the type's own included, are not stored as aliases. A type with code
      // and model "A320" is therefore found by code but not by LookupByAlias("A320"). When two
      // types share an alias, the first keeps it.
      if (key.empty() || byCode_.contains(key)) return;
      byAlias_.try_emplace(std::move(key), i);
    };
    addAlias(t.Model);
    addAlias(t.Name);
    if (!t.Manufacturer.empty() && !t.Model.empty()) addAlias(t.Manufacturer + " " + t.Model);
    for (const auto& a : t.Aliases) addAlias(a);
  }
}

// Expects a trimmed, upper-case code. The pointer leads into types_ and is valid only as long as
// the catalog.
const Type* Catalog::byCode(std::string_view upperCode) const {
  auto it = byCode_.find(upperCode);
  return it == byCode_.end() ? nullptr : &types_[it->second];
}

// Gives a type for any input: " b738 " is looked up as B738, an empty text gives UNKN, and a code
// the list lacks comes back with no other field set.
Type Catalog::Identify(std::string_view code) const {
  std::string upper = text::toUpper(text::trimSpace(code));
  if (upper.empty()) return Type{.ICAOCode = "UNKN"};
  if (const Type* t = byCode(upper)) return *t;
  return Type{.ICAOCode = std::move(upper)};
}

bool Catalog::isKnownCode(std::string_view code) const {
  // Known means the list gives the code a real name, not just the code echoed back.
  const Type* t = byCode(text::toUpper(text::trimSpace(code)));
  return t != nullptr && !t->Name.empty() && t->Name != t->ICAOCode;
}

std::optional<Type> Catalog::LookupByAlias(std::string_view alias) const {
  auto it = byAlias_.find(normalizeAlias(alias));
  if (it == byAlias_.end()) return std::nullopt;
  return types_[it->second];
}

// Each step tries its texts in order before the next, looser step begins. With the type text
// "Airbus A320 Neo" and the extra text "A20N", step 2 returns A20N if the list knows it, before
// step 3 would see A320.
std::optional<std::string> Catalog::findCode(std::string_view typeText, std::string_view extra,
                                             std::string_view modelText) const {
  const std::string_view typeAndExtra[] = {typeText, extra};
  const std::string_view all[] = {typeText, extra, modelText};

  // 1. A localisation key naming the model: "ATCCOM.AC_MODEL B738.0.text".
  for (auto s : typeAndExtra) {
    if (auto code = atcModelCode(s); code && isKnownCode(*code)) return code;
  }
  // 2. The text is itself a designator.
  for (auto s : typeAndExtra) {
    // The text is returned as it stands, so it must come in trimmed, as ParseMSFS provides it.
    std::string upper = text::toUpper(s);
    if (!upper.empty() && isKnownCode(upper)) return upper;
  }
  // 3. A designator among the words: "Airbus A320 Neo", "TT:ATCCOM.AC_MODEL_A320.0.text".
  static const RE2 word("([A-Za-z0-9]+)");
  for (auto s : all) {
    re2::StringPiece input(s.data(), s.size());
    std::string run;
    // In "ATCCOM.AC_MODEL_A320.0.text" the run ATCCOM is too long, AC and MODEL are looked up as
    // codes, and unless the list knows one of them A320 is next.
    while (RE2::FindAndConsume(&input, word, &run)) {
      if (run.size() < 2 || run.size() > 5) continue;
      std::string upper = text::toUpper(run);
      if (isKnownCode(upper)) return upper;
    }
  }
  // 4. A name the type is known by: "Phenom 100E".
  for (auto s : all) {
    if (s.empty()) continue;
    if (auto t = LookupByAlias(s)) return t->ICAOCode;
  }
  // 5. Something shaped like a designator that the list does not have: keep it rather than lose it.
  if (std::string upper = text::toUpper(typeText); looksLikeCode(upper)) return upper;
  return std::nullopt;
}

Identification Catalog::ParseMSFS(std::string_view extra, std::string_view typeText, std::string_view modelText,
                                  std::string_view registration) const {
  Identification out;
  out.registration = std::string(text::trimSpace(registration));
  std::string_view model = stripTemplatePrefix(modelText);
  auto code = findCode(stripTemplatePrefix(typeText), stripTemplatePrefix(extra), model);
  out.type = code ? Identify(*code) : Type{.ICAOCode = "UNKN"};
  // Where the list has no real name, the simulator's model text serves: an unlisted code ZZ99 with
  // the model "My Plane" gives type ZZ99 named "My Plane".
  if (!model.empty() && (out.type.Name.empty() || out.type.Name == out.type.ICAOCode)) {
    out.type.Name = std::string(model);
  }
  return out;
}

Identification Catalog::ParseXPlane(std::string_view code, std::string_view registration) const {
  return Identification{Identify(text::trimSpace(code)), std::string(text::trimSpace(registration))};
}

// Joins the pieces once, with the total size reserved first. The string is static, so the returned
// view stays valid after the call.
std::string_view builtInTypeList() {
  static const std::string list = [] {
    std::string s;
    std::size_t size = 0;
    for (std::size_t i = 0; i < detail::kTypeListChunksCount; ++i) size += detail::kTypeListChunks[i].size();
    s.reserve(size);
    for (std::size_t i = 0; i < detail::kTypeListChunksCount; ++i) s.append(detail::kTypeListChunks[i]);
    return s;
  }();
  return list;
}

const Catalog& builtInCatalog() {
  // A function-local static: built by the first caller, other threads wait for it.
  static const Catalog catalog(builtInTypeList());
  return catalog;
}

Type identify(std::string_view code) { return builtInCatalog().Identify(code); }

std::optional<Type> lookupByAlias(std::string_view text) { return builtInCatalog().LookupByAlias(text); }

Identification parseMSFS(std::string_view extra, std::string_view typeText, std::string_view modelText,
                         std::string_view registration) {
  return builtInCatalog().ParseMSFS(extra, typeText, modelText, registration);
}

Identification parseXPlane(std::string_view code, std::string_view registration) {
  return builtInCatalog().ParseXPlane(code, registration);
}

std::size_t knownTypes() { return builtInCatalog().KnownTypes(); }

namespace {
// One body for both JSON kinds: ordered_json writes the fields in the order set here, plain json
// sorts them by key. An empty wtc, species or alias list is left out, while the other fields are
// written even when empty.
template <typename Json>
void typeToJson(Json& j, const Type& t) {
  j = Json::object();
  j["icao"] = t.ICAOCode;
  j["name"] = t.Name;
  j["manufacturer"] = t.Manufacturer;
  j["model"] = t.Model;
  j["category"] = t.Category;
  j["engine_type"] = t.EngineType;
  j["engine_count"] = t.EngineCount;
  if (!t.WTC.empty()) j["wtc"] = t.WTC;
  if (!t.Species.empty()) j["species"] = t.Species;
  if (!t.Aliases.empty()) j["aliases"] = t.Aliases;
}
}  // namespace

void to_json(json& j, const Type& t) { typeToJson(j, t); }
void to_json(nlohmann::ordered_json& j, const Type& t) { typeToJson(j, t); }

}  // namespace vorna::aviation::aircraft
