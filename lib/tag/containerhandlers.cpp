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

#include <cstring>
#include <iterator>
#include <memory>

namespace TonveraFile {

const char* const WRITE_FAILED = "cannot save the tag";

namespace {

// The iTunes-style freeform key atom.
const char* const KEY_ATOM = "----:com.apple.iTunes:initialkey";
const char* const ID3V22_REFUSED = "its ID3v2.2 tag cannot be rewritten without losing frames; not tagged";

bool at(const FileHead& head, std::size_t offset, const char* text) {
  const std::size_t n = std::strlen(text);
  return offset + n <= head.size && std::memcmp(head.bytes + offset, text, n) == 0;
}

// An MPEG audio frame's sync; layer bits 0 mean ADTS (AAC) rather than MP3.
bool mpegFrame(const FileHead& head, bool aac) {
  return head.hasFrame && head.frame[0] == 0xff && (head.frame[1] & 0xe0) == 0xe0 &&
         ((head.frame[1] & 0x06) == 0) == aac;
}

std::string bytes(const TagLib::ByteVector& data) { return std::string(data.data(), data.size()); }

// --- Reading: one comparable text of everything but the key field --------

void addProperties(std::string& out, const TagLib::PropertyMap& map) {
  for (const auto& entry : map) {
    if (entry.first == "INITIALKEY") continue;
    out += entry.first.to8Bit(true) + "=";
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
  for (TagLib::FLAC::Picture* picture : comment->pictureList()) out += "picture " + bytes(picture->render()) + "\n";
}

std::vector<std::string> texts(const TagLib::StringList& list) {
  std::vector<std::string> out;
  for (const TagLib::String& value : list) out.push_back(value.to8Bit(true));
  return out;
}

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
  state.frames = before ? before->frames : hasV2;
  if (hasV2 && file.ID3v2Tag()->header()->majorVersion() < 3) state.refusal = ID3V22_REFUSED;
  addProperties(state.others, file.properties());
  if (hasV2) {
    if (state.frames) addFrames(state.others, file.ID3v2Tag());
    state.key = tkeyOf(file.ID3v2Tag());
  }
  if (file.hasID3v1Tag()) state.others += "id3v1 " + bytes(file.ID3v1Tag()->render()) + "\n";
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
  state.key = xiphKeyOf(file.xiphComment(false));
  return state;
}

template <typename F> TagState readOgg(const std::string& path, const TagState*) {
  F file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  addXiph(state.others, file.tag());
  state.key = xiphKeyOf(file.tag());
  return state;
}

TagState readWav(const std::string& path, const TagState* before) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) return TagState();
  TagState state = readable();
  const bool hasV2 = file.hasID3v2Tag();
  state.frames = before ? before->frames : hasV2;
  addProperties(state.others, file.properties());
  if (hasV2) {
    if (state.frames) addFrames(state.others, file.ID3v2Tag());
    state.key = tkeyOf(file.ID3v2Tag());
  }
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
      state.key = texts(item.second.toStringList());
      continue;
    }
    state.others += "atom " + item.first.to8Bit(true) + "=";
    for (const TagLib::String& value : item.second.toStringList()) state.others += value.to8Bit(true) + "\x1f";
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
  tag->removeFrames("TKEY");
  auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>("TKEY", TagLib::String::Latin1);
  frame->setText(TagLib::String(key));
  tag->addFrame(frame.release()); // the tag owns its frames
}

// A tag that existed keeps its version 2.3; anything else is written as 2.4.
TagLib::ID3v2::Version versionOf(TagLib::ID3v2::Tag* tag, bool existed) {
  return existed && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

// Opens a file of type F, lets set() put the key into its tag and saves it.
template <typename F, typename Set> std::string tagWith(const std::string& path, Set set) {
  F file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  set(file);
  return file.save() ? "" : WRITE_FAILED;
}

std::string writeMp3(const std::string& path, const std::string& key) {
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  const bool hadV2 = file.hasID3v2Tag();
  if (hadV2 && file.ID3v2Tag()->header()->majorVersion() < 3) return ID3V22_REFUSED;
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  // An ID3v1-only file: its fields are copied into the new ID3v2 tag, so
  // that readers which prefer ID3v2 still see its title and artist.
  if (!hadV2 && file.hasID3v1Tag()) TagLib::Tag::duplicate(file.ID3v1Tag(), tag, false);
  const TagLib::ID3v2::Version version = versionOf(tag, hadV2);
  setTkey(tag, key);
  return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate)
             ? ""
             : WRITE_FAILED;
}

std::string writeFlac(const std::string& path, const std::string& key) {
  return tagWith<TagLib::FLAC::File>(path, [&](auto& f) { f.xiphComment(true)->addField("INITIALKEY", key, true); });
}

template <typename F> std::string writeOgg(const std::string& path, const std::string& key) {
  return tagWith<F>(path, [&](auto& f) { f.tag()->addField("INITIALKEY", key, true); });
}

std::string writeWav(const std::string& path, const std::string& key) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  const bool hadV2 = file.hasID3v2Tag();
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
  return tagWith<TagLib::MP4::File>(
      path, [&](auto& f) { f.tag()->setItem(KEY_ATOM, TagLib::MP4::Item(TagLib::StringList(TagLib::String(key)))); });
}

template <typename F> std::string writeApe(const std::string& path, const std::string& key) {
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

const ContainerHandler& handlerOf(Container container) {
  for (const ContainerHandler& handler : HANDLERS)
    if (handler.container == container) return handler;
  return HANDLERS[std::size(HANDLERS) - 1];
}

const ContainerHandler& recogniseHandler(const FileHead& head) {
  for (const ContainerHandler& handler : HANDLERS)
    if (handler.recognise && handler.recognise(head)) return handler;
  return HANDLERS[std::size(HANDLERS) - 1];
}

} // namespace TonveraFile
