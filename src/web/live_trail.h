#pragma once
// The live trail as JSON text. Every open page polls the live object about once a second while the
// trail only grows by a point every few seconds, so the text of the points already written is kept
// and only new points are formatted; a trail that is not a continuation starts the text afresh.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorna::web {

class TrailJSON {
 public:
  // "[[lat,lon],...]" for `trail`, numbers written as the JSON encoder writes them.
  std::string Render(const std::vector<std::pair<double, double>>& trail);

 private:
  std::mutex mu_;
  std::vector<std::pair<double, double>> points_;  // the points `text_` holds
  std::string text_;                               // their array without the closing bracket
};

}  // namespace vorna::web
