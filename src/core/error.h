#pragma once
// Error values. Operations return Result<T>; nothing is thrown across module boundaries.
// An error wraps its cause the way "open logbook database: <cause>" reads in the log.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vorna {

// What went wrong, for callers that must tell causes apart; the text is what people read.
enum class ErrorKind {
  Other,
  NotFound,
  Cancelled,
  Timeout,
  Invalid,
  Closed,
  Io,
  Unavailable,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;

  Error() = default;
  Error(std::string text, ErrorKind k = ErrorKind::Other) : message(std::move(text)), kind(k) {}

  const std::string& Text() const { return message; }
  bool Is(ErrorKind k) const { return kind == k; }
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// "context: cause", keeping the cause's kind so callers can still test it.
inline Error wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.message.size());
  text.append(context).append(": ").append(cause.message);
  return Error(std::move(text), cause.kind);
}

}  // namespace vorna
