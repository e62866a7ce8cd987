#include "web/compression.h"

#include <zstd.h>

#include <cctype>
#include <memory>

#include "text/case.h"

namespace vorna::web {

namespace {

// Level 1 packs JSON and HTML about six to one at several hundred megabytes a second.
constexpr int kFastLevel = 1;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "q=0", "q=0.0", "q=0.000": the coding is refused.
bool refused(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    std::string_view v = p.substr(2);
    if (v.empty() || v[0] != '0') return false;
    v.remove_prefix(1);
    if (v.empty()) return true;
    if (v[0] != '.') return false;
    return v.substr(1).find_first_not_of('0') == std::string_view::npos;
  }
  return false;
}

bool compressibleType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  return type.starts_with("text/") || type == "application/json" || type == "application/javascript" ||
         type == "image/svg+xml";
}

// The bytes go out through a provider of known length: the library compresses bodies and
// chunked providers itself, never these.
void sendAsIs(httplib::Response& res, std::string body, const std::string& contentType) {
  auto bytes = std::make_shared<const std::string>(std::move(body));
  res.body.clear();
  res.set_content_provider(bytes->size(), contentType,
                           [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
                           });
}

}  // namespace

bool acceptsZstd(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semi = item.find(';');
    if (!text::equalsIgnoringAsciiCase(trim(item.substr(0, semi)), kAnswerEncoding)) continue;
    return semi == std::string_view::npos || !refused(item.substr(semi + 1));
  }
  return false;
}

std::optional<std::string> compressFast(std::string_view data) {
  struct ContextFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  // One context per worker thread: its tables are reused from answer to answer.
  thread_local std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
  if (!context) return std::nullopt;
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compressCCtx(context.get(), out.data(), out.size(), data.data(), data.size(), kFastLevel);
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

void setAnswerBody(const httplib::Request& req, httplib::Response& res, std::string body,
                   const std::string& contentType) {
  if (body.size() >= kMinCompressedBody && compressibleType(contentType) &&
      acceptsZstd(req.get_header_value("Accept-Encoding"))) {
    if (auto packed = compressFast(body); packed && packed->size() < body.size()) {
      res.set_header("Content-Encoding", std::string(kAnswerEncoding));
      res.set_header("Vary", "Accept-Encoding");
      return sendAsIs(res, std::move(*packed), contentType);
    }
  }
  if (compressibleType(contentType)) res.set_header("Vary", "Accept-Encoding");
  sendAsIs(res, std::move(body), contentType);
}

void compressAnswer(const httplib::Request& req, httplib::Response& res) {
  // Refusals stay bodies: the error handler fills in any answer of 400 and up that has none.
  if (res.body.empty() || res.has_header("Content-Encoding") || res.status >= 400) return;
  const std::string type = res.get_header_value("Content-Type");
  if (!compressibleType(type)) return;
  std::string body;
  body.swap(res.body);
  // set_content_provider sets the type again; one header, not two.
  res.headers.erase("Content-Type");
  setAnswerBody(req, res, std::move(body), type);
}

}  // namespace vorna::web
