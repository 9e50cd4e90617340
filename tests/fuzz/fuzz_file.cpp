// The file tool's decoding and tag path: the input is a file's content (the
// first byte picks the method, whether to tag, through a held descriptor,
// and over an existing key). Whatever the bytes, the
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

namespace {

std::string bytesOf(const std::string& path) {
  std::string out;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, got);
    std::fclose(file);
  }
  return out;
}

} // namespace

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
  // 4: analysed and tagged through one held descriptor, as the tool does.
  TonveraFile::HeldFile held;
  if ((data[0] & 4) && held.open(path)) options.descriptor = held.descriptor();
  const TonveraFile::FileResult first = TonveraFile::analyseFile(facade, path, options);
  options.descriptor = -1;
  TonveraFile::containerOf(path);
  if (first.error.empty() && (data[0] & 2)) {
    // Checked against the analysed audio when it decoded whole, otherwise
    // against the original decoded again, so that the corpus reaches both.
    TonveraFile::TagWriteOptions tagOptions;
    if (first.warning.empty()) tagOptions.audio = &first.digest;
    if (data[0] & 4) tagOptions.held = &held;
    // 8: a key already there is written over.
    tagOptions.overwrite = (data[0] & 8) != 0;
    const std::string key = Tonvera::keyNotation(first.result.whole.key).shortForm;
    const std::string before = bytesOf(path);
    const TonveraFile::TagWriteResult done = TonveraFile::writeKeyTagSafely(path, key, tagOptions);
    if (done.action != TonveraFile::TagAction::Written) {
      // Refused, kept or already there: the file as it was.
      if (bytesOf(path) != before) std::abort();
      if ((done.action == TonveraFile::TagAction::Refused) == done.problem.empty()) std::abort();
    } else {
      const TonveraFile::FileResult again = TonveraFile::analyseFile(facade, path, options);
      // A tagged file decodes to the same audio, so it gets the same key;
      // tagging it again changes nothing.
      if (!again.error.empty() || again.result.whole.key != first.result.whole.key) std::abort();
      const std::string tagged = bytesOf(path);
      const TonveraFile::TagWriteResult twice = TonveraFile::writeKeyTagSafely(path, key, TonveraFile::TagWriteOptions());
      if (twice.action != TonveraFile::TagAction::AlreadyThere || bytesOf(path) != tagged) std::abort();
    }
  }
  std::remove(path.c_str());
  return 0;
}
