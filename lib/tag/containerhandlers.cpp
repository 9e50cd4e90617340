/*
 * Tells an audio file's container from its first bytes and gives each container a reader and a
 * writer for its key field. A reader renders every tag entry but the key into one text,
 * state.others, and keeps the key's values apart in state.key, so two reads of a file can be
 * compared around a key change. A writer sets the key. FLAC comment blocks, Ogg comment packets
 * and ID3v2.3/2.4 tags at an MP3's start are edited in their raw bytes; other tags go through the
 * tag library's save. Writers return "" on success or a reason, and readers return a default
 * TagState on failure.
 */
#include "containerhandlers.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace TonveraFile {

// Returned by a writer when the raw rewrite or the tag library's save fails.
const char* const WRITE_FAILED = "cannot save the tag";

namespace {

// The iTunes-style freeform key atom.
const char* const KEY_ATOM = "----:com.apple.iTunes:initialkey";
// Given for an ID3v2 tag whose major version is below 3: readMp3 records it as the refusal, and
// writeMp3 returns it before changing anything.
const char* const ID3V22_REFUSED = "its ID3v2.2 tag cannot be rewritten without losing frames; not tagged";

// True when text's bytes, up to its first zero byte as strlen counts them, lie at offset in the
// head; a head too short for them never matches.
bool at(const FileHead& head, std::size_t offset, const char* text) {
  const std::size_t n = std::strlen(text);
  return offset + n <= head.size && std::memcmp(head.bytes + offset, text, n) == 0;
}

// An MPEG audio frame's sync; layer bits 0 mean ADTS (AAC) rather than MP3.
bool mpegFrame(const FileHead& head, bool aac) {
  // The first byte all ones and the top three bits of the second form the 11-bit frame sync; a
  // head without a frame matches neither kind.
  return head.hasFrame && head.frame[0] == 0xff && (head.frame[1] & 0xe0) == 0xe0 &&
         ((head.frame[1] & 0x06) == 0) == aac;
}

std::string bytes(const TagLib::ByteVector& data) { return std::string(data.data(), data.size()); }


// --- Raw metadata, kept byte for byte ------------------------------------
//
// The tag library parses Vorbis comments and ID3v2.3 tags into its own model
// and renders that model back: an empty comment value vanishes, and ID3v2.3
// dates, genres and volume frames are converted. The key field is therefore
// edited in the raw bytes, every other entry and frame left exactly as it
// was.

std::uint32_t le32(const unsigned char* p) {
  // Little-endian, the order in which Vorbis comment lengths are stored.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Big-endian, the order of ID3v2.3 frame sizes.
std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
// Seven bits from each byte, with the top bit ignored: bytes 00 00 02 01 give 2 * 128 + 1 = 257.
std::uint32_t syncsafe(const unsigned char* p) {
  return (p[0] & 0x7fu) << 21 | (p[1] & 0x7fu) << 14 | (p[2] & 0x7fu) << 7 | (p[3] & 0x7fu);
}
// Writes the low 32 bits of v, least significant byte first.
void putLe32(std::string& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// With safe, four 7-bit groups, the inverse of syncsafe (257 gives 00 00 02 01); otherwise the low
// 32 bits, big-endian.
void putBe32(std::string& out, std::size_t v, bool safe) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>(safe ? (v >> (7 * i)) & 0x7f : (v >> (8 * i)) & 0xff);
}

// A Vorbis comment: vendor, entries ("NAME=value", bytes as they are) and
// whatever followed them (the framing bit, padding).
struct Comment {
  std::string vendor;
  std::vector<std::string> entries;
  std::string rest;
};

// Parses from offset at, past any packet prefix: the vendor's length and bytes, the entry count,
// then each entry's length and bytes. Everything after the last entry goes to rest. Any length
// that runs past data fails the parse.
bool parseComment(const std::string& data, std::size_t at, Comment& out) {
  // Reads a little-endian 32-bit value at at and moves past it; fails when fewer than four bytes
  // are left.
  auto u = [&](std::uint32_t& v) {
    if (at + 4 > data.size()) return false;
    v = le32(reinterpret_cast<const unsigned char*>(data.data()) + at);
    at += 4;
    return true;
  };
  std::uint32_t length = 0, count = 0;
  // After a successful read at is within data, so data.size() - at cannot wrap.
  if (!u(length) || length > data.size() - at) return false;
  out.vendor = data.substr(at, length);
  at += length;
  if (!u(count)) return false;
  out.entries.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!u(length) || length > data.size() - at) return false;
    out.entries.push_back(data.substr(at, length));
    at += length;
  }
  // Kept whole so that rendering gives the trailing bytes back unchanged.
  out.rest = data.substr(at);
  return true;
}

