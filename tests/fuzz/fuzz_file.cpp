// The file tool's decoding and tag path: the input is a file's content (the
// first byte picks the method and whether to tag). Whatever the bytes, the
// analysis gives a result or a message, and a tag write leaves a file that
// decodes as before or is refused.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tonvera/keynotation.h>
#include <tonvera/tonvera.h>

#include <tonvera/file/fileanalysis.h>
#include <tonvera/tag/safetagwriter.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Tonvera::Tonvera facade;
  static const std::string dir = [] {
    char pattern[] = "/tmp/tonvera-fuzz-file-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  const std::string path = dir + "/input";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  TonveraFile::FileOptions options;
  options.segmentSeconds = 3;
  options.method = (data[0] & 1) ? Tonvera::KeyMethod::Classic : Tonvera::KeyMethod::Harmonic;
  const TonveraFile::FileResult first = TonveraFile::analyseFile(facade, path, options);
  TonveraFile::containerOf(path);
  if (first.error.empty() && (data[0] & 2)) {
    // Checked against the analysed audio when it decoded whole, otherwise
    // against the original decoded again, so that the corpus reaches both.
    TonveraFile::TagWriteOptions tagOptions;
    if (first.warning.empty()) tagOptions.audio = &first.digest;
    const std::string problem =
        TonveraFile::writeKeyTagSafely(path, Tonvera::keyNotation(first.result.whole.key).shortForm, tagOptions);
    const TonveraFile::FileResult again = TonveraFile::analyseFile(facade, path, options);
    // A tagged file decodes to the same audio, so it gets the same key.
    if (problem.empty() && (!again.error.empty() || again.result.whole.key != first.result.whole.key)) std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
