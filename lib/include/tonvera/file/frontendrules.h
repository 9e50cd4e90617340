#ifndef TONVERA_FILE_FRONTENDRULES_H
#define TONVERA_FILE_FRONTENDRULES_H

#include <cstdint>
#include <string>

#include <tonvera/keyanalysis.h>

namespace TonveraFile {

// The rules every front end (tonvera-file, the Python package, the Dask
// runner) applies, written once so that they cannot drift apart: the same
// file is refused with the same words, and the same segment length cuts the
// same segments, whichever front end reads it.

// Files decoded below this rate are refused: the harmonic method's
// analysis band needs it, and the classic one is measured only above it.
constexpr std::uint32_t SMALLEST_RATE = 8000;
// Headerless input (--raw) may claim up to this rate.
constexpr std::uint32_t LARGEST_RAW_RATE = 1000000;
// The most channels a stream may have: the decoder refuses more, and an
// array with more is taken to be the wrong way round.
constexpr std::uint32_t LARGEST_CHANNELS = 256;
// A file shorter than this is refused; a last segment shorter than this
// only joins the whole file's key.
constexpr double SHORTEST_SECONDS = 3.0;
// Segment lengths a user may ask for, in seconds (decimals allowed).
constexpr double SHORTEST_SEGMENT_SECONDS = 3.0;
constexpr double LONGEST_SEGMENT_SECONDS = 60.0;
constexpr double DEFAULT_SEGMENT_SECONDS = 30.0;

// What a segment length must be, to follow "needs " or "must be ":
// "a number of seconds from 3 to 60".
extern const char* const SEGMENT_RANGE;

// Frames in a span of seconds at a rate, to the nearest frame (halves away
// from zero): every front end turns seconds into frames here.
std::uint64_t framesOf(double seconds, std::uint32_t rate);

// Whether a segment length lies in the range (NaN does not).
bool segmentSecondsAllowed(double seconds);

// The segment length a text gives ("30", "7.5"): the whole text must be a
// decimal number in the range; false otherwise, seconds unchanged.
bool parseSegmentSeconds(const std::string& text, double& seconds);

// Empty when a decoded stream's rate may be analysed, otherwise the reason:
// "frame rate R Hz is below 8000 Hz".
std::string rateProblem(std::uint32_t rate);

// The analysis of a stream at a rate with a segment length in seconds:
// segments and the shortest last segment as the rules cut them, and key
// regions.
Tonvera::KeyAnalysisOptions analysisOptions(Tonvera::KeyMethod method, double segmentSeconds, std::uint32_t rate);

} // namespace TonveraFile

#endif