// The inverse of parseComment: the lengths are recomputed and rest is appended as it was, so an
// unedited comment renders to its original bytes.
std::string renderComment(const Comment& comment) {
  std::string out;
  putLe32(out, comment.vendor.size());
  out += comment.vendor;
  putLe32(out, comment.entries.size());
  for (const std::string& entry : comment.entries) {
    putLe32(out, entry.size());
    out += entry;
  }
  return out + comment.rest;
}

// The name before the first '=' is compared case-insensitively, with toupper, against INITIALKEY.
// An entry without '=', or whose name has another length, is no key entry.
bool isKeyEntry(const std::string& entry) {
  const std::size_t equals = entry.find('=');
  if (equals != std::strlen("INITIALKEY")) return false;
  for (std::size_t i = 0; i < equals; ++i)
    if (std::toupper(static_cast<unsigned char>(entry[i])) != "INITIALKEY"[i]) return false;
  return true;
}

// The key takes the place of the first key entry there was, or comes last.
void setCommentKey(Comment& comment, const std::string& key) {
  // Example: entries A, INITIALKEY=x, B, initialkey=y become A, INITIALKEY=<key>, B. Every key
  // entry goes, and one takes the first one's place.
  std::vector<std::string> kept;
  std::size_t place = std::string::npos;
  for (const std::string& entry : comment.entries) {
    if (isKeyEntry(entry)) {
      if (place == std::string::npos) place = kept.size();
    } else {
      kept.push_back(entry);
    }
  }
  // place counts the kept entries before the first key entry, so it is still valid after the other
  // key entries are dropped.
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(place == std::string::npos ? kept.size() : place),
              "INITIALKEY=" + key);
  comment.entries = std::move(kept);
}

// Key values go to state.key in order; the vendor, every other entry and the trailing bytes go
// into the comparable text.
void addCommentState(TagState& state, const Comment& comment) {
  state.others += "vendor " + comment.vendor + "\n";
  for (const std::string& entry : comment.entries) {
    if (isKeyEntry(entry)) state.key.push_back(entry.substr(entry.find('=') + 1));
    else state.others += "entry " + entry + "\n";
  }
  state.others += "rest " + comment.rest + "\n";
}

// A file opened for the raw edits, closed on every path.
struct RawFile {
  // -1 when opening failed; each user of RawFile checks it before reading.
  int fd = -1;
  explicit RawFile(const std::string& path, bool write)
      : fd(::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC)) {}
  ~RawFile() {
    if (fd >= 0) ::close(fd);
  }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  // Reads exactly count bytes at at into out; an error or the end of the file before then gives
  // false.
  bool read(std::int64_t at, std::size_t count, std::string& out) const {
    out.assign(count, '\0');
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(at) + static_cast<off_t>(done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  // Writes every byte, looping over partial writes; gives false on an error or a write of nothing.
  bool write(std::int64_t at, const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at) + static_cast<off_t>(done));
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }
  // The file's length, or -1 when fstat fails.
  std::int64_t size() const {
    struct stat status{};
    return ::fstat(fd, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
  }
  // Replaces the first oldLength bytes with head, moving the rest of the
  // file along when their lengths differ.
  bool replaceHead(std::size_t oldLength, const std::string& head) const {
    const std::int64_t total = size();
    // A file shorter than the old head fails before anything is written.
    if (total < 0 || static_cast<std::int64_t>(oldLength) > total) return false;
    const std::int64_t from = static_cast<std::int64_t>(oldLength), to = static_cast<std::int64_t>(head.size());
    const std::int64_t rest = total - from;
    const std::int64_t piece = 1 << 20;
    std::string buffer;
    // Example: a 100-byte head replaced by 150 bytes moves the rest 50 bytes later, in 1 MiB
    // pieces copied from the end backwards, so no piece is overwritten before it is read. A
    // shorter head moves the rest earlier, front first. Equal lengths write the head alone.
    if (to > from) {
      for (std::int64_t left = rest; left > 0;) {
        const std::int64_t n = std::min(piece, left);
        left -= n;
        if (!read(from + left, static_cast<std::size_t>(n), buffer) || !write(to + left, buffer)) return false;
      }
    } else if (to < from) {
      for (std::int64_t done = 0; done < rest;) {
        const std::int64_t n = std::min(piece, rest - done);
        if (!read(from + done, static_cast<std::size_t>(n), buffer) || !write(to + done, buffer)) return false;
        done += n;
      }
      // The moved rest now ends at to + rest, and the stale bytes beyond it are cut off.
      if (::ftruncate(fd, static_cast<off_t>(to + rest)) != 0) return false;
    }
    // The head is written last, once the rest has been moved out of its way or into the room it
    // freed.
    return write(0, head);
  }
};

