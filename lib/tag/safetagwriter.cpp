#include <tonvera/tag/safetagwriter.h>

#include <tonvera/file/audiodecoder.h>
#include <tonvera/tag/safereplace.h>

#include "containerhandlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace TonveraFile {

namespace {

std::string systemError(const std::string& what, int error) {
  if (error == ENOSPC || error == EDQUOT) return what + ": no space left on the device";
  if (error == EACCES || error == EPERM) return what + ": permission denied";
  if (error == EROFS) return what + ": read-only file system";
  if (error == EFBIG) return what + ": file size limit reached";
  return what + ": " + std::strerror(error);
}

std::string replaceProblem(const ReplaceOutcome& outcome) {
  switch (outcome.step) {
  case ReplaceStep::Done: return "";
  case ReplaceStep::Locate: return systemError("cannot tag", outcome.error);
  case ReplaceStep::NotRegular: return "cannot tag: not a regular file";
  case ReplaceStep::Create: return systemError("cannot tag: cannot create a file beside it", outcome.error);
  case ReplaceStep::Read: return systemError("cannot tag: cannot read it", outcome.error);
  case ReplaceStep::Copy: return systemError("cannot tag: cannot write the tagged copy", outcome.error);
  case ReplaceStep::Write: case ReplaceStep::Verify: return outcome.problem;
  case ReplaceStep::Permissions: return systemError("cannot tag: cannot set permissions", outcome.error);
  case ReplaceStep::Ownership: return systemError("cannot tag: cannot set ownership", outcome.error);
  case ReplaceStep::Times: return systemError("cannot tag: cannot keep its modification time", outcome.error);
  case ReplaceStep::Rename: return systemError("cannot tag: cannot replace it", outcome.error);
  case ReplaceStep::Stopped: break;
  }
  return "interrupted; not tagged";
}

// Decoded audio as the check compares it.
struct DecodedAudio {
  AudioDigest digest;
  bool damaged = false;
};

// Decodes a whole file; false when stopped. Throws DecodeError.
bool decodeAll(AudioDecoder& decoder, const std::atomic<bool>* stop, DecodedAudio& out) {
  const std::uint32_t channels = decoder.getChannels();
  out.digest = AudioDigest(decoder.getFrameRate(), channels);
  const std::size_t block = 16384;
  std::vector<float> samples(block * channels);
  for (;;) {
    if (stop && stop->load()) return false;
    const std::size_t got = decoder.read(samples.data(), block);
    if (got == 0) break;
    out.digest.add(samples.data(), got * channels);
  }
  out.damaged = decoder.damagedAt() >= 0;
  return true;
}

const char* const VIDEO_REFUSED = "cannot tag: video files get no key tag";

// Whether the copy decodes to the audio the original holds; empty when it
// does. The original is decoded only when no digest of it was given.
std::string sameAudio(const std::string& original, const std::string& copy, const TagWriteOptions& options) {
  DecodedAudio expected;
  if (options.audio) {
    expected.digest = *options.audio;
  } else {
    try {
      AudioDecoder decoder(original, 0, options.stop);
      if (!decodeAll(decoder, options.stop, expected)) return "interrupted";
    } catch (const DecodeError& e) {
      return std::string("cannot tag: ") + e.what();
    }
  }
  try {
    AudioDecoder decoder(copy, 0, options.stop);
    // Containers that cannot carry a video were not opened for it before.
    if (decoder.hasVideo()) return VIDEO_REFUSED;
    DecodedAudio got;
    if (!decodeAll(decoder, options.stop, got)) return "interrupted";
    if (got.digest != expected.digest || got.damaged != expected.damaged)
      return "cannot tag: the tagged copy decodes to different audio; not tagged";
  } catch (const DecodeError&) {
    return "cannot tag: the tagged copy does not decode; not tagged";
  }
  return "";
}

} // namespace

Container containerOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Container::Unknown;
  unsigned char bytes[64] = {};
  FileHead head;
  head.bytes = bytes;
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  if (got >= 12) {
    head.size = static_cast<std::size_t>(got);
    std::uint64_t frame = 0;
    if (std::memcmp(bytes, "ID3", 3) == 0) {
      // Skip the ID3v2 tag (syncsafe size) and look at what follows.
      frame = 10 + ((bytes[6] & 0x7fu) << 21 | (bytes[7] & 0x7fu) << 14 | (bytes[8] & 0x7fu) << 7 | (bytes[9] & 0x7fu));
      if (bytes[5] & 0x10) frame += 10; // footer
      head.hasFrame = ::pread(fd, head.frame, sizeof head.frame, static_cast<off_t>(frame)) == 4;
    } else {
      std::memcpy(head.frame, bytes, sizeof head.frame);
      head.hasFrame = true;
    }
  }
  ::close(fd);
  return got >= 12 ? recogniseHandler(head).container : Container::Unknown;
}

const char* containerName(Container container) { return handlerOf(container).name; }

std::string writeKeyTagSafely(const std::string& given, const std::string& shortKey, const TagWriteOptions& options) {
  ReplaceTarget target;
  const ReplaceOutcome located = locateTarget(given, target);
  if (!located.done()) return replaceProblem(located);
  const std::string& path = target.path;

  const ContainerHandler& handler = handlerOf(containerOf(path));
  if (handler.refusal == Refusal::Unsafe)
    return std::string("cannot tag: ") + handler.name + " files cannot be tagged safely; not tagged";
  if (handler.refusal != Refusal::None || !handler.read || !handler.write)
    return std::string("cannot tag: no key tag for this format (") + handler.name + ")";
  if (handler.video) {
    try {
      if (AudioDecoder(path).hasVideo()) return VIDEO_REFUSED;
    } catch (const DecodeError& e) {
      return std::string("cannot tag: ") + e.what();
    }
  }
  // The original's tags, read once: what the copy's must match, and
  // whether there is anything to write.
  const TagState before = handler.read(path, nullptr);
  if (!before.readable) return "cannot tag: its tags cannot be read";
  if (!before.refusal.empty()) return "cannot tag: " + before.refusal;
  const std::vector<std::string> wanted{shortKey};
  if (before.key == wanted && !options.touch) return "";

  const CopyStep write = [&](const std::string& copy) -> std::string {
    const std::string problem = handler.write(copy, shortKey);
    if (problem.empty()) return "";
    // The tag library says little of why; a full disk is the usual cause.
    if (problem == WRITE_FAILED) {
      struct stat written{};
      if (::stat(copy.c_str(), &written) == 0 && written.st_size < target.size)
        return "cannot tag: cannot write the tagged copy (no space left?)";
    }
    return "cannot tag: " + problem;
  };
  const CopyStep verify = [&](const std::string& copy) -> std::string {
    const std::string audio = sameAudio(path, copy, options);
    if (!audio.empty()) return audio;
    const TagState after = handler.read(copy, &before);
    if (!after.readable || after.others != before.others) return "cannot tag: other tags would have changed; not tagged";
    if (after.key != wanted) return "cannot tag: the key does not read back; not tagged";
    return "";
  };
  ReplaceOptions replacing;
  replacing.touch = options.touch;
  replacing.stop = options.stop;
  return replaceProblem(replaceSafely(target, write, verify, replacing));
}

} // namespace TonveraFile
