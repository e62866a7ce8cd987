#pragma once
// A streaming CSV reader with lenient quoting, for files made by other people's tools (the
// airport list). RFC 4180 otherwise: comma separated, CR LF or LF line ends, "" inside a quoted
// field is one quote, quoted fields may span lines, empty lines are skipped.
//
// Lenient means no quote ever makes a record unreadable: a quote inside an unquoted field is
// kept as written, and a quote inside a quoted field that is neither doubled nor followed by a
// comma or the line end is kept too. A quoted field left open runs to the end of the input.
// Whether a record has the right number of fields is the caller's decision.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vorna::aviation {

class CsvReader {
 public:
  explicit CsvReader(std::istream& in, std::size_t blockSize = 64 * 1024);

  // Reads the next record: true when there is one, false at the end of the input. An error when
  // the stream fails other than by ending; the reader is then done.
  Result<bool> Next();

  std::size_t FieldCount() const { return fieldEnds_.size(); }
  // Field i of the current record; valid until the next call of next().
  std::string_view Field(std::size_t i) const;

 private:
  enum class LineStatus { Line, End, Failed };
  LineStatus readLine(std::string_view& line);
  bool fill();

  std::istream& in_;
  std::size_t blockSize_;
  std::string buf_;
  std::size_t begin_ = 0;  // unread data is buf_[begin_, buf_.size())
  bool eof_ = false;
  bool failed_ = false;

  std::string record_;                  // the current record's fields, back to back
  std::vector<std::size_t> fieldEnds_;  // end offset of each field in record_
};

}  // namespace vorna::aviation