// A FLAC file's metadata blocks, each with its 4-byte header.
struct FlacBlock {
  // The block type with the last-block flag (0x80) masked off; in the FLAC format 4 is the Vorbis
  // comment and 1 is padding.
  unsigned type = 0;
  std::string content;
};

// Reads each metadata block's header and content from offset 4 up to the block with the last-block
// flag. end is set just past that block, where the audio begins. Fails without the fLaC marker or
// on any short read.
bool readFlacBlocks(const RawFile& file, std::vector<FlacBlock>& blocks, std::size_t& end) {
  std::string bytes;
  if (!file.read(0, 4, bytes) || bytes != "fLaC") return false;
  std::int64_t at = 4;
  for (;;) {
    std::string header;
    if (!file.read(at, 4, header)) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(header.data());
    // The 24-bit big-endian length in header bytes 1 to 3.
    const std::size_t length = static_cast<std::size_t>(h[1]) << 16 | static_cast<std::size_t>(h[2]) << 8 | h[3];
    FlacBlock block;
    block.type = h[0] & 0x7fu;
    if (!file.read(at + 4, length, block.content)) return false;
    blocks.push_back(std::move(block));
    at += 4 + static_cast<std::int64_t>(length);
    if (h[0] & 0x80) break;
  }
  end = static_cast<std::size_t>(at);
  return true;
}

// The first Vorbis comment block, or nullptr when there is none.
const FlacBlock* flacComment(const std::vector<FlacBlock>& blocks) {
  for (const FlacBlock& block : blocks)
    if (block.type == 4) return &block;
  return nullptr;
}

// The FLAC key field written in the raw comment block; "" when done, or
// nullptr when the file has no comment block to edit (the tag library then
// makes one).
const char* writeFlacRaw(const std::string& path, const std::string& key, bool& done) {
  // done is set only once the head has been replaced; every earlier return leaves it false.
  done = false;
  const RawFile file(path, true);
  if (file.fd < 0) return "cannot read its tags";
  std::vector<FlacBlock> blocks;
  std::size_t end = 0;
  if (!readFlacBlocks(file, blocks, end)) return "cannot read its tags";
  std::size_t index = blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].type == 4) {
      index = i;
      break;
    }
  // Returning nullptr lets writeFlac have the tag library add a comment block.
  if (index == blocks.size()) return nullptr;
  Comment comment;
  if (!parseComment(blocks[index].content, 0, comment)) return "its comment block is damaged";
  setCommentKey(comment, key);
  const std::string content = renderComment(comment);
  // A 24-bit length field cannot hold 2^24 bytes or more, so nothing is written.
  if (content.size() >= (1u << 24)) return "its comment block would be too large";
  // Padding takes up the difference where it can, so that the audio stays
  // where it is.
  const std::int64_t grows = static_cast<std::int64_t>(content.size()) - static_cast<std::int64_t>(blocks[index].content.size());
  blocks[index].content = content;
  // A block's length has 24 bits: padding that would outgrow them stays as
  // it is, and the file shrinks instead.
  for (FlacBlock& block : blocks) {
    // Example: the comment grows by 30 bytes and the first padding block has 8192. The padding
    // becomes 8162, the head keeps its length, and replaceHead moves nothing. A shrink lengthens
    // the padding instead.
    const std::int64_t padding = static_cast<std::int64_t>(block.content.size()) - grows;
    // Only the first padding block that fits takes the difference; when none does, the head and
    // the file change length.
    if (block.type == 1 && padding >= 0 && padding < (std::int64_t{1} << 24)) {
      block.content.assign(static_cast<std::size_t>(padding), '\0');
      break;
    }
  }
  std::string head = "fLaC";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::size_t length = blocks[i].content.size();
    // The last-block flag goes on the final block only, whichever block carried it before.
    head += static_cast<char>((i + 1 == blocks.size() ? 0x80u : 0u) | blocks[i].type);
    head += static_cast<char>((length >> 16) & 0xff);
    head += static_cast<char>((length >> 8) & 0xff);
    head += static_cast<char>(length & 0xff);
    head += blocks[i].content;
  }
  // end is the old head's length, so the audio after it moves only when the head's length changed.
  if (!file.replaceHead(end, head)) return WRITE_FAILED;
  done = true;
  return "";
}

