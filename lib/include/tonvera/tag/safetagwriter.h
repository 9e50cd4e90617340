#ifndef TONVERA_TAG_SAFETAGWRITER_H
#define TONVERA_TAG_SAFETAGWRITER_H

#include <sys/stat.h>

#include <atomic>
#include <string>

#include <tonvera/file/audiodigest.h>

namespace TonveraFile {

// What a file holds, read from its first bytes, never from its name.
enum class Container {
  Unknown, Mp3, Flac, OggVorbis, OggOpus, Wav, Aiff, Mp4, WavPack, Ape,
  Rf64, Wave64, OtherOgg, Aac, Matroska, Asf
};

Container containerOf(const std::string& path);
const char* containerName(Container container);

// A file held open from its analysis to its tag write: analysed from this
// descriptor (FileOptions::descriptor), then checked and copied from it, so
// that a file put in its place meanwhile is never tagged with another's key,
// and an edit made to it meanwhile is seen.
class HeldFile {
public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens a regular file read-only (following a symbolic link, never
  // blocking) and notes how it stands; false when it cannot be, or is not a
  // regular file, and nothing is held (the analysis then says why in its
  // own words).
  bool open(const std::string& path);
  int descriptor() const { return fd; }
  // Its status when opened.
  const struct stat& status() const { return opened; }

private:
  int fd = -1;
  struct stat opened {};
};

struct TagWriteOptions {
  // The tagged file takes the current time instead of the original's
  // modification time.
  bool touch = false;
  // A key field that holds another key is written over; without it the
  // existing key is kept, as a user's library expects.
  bool overwrite = false;
  // A file whose permission bits do not let the caller write it (read-only,
  // or another's) is replaced all the same.
  bool force = false;
  // Everything is checked that can be without writing (the container, a
  // video, the tags, the key there, permissions); nothing is written, and
  // the result says what would have been done.
  bool dryRun = false;
  // Set from outside (an interrupt): the write is abandoned, the original
  // left as it was.
  const std::atomic<bool>* stop = nullptr;
  // The audio the key was found in, as analyseFile decoded it without damage
  // (FileResult::digest of a file analysed without a warning). Given, the
  // tagged copy alone is decoded and must match it; without it the original
  // is decoded again for the comparison.
  const AudioDigest* audio = nullptr;
  // The file as it was opened for the analysis: what is read, checked and
  // copied, and what must not have changed. Without it the path is opened
  // here, and must not change from then on.
  const HeldFile* held = nullptr;
};

enum class TagAction {
  Written,      // the key is in the file now (with dryRun: would be)
  AlreadyThere, // its key field held just this key: the file untouched
  KeptExisting, // its key field holds another key, kept (no overwrite)
  Refused       // not tagged: problem says why
};

struct TagWriteResult {
  TagAction action = TagAction::Refused;
  // Refused: why, in plain words ("cannot tag: ...").
  std::string problem;
  // KeptExisting: the key the file holds (several values joined by "/").
  std::string existing;
};

// Writes the key, in its short form ("Am", "C", "Bbm"), into the file's own
// key field: ID3v2 TKEY for MP3, WAV and AIFF, INITIALKEY for FLAC, Ogg
// Vorbis, Opus (their comments), WavPack and Monkey's Audio (their APE tags),
// the iTunes-style freeform "initialkey" atom for MP4 and M4A; the format is
// chosen by the file's content. Video files and containers without a key
// field are refused with a message.
//
// The original is never written to. The tagged file is made beside it (same
// directory, so the same file system) under the name ".NAME.tonvera-XXXXXX",
// flushed to disk, checked (it decodes to the same audio, damaged if and only
// if the original was, every other tag reads back the same and the key field
// holds the key), given the original's extended attributes, permission bits,
// ownership (where allowed) and times, and only then renamed over the
// original, once the original is seen unchanged since it was opened; a
// symbolic link is followed, and the file it names is replaced. Any failure
// or a stop request removes the temporary file and leaves the original
// untouched. Vorbis comments (FLAC, Ogg Vorbis, Opus) and the ID3v2.3 and
// 2.4 tags of MP3s are edited entry by entry, every other entry and frame
// kept byte for byte. Containers whose tags cannot be written safely (RF64,
// Wave64, others) are refused, as is an MP3 whose ID3v2.2 tag could not be
// carried over whole; an MP3 with only an ID3v1 tag gets an ID3v2 tag
// holding a copy of its fields beside the ID3v1 tag. A file whose key
// field already holds just this key is left alone (unless touch asks for a
// new time), and one holding another key too (unless overwrite). A file
// the caller may not write by its permission bits is refused (unless
// force): the rule is the bits', for root too, so a read-only mark is
// honoured and another user's file is not quietly made the caller's.
TagWriteResult writeKeyTagSafely(const std::string& path, const std::string& shortKey, const TagWriteOptions& options);

} // namespace TonveraFile

#endif
