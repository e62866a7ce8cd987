/*
 * Turns handler results into HTTP answers and reads JSON request bodies. Values pass from
 * writeJSON through encodeJSON to scriptSafeJSON, which escapes the finished text instead of
 * walking the value. The method checks write the refusal themselves, so a handler only has to
 * return when they give false. Malformed input is reported through an empty optional, not an
 * exception.
 */
#include "web/respond.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace vorna::web {

std::string scriptSafeJSON(std::string raw) {
  // Outside strings JSON never contains these characters, so escaping the whole text only touches
  // string contents. Most answers contain none of them and go out as they are.
  // A vectorised search per character: find_first_of would search its set for every byte.
  auto has = [&raw](char c) { return std::memchr(raw.data(), c, raw.size()) != nullptr; };
  // The byte E2 starts both line separators (E2 80 A8 and E2 80 A9) but also characters such as
  // the euro sign (E2 82 AC), which the loop then copies unchanged.
  if (!has('<') && !has('>') && !has('&') && !has('\xE2')) return raw;
  std::string out;
  out.reserve(raw.size() + 16);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the separator; the loop's own step passes the first.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string encodeJSON(const nlohmann::ordered_json& value) {
  return scriptSafeJSON(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void writeHTML(httplib::Response& res, std::string body) {
  res.set_content(std::move(body), "text/html; charset=utf-8");
}

void writeJSON(httplib::Response& res, const nlohmann::ordered_json& value) {
  res.set_content(encodeJSON(value) + "\n", "application/json");
}

void writeOK(httplib::Response& res) { res.set_content(R"({"ok":true})", "application/json"); }

void writeError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

// Arrays and bare values are refused too, so callers can look up members straight away.
std::optional<nlohmann::json> decodeBody(const httplib::Request& req) {
  auto doc = nlohmann::json::parse(req.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

std::optional<std::string> textMember(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool requirePOST(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST") return true;
  writeError(res, 405, "POST required");
  return false;
}

// Methods are compared exactly, so HEAD is refused here as well.
bool requireGETorPOST(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET" || req.method == "POST") return true;
  writeError(res, 405, "GET or POST required");
  return false;
}

}  // namespace vorna::web