// An ID3v2.3 or 2.4 tag at a file's start that can be edited frame by frame:
// no unsynchronisation, extended header or footer across the whole tag.
struct RawId3 {
  // The major version, 3 or 4.
  unsigned major = 0;
  std::string header;              // the 10 bytes
  std::vector<std::string> frames; // each with its header
  std::size_t size = 0;            // the whole tag, header included
};

bool readRawId3(const RawFile& file, RawId3& tag) {
  std::string header;
  if (!file.read(0, 10, header) || header.compare(0, 3, "ID3") != 0) return false;
  const auto* h = reinterpret_cast<const unsigned char*>(header.data());
  // A tag of another major version, or with any flag in mask 0xd0 set, is refused; the body's size
  // is syncsafe in header bytes 6 to 9.
  if ((h[3] != 3 && h[3] != 4) || (h[5] & 0xd0) != 0) return false;
  tag.major = h[3];
  tag.header = header;
  const std::size_t body = syncsafe(h + 6);
  std::string bytes;
  if (!file.read(10, body, bytes)) return false;
  // Frames run until fewer than 10 bytes are left or a zero byte starts the padding.
  for (std::size_t at = 0; at + 10 <= body && bytes[at] != '\0';) {
    const auto* f = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // Frame sizes are syncsafe in version 4 and plain big-endian in version 3.
    const std::size_t length = tag.major == 4 ? syncsafe(f + 4) : be32(f + 4);
    // One frame that would run past the body rejects the whole tag.
    if (length > body - at - 10) return false;
    tag.frames.push_back(bytes.substr(at, 10 + length));
    at += 10 + length;
  }
  tag.size = 10 + body;
  return true;
}

// The key frame written in the raw tag; nullptr when the tag is not one
// that can be (the tag library's way is taken then).
const char* writeId3Raw(const std::string& path, const std::string& key, bool& done) {
  done = false;
  // Only ASCII keys are written raw, because the frame built here declares its text Latin-1; any
  // other key is left to the tag library.
  if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return nullptr;
  const RawFile file(path, true);
  RawId3 tag;
  // A file that cannot be opened, or whose start holds no tag this code edits, is left to the tag
  // library.
  if (file.fd < 0 || !readRawId3(file, tag)) return nullptr;
  // A TKEY frame: the ID, a size (syncsafe in version 4), two zero flag bytes, encoding byte 0,
  // then the key.
  std::string frame = "TKEY";
  putBe32(frame, 1 + key.size(), tag.major == 4);
  frame += std::string("\0\0\0", 3) + key;
  std::string frames;
  bool placed = false;
  // Every TKEY frame is dropped and the new one takes the first one's place, or comes last; the
  // other frames are copied byte for byte.
  for (const std::string& f : tag.frames) {
    if (f.compare(0, 4, "TKEY") == 0) {
      if (!placed) frames += frame;
      placed = true;
    } else {
      frames += f;
    }
  }
  if (!placed) frames += frame;
  // Within the tag's padding the audio stays where it is.
  const std::size_t body = frames.size() <= tag.size - 10 ? tag.size - 10 : frames.size() + 1024;
  // The first six header bytes (marker, version, flags) are kept, and the size is rewritten
  // syncsafe.
  std::string head = tag.header.substr(0, 6);
  putBe32(head, body, true);
  head += frames + std::string(body - frames.size(), '\0');
  if (!file.replaceHead(tag.size, head)) return WRITE_FAILED;
  done = true;
  return "";
}

// Adds the raw bytes of every frame but TKEY, so a byte change that the tag library's rendering
// would hide still shows in the text. Tags that readRawId3 passes over add nothing.
void addRawId3(TagState& state, const std::string& path) {
  const RawFile file(path, false);
  RawId3 tag;
  if (file.fd < 0 || !readRawId3(file, tag)) return;
  state.others += "id3 version " + std::to_string(tag.major) + "\n";
  for (const std::string& frame : tag.frames)
    if (frame.compare(0, 4, "TKEY") != 0) state.others += "raw frame " + frame + "\n";
}

