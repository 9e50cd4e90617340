#include <tonvera/file/frontendrules.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace TonveraFile {

const char* const SEGMENT_RANGE = "a number of seconds from 3 to 60";

std::uint64_t framesOf(double seconds, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(rate)));
}

bool segmentSecondsAllowed(double seconds) {
  return seconds >= SHORTEST_SEGMENT_SECONDS && seconds <= LONGEST_SEGMENT_SECONDS;
}

bool parseSegmentSeconds(const std::string& text, double& seconds) {
  // Digits with at most one decimal point, nothing else: no signs, spaces,
  // exponents or hexadecimal, which strtod would take.
  bool digit = false, point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.' && !point) point = true;
    else return false;
  }
  if (!digit) return false;
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  if (errno != 0 || !segmentSecondsAllowed(value)) return false;
  seconds = value;
  return true;
}

std::string rateProblem(std::uint32_t rate) {
  if (rate >= SMALLEST_RATE) return "";
  std::ostringstream message;
  message << "frame rate " << rate << " Hz is below " << SMALLEST_RATE << " Hz";
  return message.str();
}

Tonvera::KeyAnalysisOptions analysisOptions(Tonvera::KeyMethod method, double segmentSeconds, std::uint32_t rate) {
  Tonvera::KeyAnalysisOptions options;
  options.method = method;
  options.segmentFrames = framesOf(segmentSeconds, rate);
  options.shortestLastSegmentFrames = framesOf(SHORTEST_SECONDS, rate);
  // Every front end shows where the key changes (the classic method has no
  // regions to show).
  options.regions = true;
  return options;
}

} // namespace TonveraFile
