#ifndef TONVERA_FILE_FILEANALYSIS_H
#define TONVERA_FILE_FILEANALYSIS_H

#include <atomic>
#include <cstdint>
#include <string>

#include <tonvera/file/audiodigest.h>
#include <tonvera/file/frontendrules.h>
#include <tonvera/keyanalysis.h>
#include <tonvera/tonvera.h>

namespace TonveraFile {

struct FileOptions {
  // Decimals allowed; within the front-end rules' range.
  double segmentSeconds = DEFAULT_SEGMENT_SECONDS;
  // Nonzero: the files are headerless mono float32 at this rate, not decoded.
  std::uint32_t rawRate = 0;
  Tonvera::KeyMethod method = Tonvera::KeyMethod::Harmonic;
  // FIFOs, devices and other files that are not regular files are read only
  // when asked for ("-", standard input, always is).
  bool special = false;
  // Set from outside (an interrupt): the file is abandoned.
  const std::atomic<bool>* stop = nullptr;
  // Also estimate keys in windows fine enough for a picture (the result's
  // windows): about a hundredth of the file, 3 s to a segment long, from the
  // same pass as the key.
  bool windows = false;
  // Nonnegative: the file is read from this descriptor, open on path and
  // still the caller's, so that what is analysed is the very file that is
  // later checked and tagged, whatever happens to its name meanwhile.
  int descriptor = -1;
};

struct FileResult {
  std::string error; // empty when the file was analysed
  // A file analysed in part (damaged, truncated): what went wrong. The
  // result stands for what decoded, and the file still counts as failed.
  std::string warning;
  Tonvera::StreamKeyResult result;
  // The decoded audio the result stands for (its rate, channels and every
  // sample), so a tagged copy can be checked without decoding this file
  // again.
  AudioDigest digest;
};

// Decodes a file ("-": standard input) and hands its samples to the analysis
// layer: the whole file and every segment. Memory stays bounded whatever the
// header claims: samples are decoded a block at a time and buffers grow
// only with audio that arrives. Every failure is the file's one message in
// plain words (missing, unreadable, a directory, empty, not audio, damaged
// or truncated with the time where decoding stopped, infinite or NaN
// samples, out of memory). Rates, the shortest file and segments follow the
// front-end rules (frontendrules.h): a last segment shorter than a whole one
// gets a key of its own when it lasts 3 s or more, and otherwise only joins
// the whole-file key. The facade may be shared by several threads, each analysing its own
// files.
FileResult analyseFile(Tonvera::Tonvera& facade, const std::string& path, const FileOptions& options);

} // namespace TonveraFile

#endif
