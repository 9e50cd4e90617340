/*
 * Turns one path into a FileResult. unreadable() refuses the path using filesystem checks before
 * libsndfile opens anything. analyseFile then decodes BLOCK_FRAMES frames at a time into a
 * Tonvera::KeyAnalysis and returns its finished result. Refusals, decoder errors, non-finite
 * samples, truncation, short or silent audio, and exceptions thrown during analysis all come back
 * as a failure() that carries only an error string. The decoder handle is closed by CloseFile on
 * every return.
 */
#include "fileanalysis.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <vector>


namespace TonveraFile {

namespace {

constexpr std::uint32_t SMALLEST_RATE = 8000;
constexpr std::uint32_t SHORTEST_SECONDS = 3;
// Frames decoded at a time: with at most MOST_CHANNELS channels, the block
// stays under 16 MB of floats whatever the header says.
constexpr std::uint64_t BLOCK_FRAMES = 16384;
constexpr std::uint32_t MOST_CHANNELS = 256;

// Lets the unique_ptr call sf_close on every way out of analyseFile, including the early failures
// and the catch branches.
struct CloseFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

FileResult failure(const std::string& message) {
  FileResult result;
  result.error = message;
  return result;
}

// Whole seconds as M:SS, or H:MM:SS from one hour up: 3725 s gives "1:02:05" and 65 s gives
// "1:05". A rate of 0 prints "0:00" instead of dividing by zero.
std::string clock(std::uint64_t frames, std::uint32_t rate) {
  const std::uint64_t seconds = rate ? frames / rate : 0;
  std::ostringstream out;
  if (seconds >= 3600) out << seconds / 3600 << ":" << (seconds / 60 % 60 < 10 ? "0" : "");
  out << seconds / 60 % 60 << ":" << (seconds % 60 < 10 ? "0" : "") << seconds % 60;
  return out.str();
}

// Why a path cannot be read as audio before any decoder sees it; empty when
// it can be tried.
std::string unreadable(const std::string& path, const FileOptions& options) {
  // Standard input has no path to stat, so it goes straight to the decoder.
  if (path == "-") return "";
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "cannot read: no such file";
    if (errno == EACCES) return "cannot read: permission denied";
    return std::string("cannot read: ") + std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "is a directory, not an audio file";
  if (!S_ISREG(status.st_mode) && !options.special)
    return "not a regular file (a FIFO, socket or device); --special reads it anyway";
  if (::access(path.c_str(), R_OK) != 0) return "cannot read: permission denied";
  // Size checks apply only to regular files; a FIFO or device that --special lets through is not
  // judged by its st_size.
  if (S_ISREG(status.st_mode) && status.st_size == 0) return "empty file";
  // Raw input is float32, so a 10-byte file cannot hold whole samples and is refused before
  // decoding.
  if (options.rawRate != 0 && S_ISREG(status.st_mode) && status.st_size % 4 != 0)
    return "not a whole number of 4-byte samples";
  return "";
}

} // namespace

FileResult analyseFile(Tonvera::Tonvera& facade, const std::string& path, const FileOptions& options) {
  const std::string refused = unreadable(path, options);
  if (!refused.empty()) return failure(refused);
  SF_INFO info{};
  // Headerless data gives libsndfile nothing to read the rate, channels and format from, so they
  // are filled in before sf_open; otherwise info stays zeroed for sf_open to fill.
  if (options.rawRate != 0) {
    info.samplerate = static_cast<int>(options.rawRate);
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_FLOAT;
  }
  const std::unique_ptr<SNDFILE, CloseFile> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // With a null handle, sf_error reports why the failed open failed.
    const int error = sf_error(nullptr);
    if (error == SF_ERR_UNRECOGNISED_FORMAT) return failure("not an audio file (or not a format this tool reads)");
    if (error == SF_ERR_MALFORMED_FILE || error == SF_ERR_UNSUPPORTED_ENCODING)
      return failure("damaged or unsupported audio file");
    return failure(std::string("cannot decode: ") + sf_strerror(nullptr));
  }
  if (info.samplerate < static_cast<int>(SMALLEST_RATE)) {
    std::ostringstream message;
    message << "frame rate " << info.samplerate << " Hz is below " << SMALLEST_RATE << " Hz";
    return failure(message.str());
  }
  // This bound also keeps the block buffer below 16384 × 256 floats and makes the unsigned casts
  // below exact.
  if (info.channels <= 0 || info.channels > static_cast<int>(MOST_CHANNELS))
    return failure("too many channels (" + std::to_string(info.channels) + ")");
  const std::uint32_t rate = static_cast<std::uint32_t>(info.samplerate);
  const std::uint32_t channels = static_cast<std::uint32_t>(info.channels);
  // For example, 30 s at 44100 Hz gives 1,323,000 frames per segment.
  const std::uint64_t segmentFrames = static_cast<std::uint64_t>(options.segmentSeconds) * rate;

  FileResult analysed;
  std::uint64_t frames = 0;
  try {
    Tonvera::KeyAnalysisOptions analysisOptions;
    analysisOptions.method = options.method;
    analysisOptions.segmentFrames = segmentFrames;
    analysisOptions.shortestLastSegmentFrames = static_cast<std::uint64_t>(SHORTEST_SECONDS) * rate;
    Tonvera::KeyAnalysis analysis(facade, rate, channels, analysisOptions);
    std::vector<float> buffer(static_cast<std::size_t>(BLOCK_FRAMES) * channels);
    for (;;) {
      // The stop flag is polled once per block, so an interrupt takes effect within 16384 frames.
      if (options.stop && options.stop->load()) return failure("interrupted");
      const sf_count_t got = sf_readf_float(file.get(), buffer.data(), static_cast<sf_count_t>(BLOCK_FRAMES));
      if (got <= 0) break;
      // frames has not yet counted this block, so the reported time is where the block starts, not
      // the exact bad sample.
      if (!analysis.addFiniteSamples(buffer.data(), static_cast<std::size_t>(got) * channels))
        return failure("holds infinite or NaN samples at " + clock(frames, rate));
      frames += static_cast<std::uint64_t>(got);
    }
    // A decoder that stops early without an error has met damage: the file
    // promised more frames than it gave.
    const bool known = info.frames > 0 && info.frames < SF_COUNT_MAX && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW;
    // A frame count of 0 or SF_COUNT_MAX, or raw input, gives no promised length, so only a
    // decoder error can mark those as damaged.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR || (known && frames < static_cast<std::uint64_t>(info.frames)))
      return failure("damaged or truncated at " + clock(frames, rate) +
                     (known ? " of " + clock(static_cast<std::uint64_t>(info.frames), rate) : std::string()));
    // At 8000 Hz, for example, this needs at least 24000 frames.
    if (frames < static_cast<std::uint64_t>(SHORTEST_SECONDS) * rate) return failure("shorter than 3 seconds");
    analysed.result = analysis.finish();
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  // Silence can only be judged once the whole stream has been analysed.
  if (analysed.result.whole.key == Tonvera::KEY_SILENCE) return failure("no key: the audio is silent");
  return analysed;
}

} // namespace TonveraFile
