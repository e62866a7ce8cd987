#pragma once
// Response conventions shared by every handler: HTML pages, JSON answers, the fixed
// acknowledgement and plain-text errors.

#include <httplib.h>

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::web {

// Compact JSON with <, > and & inside strings written as \u003c, \u003e and \u0026 (and the two
// Unicode line separators escaped), so the text is safe inside a <script> element. Invalid UTF-8 is
// replaced rather than refused.
std::string encodeJSON(const nlohmann::ordered_json& value);
// The same escaping for JSON text written by other means (valid UTF-8 already).
std::string scriptSafeJSON(std::string json);

void writeHTML(httplib::Response& res, std::string body);
// Content-Type application/json; the encoded value followed by a newline.
void writeJSON(httplib::Response& res, const nlohmann::ordered_json& value);
// The 11 bytes {"ok":true}.
void writeOK(httplib::Response& res);
// text/plain with nosniff; the message followed by a newline.
void writeError(httplib::Response& res, int status, std::string_view message);

// Method checks of the handlers: false (with the 405 answer written) when the method is refused.
bool requirePOST(const httplib::Request& req, httplib::Response& res);
bool requireGETorPOST(const httplib::Request& req, httplib::Response& res);

// One JSON object from the request body; none when the body is not one. Unknown keys are the
// caller's to ignore.
std::optional<nlohmann::json> decodeBody(const httplib::Request& req);

// The text member `key` of a decoded body: empty when absent or null; none when it has another type.
std::optional<std::string> textMember(const nlohmann::json& body, const char* key);

}  // namespace vorna::web