// --- Reading: one comparable text of everything but the key field --------

void addProperties(std::string& out, const TagLib::PropertyMap& map) {
  // The key's property is left out, so a changed key alone leaves the text as it was.
  for (const auto& entry : map) {
    if (entry.first == "INITIALKEY") continue;
    out += entry.first.to8Bit(true) + "=";
    // Values end in the byte 0x1f, which keeps the values a and b apart from the single value ab.
    for (const TagLib::String& value : entry.second) out += value.to8Bit(true) + "\x1f";
    out += "\n";
  }
  for (const TagLib::String& unsupported : map.unsupportedData())
    if (unsupported != KEY_ATOM) out += "?" + unsupported.to8Bit(true) + "\n";
}

void addFrames(std::string& out, TagLib::ID3v2::Tag* tag) {
  if (!tag) return;
  for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
    if (frame->frameID() == "TKEY") continue;
    // Each frame's ID and its rendered bytes, TKEY excepted.
    out += "frame " + bytes(frame->frameID()) + " " + bytes(frame->render()) + "\n";
  }
}

void addXiph(std::string& out, TagLib::Ogg::XiphComment* comment) {
  if (!comment) return;
  for (const auto& field : comment->fieldListMap()) {
    if (field.first == "INITIALKEY") continue;
    out += "field " + field.first.to8Bit(true) + "=";
    for (const TagLib::String& value : field.second) out += value.to8Bit(true) + "\x1f";
    out += "\n";
  }
  // Pictures stored inside the comment, rendered whole.
  for (TagLib::FLAC::Picture* picture : comment->pictureList()) out += "picture " + bytes(picture->render()) + "\n";
}

std::vector<std::string> texts(const TagLib::StringList& list) {
  std::vector<std::string> out;
  for (const TagLib::String& value : list) out.push_back(value.to8Bit(true));
  return out;
}

// The text of every TKEY frame in the tag's order; empty without a tag.
std::vector<std::string> tkeyOf(TagLib::ID3v2::Tag* tag) {
  std::vector<std::string> out;
  if (tag)
    for (TagLib::ID3v2::Frame* frame : tag->frameList("TKEY")) out.push_back(frame->toString().to8Bit(true));
  return out;
}

std::vector<std::string> xiphKeyOf(TagLib::Ogg::XiphComment* comment) {
  if (!comment) return {};
  const auto found = comment->fieldListMap().find("INITIALKEY");
  return found == comment->fieldListMap().end() ? std::vector<std::string>() : texts(found->second);
}

// A state marked readable; the default TagState that a reader returns on failure lacks the mark.
TagState readable() {
  TagState state;
  state.readable = true;
  return state;
}

TagState readMp3(const std::string& path, const TagState* before) {
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  const bool hasV2 = file.hasID3v2Tag();
  // A read given an earlier state keeps that state's choice of listing frames. A tag that writing
  // created, with fields copied from ID3v1, therefore adds no frames to the text.
  state.frames = before ? before->frames : hasV2;
  // Still read, but marked with the refusal that writeMp3 would give.
  if (hasV2 && file.ID3v2Tag()->header()->majorVersion() < 3) state.refusal = ID3V22_REFUSED;
  addProperties(state.others, file.properties());
  if (hasV2) {
    if (state.frames) addFrames(state.others, file.ID3v2Tag());
    state.key = tkeyOf(file.ID3v2Tag());
  }
  if (file.hasID3v1Tag()) state.others += "id3v1 " + bytes(file.ID3v1Tag()->render()) + "\n";
  if (state.frames) addRawId3(state, path);
  return state;
}

TagState readFlac(const std::string& path, const TagState*) {
  TagLib::FLAC::File file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  addProperties(state.others, file.properties());
  addXiph(state.others, file.xiphComment(false));
  for (TagLib::FLAC::Picture* picture : file.pictureList())
    state.others += "block picture " + bytes(picture->render()) + "\n";
  if (file.hasID3v2Tag()) addFrames(state.others, file.ID3v2Tag());
  // The raw block too: the library's reading leaves empty values out.
  const RawFile raw(path, false);
  std::vector<FlacBlock> blocks;
  std::size_t end = 0;
  if (raw.fd >= 0 && readFlacBlocks(raw, blocks, end)) {
    if (const FlacBlock* block = flacComment(blocks)) {
      Comment comment;
      // A comment block the raw parse rejects makes the whole file unreadable.
      if (!parseComment(block->content, 0, comment)) return TagState();
      // The raw entries supply the key here, so the library's key values are not used.
      addCommentState(state, comment);
      return state;
    }
  }
  // With no raw comment block, or no readable raw file, the key comes from the library's comment.
  state.key = xiphKeyOf(file.xiphComment(false));
  return state;
}

