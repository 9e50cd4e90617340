#ifndef TONVERA_TAG_CONTAINERHANDLERS_H
#define TONVERA_TAG_CONTAINERHANDLERS_H

// Everything the tag writer knows of one container, in one entry of one
// table: how it is recognised, its name, whether its key field may be
// written, how, and how its other tags are read for the check.

#include <tonvera/tag/safetagwriter.h>

#include <cstddef>
#include <string>
#include <vector>

namespace TonveraFile {

// A file's first bytes, and the first 4 bytes of its first MPEG frame
// (at the start, or after an ID3v2 tag) when it has any.
struct FileHead {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  unsigned char frame[4] = {};
  bool hasFrame = false;
};

// A file's tags as the check sees them, read in one go.
struct TagState {
  bool readable = false;
  // Every tag a reader sees, the key field left out, as one comparable text.
  std::string others;
  // The key field's values, in order.
  std::vector<std::string> key;
  // Whether the tag holding the key field is compared frame by frame. Not
  // when the write creates it (an MP3 with only ID3v1, a WAV with only an
  // INFO chunk): it then holds copies of fields already compared through
  // the property map.
  bool frames = true;
  // Why this file's key field must not be written, in plain words.
  std::string refusal;
};

enum class Refusal {
  None,       // the key field is written
  Unsafe,     // the container's tags cannot be written safely
  NoKeyField  // the container has no key field (or is not known)
};

struct ContainerHandler {
  Container container;
  const char* name;
  // Whether a file's first bytes are this container's; nullptr: never
  // recognised (Unknown). Tried in table order, the first match wins.
  bool (*recognise)(const FileHead& head);
  Refusal refusal;
  // Whether it may carry a video stream (cover pictures aside), which is
  // refused: only then is the file opened by the decoder before the copy.
  bool video;
  // Reads the tags; for a tagged copy, before is the original's state.
  // nullptr when refused.
  TagState (*read)(const std::string& path, const TagState* before);
  // Puts the key into the file's key field and saves it; returns what went
  // wrong (WRITE_FAILED when the library only says it could not save).
  std::string (*write)(const std::string& path, const std::string& key);
};

extern const char* const WRITE_FAILED;

const ContainerHandler& handlerOf(Container container);
// The handler of what the first bytes show; Unknown's when none matches.
const ContainerHandler& recogniseHandler(const FileHead& head);

} // namespace TonveraFile

#endif
