// The logbook's downloads: the CSV (the plain form, or extended with times of day and the
// landing) and the flight tracks as GPX or KML, for one flight or for the flights of a logbook
// view. Every answer is written as it is read, a page of flights at a time, so no logbook is ever
// held in memory whole, however long it is.

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

#include "aviation/text.h"
#include "core/log.h"
#include "web/export_csv.h"
#include "web/flight_view.h"
#include "web/logbook_view.h"
#include "web/respond.h"
#include "web/server.h"
#include "web/track_export.h"

namespace vorna::web {

namespace {

// The flights of a view, newest first, one after the other, read from the logbook a page at a time.
class FlightPages {
 public:
  FlightPages(std::shared_ptr<FlightStore> db, logbook::FlightFilter f, int pageSize, bool detailed)
      : db_(std::move(db)), filter_(std::move(f)), limit_(std::max(1, pageSize)), detailed_(detailed) {}

  // Reads the first page now, so a logbook that cannot be read is answered before the download begins.
  Result<void> Start() { return readPage(); }

  // The next flight, valid until the next call; null after the last.
  Result<const logbook::Entry*> Next() {
    if (at_ == page_.size()) {
      if (finished_) return nullptr;
      if (auto read = readPage(); !read) return fail(read.error());
      if (page_.empty()) return nullptr;
    }
    return &page_[at_++];
  }

 private:
  Result<void> readPage() {
    auto page = db_->ExportPage(filter_, cursor_, limit_, detailed_);
    if (!page) return fail(page.error());
    page_ = std::move(*page);
    at_ = 0;
    finished_ = page_.size() < static_cast<std::size_t>(limit_);
    if (!page_.empty()) {
      cursor_.date = formatRFC3339Seconds(page_.back().Date);
      cursor_.id = page_.back().ID;
      cursor_.offset += static_cast<std::int64_t>(page_.size());
    }
    return {};
  }