// How an Ogg codec's comment packet starts.
template <typename F> const std::string& commentPrefix();
template <> const std::string& commentPrefix<TagLib::Ogg::Vorbis::File>() {
  static const std::string prefix("\x03vorbis", 7);
  return prefix;
}
template <> const std::string& commentPrefix<TagLib::Ogg::Opus::File>() {
  static const std::string prefix("OpusTags", 8);
  return prefix;
}

template <typename F> bool oggComment(F& file, Comment& comment) {
  // In Vorbis and Opus streams packet 1, the second one, holds the comment header; it must start
  // with the codec's prefix.
  const std::string packet = bytes(file.packet(1));
  const std::string& prefix = commentPrefix<F>();
  return packet.compare(0, prefix.size(), prefix) == 0 && parseComment(packet, prefix.size(), comment);
}

template <typename F> TagState readOgg(const std::string& path, const TagState*) {
  F file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  addXiph(state.others, file.tag());
  // The raw packet too: the library's reading leaves empty values out.
  Comment comment;
  // A missing prefix or a damaged comment makes the file unreadable, as for FLAC.
  if (!oggComment(file, comment)) return TagState();
  addCommentState(state, comment);
  return state;
}

TagState readWav(const std::string& path, const TagState* before) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  const bool hasV2 = file.hasID3v2Tag();
  // As for MP3: a read given an earlier state keeps that state's choice of listing frames.
  state.frames = before ? before->frames : hasV2;
  addProperties(state.others, file.properties());
  if (hasV2) {
    if (state.frames) addFrames(state.others, file.ID3v2Tag());
    state.key = tkeyOf(file.ID3v2Tag());
  }
  // INFO chunk fields, by their IDs.
  if (file.hasInfoTag())
    for (const auto& field : file.InfoTag()->fieldListMap())
      state.others += "info " + bytes(field.first) + "=" + field.second.to8Bit(true) + "\n";
  return state;
}

TagState readAiff(const std::string& path, const TagState*) {
  TagLib::RIFF::AIFF::File file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  addProperties(state.others, file.properties());
  if (file.hasID3v2Tag()) {
    // AIFF's tag() is its ID3v2 tag; its frames are listed and its TKEY read only when the file
    // has one.
    addFrames(state.others, file.tag());
    state.key = tkeyOf(file.tag());
  }
  return state;
}

TagState readMp4(const std::string& path, const TagState*) {
  TagLib::MP4::File file(path.c_str(), false);
  if (!file.isValid() || !file.tag()) return TagState();
  TagState state = readable();
  // Numbers, flags and pairs through the property map (track, disc, tempo,
  // compilation); texts and pictures item by item.
  addProperties(state.others, file.properties());
  for (const auto& item : file.tag()->itemMap()) {
    if (item.first == KEY_ATOM) {
      // The key atom's strings give the key, and the atom is left out of the list.
      state.key = texts(item.second.toStringList());
      continue;
    }
    state.others += "atom " + item.first.to8Bit(true) + "=";
    for (const TagLib::String& value : item.second.toStringList()) state.others += value.to8Bit(true) + "\x1f";
    // Cover art goes in as raw bytes beside any strings.
    for (const TagLib::MP4::CoverArt& art : item.second.toCoverArtList()) state.others += bytes(art.data()) + "\x1f";
    state.others += "\n";
  }
  return state;
}

// WavPack and Monkey's Audio: the APE tag's items, rendered.
template <typename F> TagState readApe(const std::string& path, const TagState*) {
  F file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  if (file.hasAPETag())
    for (const auto& item : file.APETag()->itemListMap()) {
      // The INITIALKEY item gives the key; every other item is listed rendered whole.
      if (item.first == "INITIALKEY") {
        state.key = texts(item.second.values());
        continue;
      }
      state.others += "ape " + bytes(item.second.render()) + "\n";
    }
  return state;
}

// --- Writing the key field ------------------------------------------------

void setTkey(TagLib::ID3v2::Tag* tag, const std::string& key) {
  // Every TKEY frame goes first, so one Latin-1 frame remains.
  tag->removeFrames("TKEY");
  auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>("TKEY", TagLib::String::Latin1);
  frame->setText(TagLib::String(key));
  tag->addFrame(frame.release()); // the tag owns its frames
}

