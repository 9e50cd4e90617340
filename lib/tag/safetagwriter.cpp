#include <tonvera/tag/safetagwriter.h>

#include <tonvera/file/audiodecoder.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace TonveraFile {

namespace {

// The iTunes-style freeform key atom.
const char* const KEY_ATOM = "----:com.apple.iTunes:initialkey";

bool startsWith(const unsigned char* bytes, std::size_t size, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return at + n <= size && std::memcmp(bytes + at, text, n) == 0;
}

std::string systemError(const char* what, int error) {
  if (error == ENOSPC || error == EDQUOT) return std::string(what) + ": no space left on the device";
  if (error == EACCES || error == EPERM) return std::string(what) + ": permission denied";
  if (error == EROFS) return std::string(what) + ": read-only file system";
  if (error == EFBIG) return std::string(what) + ": file size limit reached";
  return std::string(what) + ": " + std::strerror(error);
}

// A file descriptor, closed on every path.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The temporary file, removed unless it has been renamed over the original.
struct Temporary {
  std::string path;
  bool kept = false;
  ~Temporary() {
    if (!path.empty() && !kept) ::unlink(path.c_str());
  }
};

bool stopped(const TagWriteOptions& options) { return options.stop && options.stop->load(); }

// Everything a reader sees of a file's tags, the key field left out, as one
// comparable text. An MP3 that had no ID3v2 tag gains one holding copies of
// its ID3v1 fields, and a WAV with only an INFO chunk one with copies of the
// chunk's fields: their frames are then left out (the fields themselves are
// compared through the property map).
std::string tagPicture(Container container, const std::string& path, bool id3v2Frames = true) {
  std::string out;
  auto addProperties = [&out](const TagLib::PropertyMap& map) {
    for (const auto& entry : map) {
      if (entry.first == "INITIALKEY") continue;
      out += entry.first.to8Bit(true) + "=";
      for (const TagLib::String& value : entry.second) out += value.to8Bit(true) + "\x1f";
      out += "\n";
    }
    for (const TagLib::String& unsupported : map.unsupportedData())
      if (unsupported != KEY_ATOM) out += "?" + unsupported.to8Bit(true) + "\n";
  };
  auto addFrames = [&out](TagLib::ID3v2::Tag* tag) {
    if (!tag) return;
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
      if (frame->frameID() == "TKEY") continue;
      const TagLib::ByteVector rendered = frame->render();
      out += "frame " + std::string(frame->frameID().data(), frame->frameID().size()) + " " +
             std::string(rendered.data(), rendered.size()) + "\n";
    }
  };
  auto addXiph = [&out](TagLib::Ogg::XiphComment* comment) {
    if (!comment) return;
    for (const auto& field : comment->fieldListMap()) {
      if (field.first == "INITIALKEY") continue;
      out += "field " + field.first.to8Bit(true) + "=";
      for (const TagLib::String& value : field.second) out += value.to8Bit(true) + "\x1f";
      out += "\n";
    }
    for (TagLib::FLAC::Picture* picture : comment->pictureList()) {
      const TagLib::ByteVector data = picture->render();
      out += "picture " + std::string(data.data(), data.size()) + "\n";
    }
  };
  // WavPack and Monkey's Audio: the APE tag's items, rendered.
  auto addApeItems = [&out](auto&& file) {
    if (!file.isValid()) return false;
    if (file.hasAPETag())
      for (const auto& item : file.APETag()->itemListMap()) {
        if (item.first == "INITIALKEY") continue;
        const TagLib::ByteVector data = item.second.render();
        out += "ape " + std::string(data.data(), data.size()) + "\n";
      }
    return true;
  };
  switch (container) {
  case Container::Mp3: {
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid()) return "\x01invalid";
    addProperties(file.properties());
    if (file.hasID3v2Tag() && id3v2Frames) addFrames(file.ID3v2Tag());
    if (file.hasID3v1Tag()) {
      const TagLib::ByteVector v1 = file.ID3v1Tag()->render();
      out += "id3v1 " + std::string(v1.data(), v1.size()) + "\n";
    }
    break;
  }
  case Container::Flac: {
    TagLib::FLAC::File file(path.c_str(), false);
    if (!file.isValid()) return "\x01invalid";
    addProperties(file.properties());
    addXiph(file.xiphComment(false));
    for (TagLib::FLAC::Picture* picture : file.pictureList()) {
      const TagLib::ByteVector data = picture->render();
      out += "block picture " + std::string(data.data(), data.size()) + "\n";
    }
    if (file.hasID3v2Tag()) addFrames(file.ID3v2Tag());
    break;
  }
  case Container::OggVorbis: {
    TagLib::Ogg::Vorbis::File file(path.c_str(), false);
    if (!file.isValid()) return "\x01invalid";
    addXiph(file.tag());
    break;
  }
  case Container::OggOpus: {
    TagLib::Ogg::Opus::File file(path.c_str(), false);
    if (!file.isValid()) return "\x01invalid";
    addXiph(file.tag());
    break;
  }
  case Container::Wav: {
    TagLib::RIFF::WAV::File file(path.c_str(), false);
    if (!file.isValid()) return "\x01invalid";
    addProperties(file.properties());
    if (file.hasID3v2Tag() && id3v2Frames) addFrames(file.ID3v2Tag());
    if (file.hasInfoTag())
      for (const auto& field : file.InfoTag()->fieldListMap())
        out += "info " + std::string(field.first.data(), field.first.size()) + "=" + field.second.to8Bit(true) + "\n";
    break;
  }
  case Container::Aiff: {
    TagLib::RIFF::AIFF::File file(path.c_str(), false);
    if (!file.isValid()) return "\x01invalid";
    addProperties(file.properties());
    if (file.hasID3v2Tag()) addFrames(file.tag());
    break;
  }
  case Container::Mp4: {
    TagLib::MP4::File file(path.c_str(), false);
    if (!file.isValid() || !file.tag()) return "\x01invalid";
    // Numbers, flags and pairs through the property map (track, disc,
    // tempo, compilation); texts and pictures item by item.
    addProperties(file.properties());
    for (const auto& item : file.tag()->itemMap()) {
      if (item.first == KEY_ATOM) continue;
      out += "atom " + item.first.to8Bit(true) + "=";
      for (const TagLib::String& value : item.second.toStringList()) out += value.to8Bit(true) + "\x1f";
      for (const TagLib::MP4::CoverArt& art : item.second.toCoverArtList())
        out += std::string(art.data().data(), art.data().size()) + "\x1f";
      out += "\n";
    }
    break;
  }
  case Container::WavPack:
    if (!addApeItems(TagLib::WavPack::File(path.c_str(), false))) return "\x01invalid";
    break;
  case Container::Ape:
    if (!addApeItems(TagLib::APE::File(path.c_str(), false))) return "\x01invalid";
    break;
  default:
    return "\x01unsupported";
  }
  return out;
}

