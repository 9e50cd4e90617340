#include <tonvera/file/fileanalysis.h>

#include <tonvera/file/audiodecoder.h>


#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>


namespace TonveraFile {

namespace {

// Frames decoded at a time: with the decoder's limit of 256 channels, the block
// stays under 16 MB of floats whatever the header says.
constexpr std::uint64_t BLOCK_FRAMES = 16384;

FileResult failure(const std::string& message) {
  FileResult result;
  result.error = message;
  return result;
}

// Why a path cannot be read as audio before any decoder sees it; empty when
// it can be tried.
std::string unreadable(const std::string& path, const FileOptions& options) {
  if (path == "-" && options.descriptor < 0) return "";
  struct stat status{};
  if (options.descriptor >= 0 ? ::fstat(options.descriptor, &status) != 0 : ::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "cannot read: no such file";
    if (errno == EACCES) return "cannot read: permission denied";
    return std::string("cannot read: ") + std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "is a directory, not an audio file";
  if (!S_ISREG(status.st_mode) && !options.special)
    return "not a regular file (a FIFO, socket or device); --special reads it anyway";
  // An open descriptor was readable to be opened.
  if (options.descriptor < 0 && ::access(path.c_str(), R_OK) != 0) return "cannot read: permission denied";
  if (S_ISREG(status.st_mode) && status.st_size == 0) return "empty file";
  if (options.rawRate != 0 && S_ISREG(status.st_mode) && status.st_size % 4 != 0)
    return "not a whole number of 4-byte samples";
  return "";
}

} // namespace

FileResult analyseFile(Tonvera::Tonvera& facade, const std::string& path, const FileOptions& options) {
  if (!segmentSecondsAllowed(options.segmentSeconds))
    return failure(std::string("the segment length must be ") + SEGMENT_RANGE);
  const std::string refused = unreadable(path, options);
  if (!refused.empty()) return failure(refused);
  FileResult analysed;
  std::uint64_t frames = 0;
  try {
    AudioDecoder decoder(options.descriptor, path, options.rawRate, options.stop);
    const std::uint32_t rate = decoder.getFrameRate();
    const std::uint32_t channels = decoder.getChannels();
    const std::string rateRefused = rateProblem(rate);
    if (!rateRefused.empty()) return failure(rateRefused);
    Tonvera::KeyAnalysisOptions cut = analysisOptions(options.method, options.segmentSeconds, rate);
    if (options.windows) {
      // The picture's columns come from the same pass as the key.
      cut.windowFrames = std::clamp<std::uint64_t>(decoder.getExpectedFrames() / 100, cut.shortestLastSegmentFrames,
                                                   cut.segmentFrames);
    }
    Tonvera::KeyAnalysis analysis(facade, rate, channels, cut);
    analysed.digest = AudioDigest(rate, channels);
    std::vector<float> buffer(static_cast<std::size_t>(BLOCK_FRAMES) * channels);
    for (;;) {
      if (options.stop && options.stop->load()) return failure("interrupted");
      const std::size_t got = decoder.read(buffer.data(), BLOCK_FRAMES);
      if (got == 0) break;
      if (!analysis.addFiniteSamples(buffer.data(), got * channels))
        return failure("holds infinite or NaN samples at " + clockOf(frames, rate));
      analysed.digest.add(buffer.data(), got * channels);
      frames += got;
    }
    // Damage the decoder stepped over, or a stream that ends well before the
    // length its container promised: what decoded is analysed, and the
    // message says where it went wrong.
    const std::uint64_t expected = options.rawRate ? 0 : decoder.getExpectedFrames();
    // Encoders pad and trim a little at either end: a tenth of a second.
    const std::uint64_t slack = rate / 10;
    std::string damage;
    if (decoder.damagedAt() >= 0) {
      damage = "damaged at " + clockOf(static_cast<std::uint64_t>(decoder.damagedAt()), rate);
    } else if (expected > frames + slack || decoder.endedEarly()) {
      damage = "damaged or truncated at " + clockOf(frames, rate) + " of " + clockOf(std::max(expected, frames), rate);
    }
    if (frames < cut.shortestLastSegmentFrames)
      return failure(damage.empty() ? "shorter than 3 seconds" : damage);
    analysed.result = analysis.finish();
    if (!damage.empty()) analysed.warning = damage + "; the key is that of what decoded";
  } catch (const DecodeError& e) {
    return failure(e.what());
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  // No key (silence, sound without a tonal centre) is an answer, not a
  // failure: the result says so and why.
  return analysed;
}

} // namespace TonveraFile