// A tag that existed keeps its version 2.3; anything else is written as 2.4.
TagLib::ID3v2::Version versionOf(TagLib::ID3v2::Tag* tag, bool existed) {
  // existed is tested first, so the tag's header is read only for a tag that existed. A 2.2 or 2.4
  // tag, or a new one, is written as 2.4.
  return existed && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

// Opens a file of type F, lets set() put the key into its tag and saves it.
template <typename F, typename Set> std::string tagWith(const std::string& path, Set set) {
  // Opened without reading audio properties; set() edits the tag and save() writes the whole file.
  F file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  set(file);
  return file.save() ? "" : WRITE_FAILED;
}

std::string writeMp3(const std::string& path, const std::string& key) {
  bool done = false;
  // A non-null result ends here, "" when the raw edit succeeded or its failure message; nullptr
  // falls through to the tag library.
  if (const char* problem = writeId3Raw(path, key, done)) return problem;
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  const bool hadV2 = file.hasID3v2Tag();
  // An ID3v2.2 tag is refused before anything is written.
  if (hadV2 && file.ID3v2Tag()->header()->majorVersion() < 3) return ID3V22_REFUSED;
  // Created when the file has none.
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  // An ID3v1-only file: its fields are copied into the new ID3v2 tag, so
  // that readers which prefer ID3v2 still see its title and artist.
  if (!hadV2 && file.hasID3v1Tag()) TagLib::Tag::duplicate(file.ID3v1Tag(), tag, false);
  const TagLib::ID3v2::Version version = versionOf(tag, hadV2);
  setTkey(tag, key);
  // Only the ID3v2 tag is saved. StripNone keeps any other tag, and DoNotDuplicate keeps the key
  // from being copied into the others.
  return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate)
             ? ""
             : WRITE_FAILED;
}

std::string writeFlac(const std::string& path, const std::string& key) {
  bool done = false;
  // As for MP3, "" or a failure ends here; nullptr, meaning no comment block, falls through.
  if (const char* problem = writeFlacRaw(path, key, done)) return problem;
  // No comment block yet: nothing of one to lose.
  return tagWith<TagLib::FLAC::File>(path, [&](auto& f) { f.xiphComment(true)->addField("INITIALKEY", key, true); });
}

template <typename F> std::string writeOgg(const std::string& path, const std::string& key) {
  F file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  Comment comment;
  // A comment packet that cannot be parsed is refused rather than replaced.
  if (!oggComment(file, comment)) return "its comment packet is damaged";
  setCommentKey(comment, key);
  // The codec's prefix, then the comment with only its key entries changed.
  const std::string packet = commentPrefix<F>() + renderComment(comment);
  file.setPacket(1, TagLib::ByteVector(packet.data(), static_cast<unsigned int>(packet.size())));
  // The packet as made here, not as the codec's own save would render it
  // again from the parsed comment.
  return file.TagLib::Ogg::File::save() ? "" : WRITE_FAILED;
}

std::string writeWav(const std::string& path, const std::string& key) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  const bool hadV2 = file.hasID3v2Tag();
  // The version is chosen before the tag is touched: 2.3 only for an existing 2.3 tag.
  const TagLib::ID3v2::Version version = versionOf(file.ID3v2Tag(), hadV2);
  // A new ID3v2 tag beside an INFO chunk carries its fields too, or readers
  // that prefer ID3v2 would stop seeing the title and artist.
  if (!hadV2 && file.hasInfoTag()) TagLib::Tag::duplicate(file.InfoTag(), file.ID3v2Tag(), false);
  setTkey(file.ID3v2Tag(), key);
  // Only the ID3 chunk is written: an INFO chunk stays as it is, where it is.
  return file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version) ? "" : WRITE_FAILED;
}

std::string writeAiff(const std::string& path, const std::string& key) {
  TagLib::RIFF::AIFF::File file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  const TagLib::ID3v2::Version version = versionOf(file.tag(), file.hasID3v2Tag());
  setTkey(file.tag(), key);
  return file.save(version) ? "" : WRITE_FAILED;
}

std::string writeMp4(const std::string& path, const std::string& key) {
  // The key atom is replaced whole by a single string.
  return tagWith<TagLib::MP4::File>(
      path, [&](auto& f) { f.tag()->setItem(KEY_ATOM, TagLib::MP4::Item(TagLib::StringList(TagLib::String(key)))); });
}

