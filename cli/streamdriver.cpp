#include "streamdriver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include <tonvera/keyanalysis.h>
#include <tonvera/tonvera.h>

#include "resultreport.h"

namespace TonveraCli {

namespace {

constexpr std::int32_t SMALLEST_FRAME_RATE = 8000;
constexpr std::int32_t LARGEST_FRAME_RATE = 48000;
constexpr std::int32_t SHORTEST_SEGMENT_SECONDS = 3;
constexpr std::int32_t LONGEST_SEGMENT_SECONDS = 60;
constexpr std::size_t MOST_SEGMENTS = 32;
constexpr std::size_t CHUNK_SAMPLES = 16384;

} // namespace

int runStreamDriver(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                    std::ostream& err) {
  if (argc != 3) return EXIT_REJECTED;
  const std::int32_t frameRate = std::atoi(argv[1]);
  const std::int32_t segmentLength = std::atoi(argv[2]);
  if (frameRate < SMALLEST_FRAME_RATE || frameRate > LARGEST_FRAME_RATE) return EXIT_REJECTED;
  if (segmentLength < SHORTEST_SEGMENT_SECONDS * frameRate) return EXIT_REJECTED;
  if (segmentLength > LONGEST_SEGMENT_SECONDS * frameRate) return EXIT_REJECTED;

  try {
    // Every segment on its own and the whole stream across the segments'
    // boundaries, the way the analysis layer does it for any caller.
    Tonvera::Tonvera facade;
    Tonvera::KeyAnalysisOptions options;
    options.method = Tonvera::KeyMethod::Classic;
    options.segmentFrames = static_cast<std::uint64_t>(segmentLength);
    Tonvera::KeyAnalysis analysis(facade, static_cast<std::uint32_t>(frameRate), 1, options);
    const std::size_t samplesPerSegment = static_cast<std::size_t>(segmentLength);
    // A segment is read, tested and handed on a chunk at a time, while the
    // chunk is still in the cache. A stream rejected part way through never
    // gets a report, so what was handed on before does not matter.
    std::vector<float> chunk(std::min(samplesPerSegment, CHUNK_SAMPLES));
    std::size_t segments = 0;

    for (;;) {
      std::size_t have = 0;
      while (have < samplesPerSegment) {
        const std::size_t want = std::min(chunk.size(), samplesPerSegment - have);
        const std::streamsize wantBytes = static_cast<std::streamsize>(want * sizeof(float));
        in.read(reinterpret_cast<char*>(chunk.data()), wantBytes);
        const std::streamsize got = in.gcount();
        // A failing read is an unusable stream, wherever it happens: what was
        // read before it must not be reported as the whole stream.
        if (in.bad()) return EXIT_REJECTED;
        if (got != wantBytes) {
          if (have > 0 || got > 0) return EXIT_REJECTED;
          if (segments == 0) return EXIT_REJECTED;
          break;
        }
        // After the last segment the limit allows, any byte is too many:
        // either a further segment or a stray tail.
        if (segments == MOST_SEGMENTS) return EXIT_REJECTED;
        // Any infinity or NaN rejects the stream.
        if (!analysis.addFiniteSamples(chunk.data(), want)) return EXIT_REJECTED;
        have += want;
      }
      if (have < samplesPerSegment) break;
      ++segments;
    }

    writeResultReport(out, analysis.finish());
    // A report that never arrived is not a success.
    out.flush();
    if (!out) {
      err << "Cannot write to standard output";
      return EXIT_EXCEPTION;
    }
    return EXIT_REPORTED;
  } catch (const std::exception& e) {
    err << e.what();
    return EXIT_EXCEPTION;
  }
}

} // namespace TonveraCli
