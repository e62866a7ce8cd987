/*
 * Keeps single flights as JSON files in a folder beside the logbook and reads them back.
 * keepPending makes the folder and writes a file, pendingFiles finds the files, and readPending
 * turns one into an entry, refusing one without an id just as keepPending does.
 */
#include "store/pending.h"

#include <algorithm>

#include "core/files.h"
#include "core/json_io.h"
#include "logbook/entry_json.h"

namespace vorna::store {
namespace fs = std::filesystem;

fs::path pendingFolder(const fs::path& db) {
  fs::path folder = db;
  // Appends to the file name itself, so "logbook.db" gives "logbook.db.pending"; operator/= would
  // make a path below the file.
  folder += ".pending";
  return folder;
}

Result<fs::path> keepPending(const fs::path& db, const logbook::Entry& e) {
  if (e.ID.empty()) return fail("a flight kept aside needs its id", ErrorKind::Invalid);
  const fs::path folder = pendingFolder(db);
  if (auto r = files::makeDirs(folder); !r) return fail(r.error());
  const fs::path file = folder / (e.ID + ".json");
  if (auto r = files::writeAtomic(file, json::toJSON(e), fs::perms(0600)); !r) return fail(r.error());
  return file;
}

std::vector<fs::path> pendingFiles(const fs::path& db) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(pendingFolder(db), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_regular_file(typeEc) && it->path().extension() == ".json") files.push_back(it->path());
  }
  // A directory is listed in no fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

Result<logbook::Entry> readPending(const fs::path& file) {
  auto text = files::readAll(file);
  if (!text) return fail(text.error());
  auto e = json::fromJSON<logbook::Entry>(*text);
  if (!e) return fail(e.error());
  if (e->ID.empty()) return fail("the kept flight has no id", ErrorKind::Invalid);
  return e;
}

}  // namespace vorna::store
