#ifndef TONVERA_TAG_SAFETAGWRITER_H
#define TONVERA_TAG_SAFETAGWRITER_H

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

struct TagWriteOptions {
  // The tagged file takes the current time instead of the original's
  // modification time.
  bool touch = false;
  // Set from outside (an interrupt): the write is abandoned, the original
  // left as it was.
  const std::atomic<bool>* stop = nullptr;
  // The audio the key was found in, as analyseFile decoded it without damage
  // (FileResult::digest of a file analysed without a warning). Given, the
  // tagged copy alone is decoded and must match it; without it the original
  // is decoded again for the comparison.
  const AudioDigest* audio = nullptr;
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
// holds the key), given the original's permission bits, ownership (where
// allowed) and times, and only then renamed over the original; a
// symbolic link is followed, and the file it names is replaced. Any failure
// or a stop request removes the temporary file and leaves the original
// untouched. Containers whose tags cannot be written safely (RF64, Wave64,
// others) are refused, as is an MP3 whose ID3v2.2 tag could not be carried
// over whole; an MP3 with only an ID3v1 tag gets an ID3v2 tag holding a copy
// of its fields beside the ID3v1 tag. A file whose key field already holds
// just this key is left alone (unless touch asks for a new time).
//
// Returns an empty string, or what went wrong in plain words.
std::string writeKeyTagSafely(const std::string& path, const std::string& shortKey, const TagWriteOptions& options);

} // namespace TonveraFile

#endif