void setTkey(TagLib::ID3v2::Tag* tag, const std::string& key) {
  tag->removeFrames("TKEY");
  auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>("TKEY", TagLib::String::Latin1);
  frame->setText(TagLib::String(key));
  tag->addFrame(frame.release()); // the tag owns its frames
}

TagLib::ID3v2::Version versionOf(TagLib::ID3v2::Tag* tag, bool existed) {
  return existed && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

// Opens a file of type F, lets set() put the key into its tag and saves it;
// returns what went wrong.
template <typename F, typename Set> std::string tagWith(const std::string& path, Set set) {
  F file(path.c_str(), false);
  if (!file.isValid()) return "cannot read its tags";
  set(file);
  return file.save() ? "" : "cannot save the tag";
}

// Tags the copy; returns what went wrong.
std::string tagCopy(Container container, const std::string& path, const std::string& key) {
  switch (container) {
  case Container::Mp3: {
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid()) return "cannot read its tags";
    const bool hadV2 = file.hasID3v2Tag();
    if (hadV2 && file.ID3v2Tag()->header()->majorVersion() < 3)
      return "its ID3v2.2 tag cannot be rewritten without losing frames; not tagged";
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    // An ID3v1-only file: its fields are copied into the new ID3v2 tag, so
    // that readers which prefer ID3v2 still see its title and artist.
    if (!hadV2 && file.hasID3v1Tag()) TagLib::Tag::duplicate(file.ID3v1Tag(), tag, false);
    const TagLib::ID3v2::Version version = versionOf(tag, hadV2);
    setTkey(tag, key);
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate)
               ? ""
               : "cannot save the tag";
  }
  case Container::Flac:
    return tagWith<TagLib::FLAC::File>(path, [&](auto& f) { f.xiphComment(true)->addField("INITIALKEY", key, true); });
  case Container::OggVorbis:
    return tagWith<TagLib::Ogg::Vorbis::File>(path, [&](auto& f) { f.tag()->addField("INITIALKEY", key, true); });
  case Container::OggOpus:
    return tagWith<TagLib::Ogg::Opus::File>(path, [&](auto& f) { f.tag()->addField("INITIALKEY", key, true); });
  case Container::Wav: {
    TagLib::RIFF::WAV::File file(path.c_str(), false);
    if (!file.isValid()) return "cannot read its tags";
    const bool hadV2 = file.hasID3v2Tag();
    const TagLib::ID3v2::Version version = versionOf(file.ID3v2Tag(), hadV2);
    // A new ID3v2 tag beside an INFO chunk carries its fields too, or
    // readers that prefer ID3v2 would stop seeing the title and artist.
    if (!hadV2 && file.hasInfoTag()) TagLib::Tag::duplicate(file.InfoTag(), file.ID3v2Tag(), false);
    setTkey(file.ID3v2Tag(), key);
    // Only the ID3 chunk is written: an INFO chunk stays as it is, where it is.
    return file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version)
               ? ""
               : "cannot save the tag";
  }
  case Container::Aiff: {
    TagLib::RIFF::AIFF::File file(path.c_str(), false);
    if (!file.isValid()) return "cannot read its tags";
    const bool hadV2 = file.hasID3v2Tag();
    const TagLib::ID3v2::Version version = versionOf(file.tag(), hadV2);
    setTkey(file.tag(), key);
    return file.save(version) ? "" : "cannot save the tag";
  }
  case Container::Mp4:
    return tagWith<TagLib::MP4::File>(path, [&](auto& f) {
      f.tag()->setItem(KEY_ATOM, TagLib::MP4::Item(TagLib::StringList(TagLib::String(key))));
    });
  case Container::WavPack:
    return tagWith<TagLib::WavPack::File>(path, [&](auto& f) { f.APETag(true)->addValue("INITIALKEY", key, true); });
  case Container::Ape:
    return tagWith<TagLib::APE::File>(path, [&](auto& f) { f.APETag(true)->addValue("INITIALKEY", key, true); });
  default:
    return "no key field in this format";
  }
}

