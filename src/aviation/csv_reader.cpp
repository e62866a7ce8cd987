#include "aviation/csv_reader.h"

#include <algorithm>
#include <cstring>

namespace vorna::aviation {
namespace {

// 1 when the line ends in its line feed, else 0.
std::size_t newlineLength(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

}  // namespace

CsvReader::CsvReader(std::istream& in, std::size_t blockSize)
    : in_(in), blockSize_(std::max<std::size_t>(blockSize, 4096)) {}

std::string_view CsvReader::Field(std::size_t i) const {
  std::size_t start = i == 0 ? 0 : fieldEnds_[i - 1];
  return std::string_view(record_).substr(start, fieldEnds_[i] - start);
}

// Reads one more block after the unread data. False when nothing more can come.
bool CsvReader::fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {
    buf_.erase(0, begin_);
    begin_ = 0;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + blockSize_);
  in_.read(buf_.data() + old, static_cast<std::streamsize>(blockSize_));
  std::size_t got = static_cast<std::size_t>(in_.gcount());
  buf_.resize(old + got);
  if (in_.bad()) {
    failed_ = true;
  } else if (!in_) {
    eof_ = true;
  }
  return got > 0;
}

// The next line with its line feed (CR LF turned into LF), or the last bytes of the input
// without one (a final CR dropped).
CsvReader::LineStatus CsvReader::readLine(std::string_view& line) {
  std::size_t searchFrom = begin_;
  for (;;) {
    const char* start = buf_.data() + searchFrom;
    const void* nl = std::memchr(start, '\n', buf_.size() - searchFrom);
    if (nl != nullptr) {
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
      std::size_t from = begin_;
      begin_ = end;
      if (end - from >= 2 && buf_[end - 2] == '\r') {
        buf_[end - 2] = '\n';
        --end;
      }
      line = std::string_view(buf_).substr(from, end - from);
      return LineStatus::Line;
    }
    std::size_t scanned = buf_.size() - begin_;
    if (!fill()) {
      if (failed_) return LineStatus::Failed;
      if (begin_ == buf_.size()) return LineStatus::End;
      std::size_t from = begin_;
      std::size_t end = buf_.size();
      begin_ = end;
      if (buf_[end - 1] == '\r') --end;
      line = std::string_view(buf_).substr(from, end - from);
      return LineStatus::Line;
    }
    searchFrom = begin_ + scanned;  // fill() moved the unread data to the front
  }
}

Result<bool> CsvReader::Next() {
  record_.clear();
  fieldEnds_.clear();

  std::string_view line;
  for (;;) {
    switch (readLine(line)) {
      case LineStatus::End:
        return false;
      case LineStatus::Failed:
        return fail("read error", ErrorKind::Io);
      case LineStatus::Line:
        break;
    }
    if (line != "\n" && !line.empty()) break;  // empty lines (and a lone CR at the end) are skipped
  }

  for (;;) {
    if (line.empty() || line.front() != '"') {
      // Unquoted field: up to the next comma or the line end; quotes inside are kept.
      std::size_t comma = line.find(',');
      std::string_view value = comma == std::string_view::npos ? line.substr(0, line.size() - newlineLength(line))
                                                               : line.substr(0, comma);
      record_.append(value);
      fieldEnds_.push_back(record_.size());
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
      continue;
    }

    // Quoted field.
    line.remove_prefix(1);
    bool fieldDone = false;
    bool recordDone = false;
    while (!fieldDone) {
      std::size_t quote = line.find('"');
      if (quote != std::string_view::npos) {
        record_.append(line.substr(0, quote));
        line.remove_prefix(quote + 1);
        if (!line.empty() && line.front() == '"') {  // "" is one quote
          record_ += '"';
          line.remove_prefix(1);
        } else if (!line.empty() && line.front() == ',') {  // end of field
          line.remove_prefix(1);
          fieldDone = true;
        } else if (line.size() == newlineLength(line)) {  // end of record
          fieldDone = recordDone = true;
        } else {  // a lone quote inside the field: kept as written
          record_ += '"';
        }
      } else if (!line.empty()) {
        // The field goes on in the next line; the line feed is part of it.
        record_.append(line);
        switch (readLine(line)) {
          case LineStatus::Failed:
            return fail("read error", ErrorKind::Io);
          case LineStatus::End:
            line = {};
            break;
          case LineStatus::Line:
            break;
        }
      } else {
        // The input ended inside the quotes: the field holds what was there.
        fieldDone = recordDone = true;
      }
    }
    fieldEnds_.push_back(record_.size());
    if (recordDone) break;
  }
  return true;
}

}  // namespace vorna::aviation
