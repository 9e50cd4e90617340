/*
 * Writes a StreamKeyResult as one compact JSON object, with the keys cast to int so that they
 * print as integers.
 */
#include "resultreport.h"

namespace TonveraCli {

void writeResultReport(std::ostream& out, const Tonvera::StreamKeyResult& result) {
  out << "{\"key\":" << static_cast<int>(result.whole.key) << ",\"segments\":[";
  // A comma goes before every element but the first, so an empty list prints as [].
  for (std::size_t i = 0; i < result.segments.size(); ++i) {
    if (i > 0) out << ",";
    out << static_cast<int>(result.segments[i].estimate.key);
  }
  out << "],\"scores\":[";
  for (std::size_t j = 0; j < result.whole.scores.size(); ++j) {
    if (j > 0) out << ",";
    out << result.whole.scores[j];
  }
  out << "]}";
}

} // namespace TonveraCli
