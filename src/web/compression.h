#pragma once
// Compression of answers. The HTTP library compresses any text answer on its own, with brotli at
// its best (and slowest) level: seconds of CPU for the map's overlay of 5,000 flights, far more
// than sending it over loopback costs. Answers are compressed here instead, with Zstandard at a
// fast level (every browser the pages support reads it), static files once when the program is
// built, and nothing is left for the library to compress.

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorna::web {

// The Content-Encoding of the answers compressed here.
inline constexpr std::string_view kAnswerEncoding = "zstd";
// Below this the frame costs more than it saves.
inline constexpr std::size_t kMinCompressedBody = 1024;

// True when an Accept-Encoding header takes zstd (listed, and not with weight 0).
bool acceptsZstd(std::string_view acceptEncoding);

// One Zstandard frame of `data` at a fast level; none when compressing failed.
std::optional<std::string> compressFast(std::string_view data);

// Sets `body` as the answer: compressed when the request takes it, the type is text and the body
// is worth it, as it is otherwise. Either way the library sends the bytes unchanged.
void setAnswerBody(const httplib::Request& req, httplib::Response& res, std::string body,
                   const std::string& contentType);

// The same for an answer a handler has already set as its body. Answers without a body (a
// content provider) or with an encoding of their own are left alone.
void compressAnswer(const httplib::Request& req, httplib::Response& res);

}  // namespace vorna::web