// Whether two files decode to the same audio; empty when they do.
std::string sameAudio(const std::string& a, const std::string& b, const TagWriteOptions& options) {
  try {
    AudioDecoder da(a), db(b);
    if (da.getChannels() != db.getChannels() || da.getFrameRate() != db.getFrameRate())
      return "the tagged copy decodes to different audio";
    const std::size_t block = 16384;
    std::vector<float> xa(block * da.getChannels()), xb(xa.size());
    for (;;) {
      if (stopped(options)) return "interrupted";
      const std::size_t na = da.read(xa.data(), block);
      const std::size_t nb = db.read(xb.data(), block);
      if (na != nb || std::memcmp(xa.data(), xb.data(), na * da.getChannels() * sizeof(float)) != 0)
        return "the tagged copy decodes to different audio";
      if (na == 0) break;
    }
    if ((da.damagedAt() < 0) != (db.damagedAt() < 0)) return "the tagged copy decodes to different audio";
  } catch (const DecodeError&) {
    return "the tagged copy does not decode";
  }
  return "";
}

} // namespace

Container containerOf(const std::string& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return Container::Unknown;
  unsigned char head[64] = {};
  const ssize_t got = ::pread(file.fd, head, sizeof head, 0);
  if (got < 12) return Container::Unknown;
  const std::size_t n = static_cast<std::size_t>(got);
  if (startsWith(head, n, 0, "fLaC")) return Container::Flac;
  if (startsWith(head, n, 0, "OggS")) {
    if (startsWith(head, n, 28, "\x01vorbis")) return Container::OggVorbis;
    if (startsWith(head, n, 28, "OpusHead")) return Container::OggOpus;
    return Container::OtherOgg;
  }
  if (startsWith(head, n, 0, "RIFF") && startsWith(head, n, 8, "WAVE")) return Container::Wav;
  if (startsWith(head, n, 0, "RF64") || startsWith(head, n, 0, "BW64")) return Container::Rf64;
  if (startsWith(head, n, 0, "riff")) return Container::Wave64;
  if (startsWith(head, n, 0, "FORM") && (startsWith(head, n, 8, "AIFF") || startsWith(head, n, 8, "AIFC")))
    return Container::Aiff;
  if (startsWith(head, n, 4, "ftyp")) return Container::Mp4;
  if (startsWith(head, n, 0, "wvpk")) return Container::WavPack;
  if (startsWith(head, n, 0, "MAC ")) return Container::Ape;
  if (startsWith(head, n, 0, "\x1a\x45\xdf\xa3")) return Container::Matroska;
  if (startsWith(head, n, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11")) return Container::Asf;
  std::uint64_t at = 0;
  if (startsWith(head, n, 0, "ID3") && n >= 10) {
    // Skip the ID3v2 tag (syncsafe size) and look at what follows.
    at = 10 + ((head[6] & 0x7fu) << 21 | (head[7] & 0x7fu) << 14 | (head[8] & 0x7fu) << 7 | (head[9] & 0x7fu));
    if (head[5] & 0x10) at += 10; // footer
    unsigned char next[4] = {};
    if (::pread(file.fd, next, sizeof next, static_cast<off_t>(at)) != 4) return Container::Unknown;
    if (next[0] == 0xff && (next[1] & 0xe0) == 0xe0) return (next[1] & 0x06) == 0 ? Container::Aac : Container::Mp3;
    return Container::Unknown;
  }
  if (head[0] == 0xff && (head[1] & 0xe0) == 0xe0) return (head[1] & 0x06) == 0 ? Container::Aac : Container::Mp3;
  return Container::Unknown;
}

const char* containerName(Container container) {
  switch (container) {
  case Container::Mp3: return "MP3";
  case Container::Flac: return "FLAC";
  case Container::OggVorbis: return "Ogg Vorbis";
  case Container::OggOpus: return "Ogg Opus";
  case Container::Wav: return "WAV";
  case Container::Aiff: return "AIFF";
  case Container::Rf64: return "RF64";
  case Container::Wave64: return "Wave64";
  case Container::OtherOgg: return "Ogg";
  case Container::Aac: return "AAC";
  case Container::Mp4: return "MP4";
  case Container::WavPack: return "WavPack";
  case Container::Ape: return "Monkey's Audio";
  case Container::Matroska: return "Matroska";
  case Container::Asf: return "ASF";
  default: return "unknown";
  }
}

std::string writeKeyTagSafely(const std::string& given, const std::string& shortKey, const TagWriteOptions& options) {
  // A symbolic link stays a link: the file it names is the one replaced.
  char resolved[PATH_MAX];
  if (!::realpath(given.c_str(), resolved)) return systemError("cannot tag", errno);
  const std::string path = resolved;
  struct stat original{};
  if (::stat(path.c_str(), &original) != 0) return systemError("cannot tag", errno);
  if (!S_ISREG(original.st_mode)) return "cannot tag: not a regular file";

  const Container container = containerOf(path);
  switch (container) {
  case Container::Mp3: case Container::Flac: case Container::OggVorbis: case Container::OggOpus:
  case Container::Wav: case Container::Aiff: case Container::Mp4: case Container::WavPack: case Container::Ape:
    break;
  case Container::Rf64: case Container::Wave64:
    return std::string("cannot tag: ") + containerName(container) + " files cannot be tagged safely; not tagged";
  default:
    return std::string("cannot tag: no key tag for this format (") + containerName(container) + ")";
  }
  bool id3v2Frames = true;
  if (container == Container::Mp3) {
    TagLib::MPEG::File file(path.c_str(), false);
    id3v2Frames = file.isValid() && file.hasID3v2Tag();
  } else if (container == Container::Wav) {
    TagLib::RIFF::WAV::File file(path.c_str(), false);
    id3v2Frames = file.isValid() && file.hasID3v2Tag();
  }
  try {
    if (AudioDecoder(path).hasVideo()) return "cannot tag: video files get no key tag";
  } catch (const DecodeError& e) {
    return std::string("cannot tag: ") + e.what();
  }
  const std::string before = tagPicture(container, path, id3v2Frames);
  if (before.rfind("\x01", 0) == 0) return "cannot tag: its tags cannot be read";

  // The copy, beside the original.
  const std::size_t slash = path.rfind('/');
  const std::string directory = path.substr(0, slash + 1);
  Temporary temporary;
  std::string pattern = directory + "." + path.substr(slash + 1) + ".tonvera-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  {
    const Descriptor out(::mkstemp(name.data()));
    if (out.fd < 0) return systemError("cannot tag: cannot create a file beside it", errno);
    temporary.path = name.data();
    const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return systemError("cannot tag: cannot read it", errno);
    std::vector<char> buffer(1 << 20);
    for (;;) {
      if (stopped(options)) return "interrupted; not tagged";
      const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return systemError("cannot tag: cannot read it", errno);
      }
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t wrote = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (wrote < 0) {
          if (errno == EINTR) continue;
          return systemError("cannot tag: cannot write the tagged copy", errno);
        }
        done += wrote;
      }
    }
    if (::fsync(out.fd) != 0) return systemError("cannot tag: cannot write the tagged copy", errno);
  }

  const std::string problem = tagCopy(container, temporary.path, shortKey);
  if (!problem.empty()) {
    // The tag library says little of why; a full disk is the usual cause.
    if (problem == "cannot save the tag") {
      struct stat copy{};
      if (::stat(temporary.path.c_str(), &copy) == 0 && copy.st_size < original.st_size)
        return "cannot tag: cannot write the tagged copy (no space left?)";
    }
    return "cannot tag: " + problem;
  }
  {
    const Descriptor out(::open(temporary.path.c_str(), O_RDWR | O_CLOEXEC));
    if (out.fd < 0 || ::fsync(out.fd) != 0) return systemError("cannot tag: cannot write the tagged copy", errno);
    if (::fchmod(out.fd, original.st_mode & 07777) != 0) return systemError("cannot tag: cannot set permissions", errno);
    // Ownership where allowed: only a privileged user may give a file away.
    if (::fchown(out.fd, original.st_uid, original.st_gid) != 0 && errno != EPERM)
      return systemError("cannot tag: cannot set ownership", errno);
  }

  // The check: the same audio, the same other tags, and the key.
  if (stopped(options)) return "interrupted; not tagged";
  const std::string audio = sameAudio(path, temporary.path, options);
  if (!audio.empty()) return audio == "interrupted" ? "interrupted; not tagged" : "cannot tag: " + audio + "; not tagged";
  if (tagPicture(container, temporary.path, id3v2Frames) != before) return "cannot tag: other tags would have changed; not tagged";

  if (!options.touch) {
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    if (::utimensat(AT_FDCWD, temporary.path.c_str(), times, 0) != 0)
      return systemError("cannot tag: cannot keep its modification time", errno);
  }
  if (stopped(options)) return "interrupted; not tagged";
  if (::rename(temporary.path.c_str(), path.c_str()) != 0) return systemError("cannot tag: cannot replace it", errno);
  temporary.kept = true;
  // The rename itself reaches the disk with the directory.
  const Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  return "";
}

} // namespace TonveraFile