  std::shared_ptr<FlightStore> db_;
  logbook::FlightFilter filter_;
  int limit_;
  bool detailed_;
  FlightStore::ExportCursor cursor_;
  std::vector<logbook::Entry> page_;
  std::size_t at_ = 0;
  bool finished_ = false;
};

// Appends the next part of an answer to `out`: true while more follows.
using Producer = std::function<Result<bool>(std::string& out)>;

constexpr std::size_t kStreamBlock = 16 * 1024;

void streamAnswer(httplib::Response& res, std::string_view contentType, Producer produce) {
  res.set_header("X-Content-Type-Options", "nosniff");
  auto buffer = std::make_shared<std::string>();
  auto more = std::make_shared<bool>(true);
  res.set_chunked_content_provider(std::string(contentType),
                                   [buffer, more, produce = std::move(produce)](std::size_t, httplib::DataSink& sink) {
                                     while (*more && buffer->size() < kStreamBlock) {
                                       auto step = produce(*buffer);
                                       if (!step) {
                                         // The status is sent already: breaking the connection makes the download fail visibly
                                         // instead of ending as a file that looks complete.
                                         log::error("export failed", {{"error", step.error()}});
                                         return false;
                                       }
                                       *more = *step;
                                     }
                                     if (!buffer->empty() && !sink.write(buffer->data(), buffer->size())) return false;
                                     buffer->clear();
                                     if (!*more) sink.done();
                                     return true;
                                   });
}

// A file name of letters, digits and dashes.
std::string fileNamePart(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool plain = std::isalnum(c) != 0;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

void attachment(httplib::Response& res, const std::string& name) {
  res.set_header("Content-Disposition", "attachment; filename=" + name);
}

}  // namespace

// The flights a download covers, from the logbook page's address; false (with the refusal written)
// when a value of it is not understood, so a download never holds other flights than the pilot chose.
// Downloads hold the flights newest first whatever order the page showed.
bool Server::exportView(const httplib::Request& req, httplib::Response& res, logbook::FlightFilter& out) const {
  LogbookView view = parseLogbookView(req.params);
  for (const std::string& key : view.problems) {
    if (key == "logbook.error.page" || key == "logbook.error.sort") continue;  // the list's, not the download's
    writeError(res, 400, translated(key, key));
    return false;
  }
  out = view.query.Filter;
  return true;
}

void Server::handleExportCSV(const httplib::Request& req, httplib::Response& res) {
  logbook::FlightFilter filter;
  if (!exportView(req, res, filter)) return;
  const std::string form = req.get_param_value("form");
  if (!form.empty() && form != "extended") return writeError(res, 400, "unknown form: use form=extended or none");
  const bool extended = form == "extended";
  if (!db_) return writeError(res, 500, readFailureText(nullptr));
  auto pages = std::make_shared<FlightPages>(db_, filter, config_.ExportPageSize, extended);
  if (auto started = pages->Start(); !started) {
    log::error("csv export: list failed", {{"error", started.error()}});
    return writeError(res, 500, readFailureText(db_.get()));
  }
  attachment(res, extended ? "vornalog-logbook-extended.csv" : "vornalog-logbook.csv");
  auto headerSent = std::make_shared<bool>(false);
  streamAnswer(res, "text/csv", [pages, headerSent, extended](std::string& out) -> Result<bool> {
    if (!*headerSent) {
      out += extended ? extendedCSVHeader() : std::string(kCSVHeader);
      *headerSent = true;
    }
    auto flight = pages->Next();
    if (!flight) return fail(flight.error());
    if (!*flight) return false;
    (extended ? appendExtendedCSVRow : appendCSVRow)(out, **flight);
    return true;
  });
}

void Server::handleExportGPX(const httplib::Request& req, httplib::Response& res) {
  exportTrack(req, res, TrackFormat::GPX);
}

void Server::handleExportKML(const httplib::Request& req, httplib::Response& res) {
  exportTrack(req, res, TrackFormat::KML);
}

void Server::exportTrack(const httplib::Request& req, httplib::Response& res, TrackFormat format) const {
  if (!db_) return writeError(res, 500, readFailureText(nullptr));
  const std::string ext(trackFileExtension(format));
  // The stretches of a KML file are named in the pages' language.
  PhaseNames names;
  if (format == TrackFormat::KML) {
    for (std::string_view phase : trackPhases()) {
      std::string key = "flight.phase." + std::string(phase);
      if (std::string text = translated(key, ""); !text.empty()) names.emplace(phase, std::move(text));
    }
  }

  if (req.has_param("id")) {
    const std::string id(aviation::text::trimSpace(req.get_param_value("id")));
    auto loaded = id.empty() ? Result<logbook::Entry>(fail("no flight id", ErrorKind::NotFound)) : db_->GetByID(id);
    if (!loaded) {
      if (loaded.error().Is(ErrorKind::NotFound)) return renderNotFound(res);
      log::error("track export: load failed", {{"error", loaded.error()}, {"flight_id", id}});
      return writeError(res, 500, readFailureText(db_.get()));
    }
    auto flight = std::make_shared<logbook::Entry>(std::move(*loaded));
    attachment(res, "vornalog-" + fileNamePart(flightTrackName(*flight)) + "." + ext);
    streamAnswer(res, trackContentType(format), [flight, format, names](std::string& out) -> Result<bool> {
      out += trackDocumentHead(format, flightTrackName(*flight));
      appendFlightTrack(out, format, *flight, flightTrack(*flight), names);
      out += trackDocumentTail(format);
      return false;
    });
    return;
  }

  logbook::FlightFilter filter;
  if (!exportView(req, res, filter)) return;
  auto pages = std::make_shared<FlightPages>(db_, filter, config_.ExportPageSize, false);
  if (auto started = pages->Start(); !started) {
    log::error("track export: list failed", {{"error", started.error()}});
    return writeError(res, 500, readFailureText(db_.get()));
  }
  attachment(res, "vornalog-flights." + ext);
  auto headSent = std::make_shared<bool>(false);
  const std::string title = "Vornalog - " + translated("nav.logbook", "Logbook");
  streamAnswer(res, trackContentType(format),
               [pages, headSent, format, db = db_, names = std::move(names), title](std::string& out) -> Result<bool> {
                 if (!*headSent) {
                   out += trackDocumentHead(format, title);
                   *headSent = true;
                 }
                 auto summary = pages->Next();
                 if (!summary) return fail(summary.error());
                 if (!*summary) {
                   out += trackDocumentTail(format);
                   return false;
                 }
                 // A summary carries no trail; one flight at a time is read whole.
                 auto flight = db->GetByID((*summary)->ID);
                 if (!flight) {
                   if (flight.error().Is(ErrorKind::NotFound)) return true;  // deleted meanwhile
                   return fail(flight.error());
                 }
                 appendFlightTrack(out, format, *flight, flightTrack(*flight), names);
                 return true;
               });
}

}  // namespace vorna::web
