#ifndef TONVERA_FILE_FILEANALYSIS_H
#define TONVERA_FILE_FILEANALYSIS_H

#include <cstdint>
#include <string>

#include <tonvera/keyanalysis.h>
#include <tonvera/tonvera.h>

namespace TonveraFile {

struct FileOptions {
  std::uint32_t segmentSeconds = 30;
  // Nonzero: the files are headerless mono float32 at this rate, not decoded.
  std::uint32_t rawRate = 0;
  Tonvera::KeyMethod method = Tonvera::KeyMethod::Harmonic;
};

struct FileResult {
  std::string error; // empty when the file was analysed
  Tonvera::StreamKeyResult result;
};

// Decodes a file and hands its samples to the analysis layer: the whole file
// and every segment. A last segment shorter than a whole one gets a key of
// its own when it lasts 3 s or more, and otherwise only joins the whole-file
// key. The facade may be shared by several threads, each analysing its own
// files.
FileResult analyseFile(Tonvera::Tonvera& facade, const std::string& path, const FileOptions& options);

} // namespace TonveraFile

#endif