template <typename F> std::string writeApe(const std::string& path, const std::string& key) {
  // With replace set, addValue leaves a single INITIALKEY value.
  return tagWith<F>(path, [&](auto& f) { f.APETag(true)->addValue("INITIALKEY", key, true); });
}

// Tried in this order; Unknown last.
const ContainerHandler HANDLERS[] = {
    {Container::Flac, "FLAC", [](const FileHead& h) { return at(h, 0, "fLaC"); }, Refusal::None, false, readFlac, writeFlac},
    {Container::OggVorbis, "Ogg Vorbis",
     [](const FileHead& h) { return at(h, 0, "OggS") && at(h, 28, "\x01vorbis"); }, Refusal::None, true,
     readOgg<TagLib::Ogg::Vorbis::File>, writeOgg<TagLib::Ogg::Vorbis::File>},
    {Container::OggOpus, "Ogg Opus", [](const FileHead& h) { return at(h, 0, "OggS") && at(h, 28, "OpusHead"); },
     Refusal::None, true, readOgg<TagLib::Ogg::Opus::File>, writeOgg<TagLib::Ogg::Opus::File>},
    {Container::OtherOgg, "Ogg", [](const FileHead& h) { return at(h, 0, "OggS"); }, Refusal::NoKeyField, true, nullptr,
     nullptr},
    {Container::Wav, "WAV", [](const FileHead& h) { return at(h, 0, "RIFF") && at(h, 8, "WAVE"); }, Refusal::None, false,
     readWav, writeWav},
    // Decoded, but the tag library has no writer for them.
    {Container::Rf64, "RF64", [](const FileHead& h) { return at(h, 0, "RF64") || at(h, 0, "BW64"); },
     Refusal::Unsafe, false, nullptr, nullptr},
    {Container::Wave64, "Wave64", [](const FileHead& h) { return at(h, 0, "riff"); }, Refusal::Unsafe, false, nullptr,
     nullptr},
    {Container::Aiff, "AIFF",
     [](const FileHead& h) { return at(h, 0, "FORM") && (at(h, 8, "AIFF") || at(h, 8, "AIFC")); }, Refusal::None, false,
     readAiff, writeAiff},
    {Container::Mp4, "MP4", [](const FileHead& h) { return at(h, 4, "ftyp"); }, Refusal::None, true, readMp4, writeMp4},
    {Container::WavPack, "WavPack", [](const FileHead& h) { return at(h, 0, "wvpk"); }, Refusal::None, false,
     readApe<TagLib::WavPack::File>, writeApe<TagLib::WavPack::File>},
    {Container::Ape, "Monkey's Audio", [](const FileHead& h) { return at(h, 0, "MAC "); }, Refusal::None, false,
     readApe<TagLib::APE::File>, writeApe<TagLib::APE::File>},
    {Container::Matroska, "Matroska", [](const FileHead& h) { return at(h, 0, "\x1a\x45\xdf\xa3"); },
     Refusal::NoKeyField, true, nullptr, nullptr},
    {Container::Asf, "ASF", [](const FileHead& h) { return at(h, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"); },
     Refusal::NoKeyField, true, nullptr, nullptr},
    {Container::Aac, "AAC", [](const FileHead& h) { return mpegFrame(h, true); }, Refusal::NoKeyField, false, nullptr,
     nullptr},
    {Container::Mp3, "MP3", [](const FileHead& h) { return mpegFrame(h, false); }, Refusal::None, false, readMp3, writeMp3},
    {Container::Unknown, "unknown", nullptr, Refusal::NoKeyField, false, nullptr, nullptr},
};

} // namespace

// The entry for container, or the Unknown entry, last in the table, when none matches.
const ContainerHandler& handlerOf(Container container) {
  for (const ContainerHandler& handler : HANDLERS)
    if (handler.container == container) return handler;
  return HANDLERS[std::size(HANDLERS) - 1];
}

const ContainerHandler& recogniseHandler(const FileHead& head) {
  // The first entry whose test matches wins. Ogg Vorbis and Opus are therefore tried before any
  // other Ogg stream, and the Unknown entry, which has no test, is the fallback.
  for (const ContainerHandler& handler : HANDLERS)
    if (handler.recognise && handler.recognise(head)) return handler;
  return HANDLERS[std::size(HANDLERS) - 1];
}

} // namespace TonveraFile
