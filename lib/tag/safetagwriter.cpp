/*
 * Writes a key tag into an audio file through a tagged copy that replaces the original only after
 * a series of checks pass. writeKeyTagSafely first locates the target, using the descriptor held
 * since the analysis when there is one, and refuses if the file's size, times or identity have
 * moved. It then picks a container handler from the file's first bytes, reads the existing tags
 * once, and decides whether anything needs writing. Writing and verifying are handed to
 * replaceSafely as two callbacks, plus a last re-read of the original just before replacement.
 * replaceProblem turns the step where replacement stopped into the message returned.
 */
#include <tonvera/tag/safetagwriter.h>

#include <tonvera/file/audiodecoder.h>
#include <tonvera/tag/safereplace.h>

#include "containerhandlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace TonveraFile {

namespace {

// Maps the errno values a user can act on to plain words, and falls back to strerror for anything
// else; for example ENOSPC or EDQUOT with "cannot tag" gives "cannot tag: no space left on the
// device".
std::string systemError(const std::string& what, int error) {
  if (error == ENOSPC || error == EDQUOT) return what + ": no space left on the device";
  if (error == EACCES || error == EPERM) return what + ": permission denied";
  if (error == EROFS) return what + ": read-only file system";
  if (error == EFBIG) return what + ": file size limit reached";
  return what + ": " + std::strerror(error);
}

const char* const CHANGED = "cannot tag: the file changed since it was analysed; not tagged";

// An empty string means Done, and callers take it as success. Write and Verify pass on the
// callbacks' own text unchanged, while Stopped and any value not listed end in the interrupted
// message.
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
  case ReplaceStep::Attributes: return systemError("cannot tag: cannot keep its extended attributes", outcome.error);
  case ReplaceStep::Changed: return CHANGED;
  case ReplaceStep::Rename: return systemError("cannot tag: cannot replace it", outcome.error);
  case ReplaceStep::Stopped: break;
  }
  return "interrupted; not tagged";
}

// Decoded audio as the check compares it.
struct DecodedAudio {
  // Summary of every decoded sample at the decoder's rate and channel count; two decodings count
  // as the same audio only when their digests compare equal.
  AudioDigest digest;
  // Compared along with the digest, so the copy must report damage exactly when the original did.
  bool damaged = false;
};

// Decodes a whole file; false when stopped. Throws DecodeError.
bool decodeAll(AudioDecoder& decoder, const std::atomic<bool>* stop, DecodedAudio& out) {
  // The buffer holds block frames of all channels interleaved, and the stop flag is checked before
  // each block, so a stop ends the decode within 16384 frames.
  const std::uint32_t channels = decoder.getChannels();
  out.digest = AudioDigest(decoder.getFrameRate(), channels);
  const std::size_t block = 16384;
  std::vector<float> samples(block * channels);
  for (;;) {
    if (stop && stop->load()) return false;
    // read returns a count of frames, so got * channels samples go into the digest; zero marks the
    // end of the audio.
    const std::size_t got = decoder.read(samples.data(), block);
    if (got == 0) break;
    out.digest.add(samples.data(), got * channels);
  }
  // damagedAt is negative when no damaged position was seen.
  out.damaged = decoder.damagedAt() >= 0;
  return true;
}

const char* const VIDEO_REFUSED = "cannot tag: video files get no key tag";

// Whether the copy decodes to the audio the original holds; empty when it
// does. The original is decoded only when no digest of it was given.
std::string sameAudio(const ReplaceTarget& original, const std::string& copy, const TagWriteOptions& options) {
  DecodedAudio expected;
  // When the caller supplies a digest, the original is not decoded again, and expected.damaged
  // keeps its default of false.
  if (options.audio) {
    expected.digest = *options.audio;
  } else {
    try {
      AudioDecoder decoder(original.descriptor, original.path, 0, options.stop);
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
    // A copy that decodes cleanly where the original was damaged is refused too, since both the
    // digest and the damaged flag must match.
    if (got.digest != expected.digest || got.damaged != expected.damaged)
      return "cannot tag: the tagged copy decodes to different audio; not tagged";
  } catch (const DecodeError&) {
    return "cannot tag: the tagged copy does not decode; not tagged";
  }
  return "";
}

// The container of what a descriptor holds, from its first bytes.
Container containerAt(int fd) {
  // pread reads from offset 0 without moving the descriptor's file position; fewer than 12 bytes
  // gives Unknown.
  unsigned char bytes[64] = {};
  FileHead head;
  head.bytes = bytes;
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  if (got < 12) return Container::Unknown;
  head.size = static_cast<std::size_t>(got);
  std::uint64_t frame = 0;
  if (std::memcmp(bytes, "ID3", 3) == 0) {
    // Skip the ID3v2 tag (syncsafe size) and look at what follows.
    frame = 10 + ((bytes[6] & 0x7fu) << 21 | (bytes[7] & 0x7fu) << 14 | (bytes[8] & 0x7fu) << 7 | (bytes[9] & 0x7fu));
    // Bit 0x10 of the flags byte marks a 10-byte footer that also comes before the first frame.
    if (bytes[5] & 0x10) frame += 10; // footer
    // The frame bytes are read on their own because a large tag puts them past the 64 bytes
    // already read; hasFrame is false unless all 4 arrive.
    head.hasFrame = ::pread(fd, head.frame, sizeof head.frame, static_cast<off_t>(frame)) == 4;
  } else {
    // Without an ID3 tag, the first frame starts at byte 0.
    std::memcpy(head.frame, bytes, sizeof head.frame);
    head.hasFrame = true;
  }
  return recogniseHandler(head).container;
}

// Whether the permission bits let this process write the file, as owner,
// as a member of its group or as anyone else: root is held to the bits
// too, so that a read-only mark means what its owner meant.
bool bitsAllowWriting(const struct stat& status) {
  // Only the first class that matches decides: an owner without S_IWUSR is refused even when the
  // group or other bits would allow writing.
  if (status.st_uid == ::geteuid()) return (status.st_mode & S_IWUSR) != 0;
  bool member = status.st_gid == ::getegid();
  if (!member) {
    // getgroups(0, nullptr) returns the number of supplementary groups; a failure or a zero count
    // leaves the list empty, so only the effective group is checked.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    for (int i = 0; i < got && !member; ++i) member = groups[static_cast<std::size_t>(i)] == status.st_gid;
  }
  if (member) return (status.st_mode & S_IWGRP) != 0;
  return (status.st_mode & S_IWOTH) != 0;
}

TagWriteResult refused(std::string problem) {
  TagWriteResult result;
  result.problem = std::move(problem);
  return result;
}

// existing carries the kept key text for KeptExisting; the other actions leave it empty.
TagWriteResult acted(TagAction action, std::string existing = std::string()) {
  TagWriteResult result;
  result.action = action;
  result.existing = std::move(existing);
  return result;
}

// An empty list also counts as all empty, so a key made only of empty strings is treated like no
// key.
bool allEmpty(const std::vector<std::string>& values) {
  for (const std::string& value : values)
    if (!value.empty()) return false;
  return true;
}

} // namespace

HeldFile::~HeldFile() {
  if (fd >= 0) ::close(fd);
}

// Any earlier descriptor is closed first. O_NONBLOCK keeps the open from waiting on a FIFO, and
// anything that is not a regular file is closed again, leaving fd at -1. opened keeps the status
// taken at open time.
bool HeldFile::open(const std::string& path) {
  if (fd >= 0) ::close(fd);
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    fd = -1;
    return false;
  }
  return true;
}

// Uses a descriptor of its own and closes it at once; a path that cannot be opened is Unknown.
Container containerOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Container::Unknown;
  const Container container = containerAt(fd);
  ::close(fd);
  return container;
}

const char* containerName(Container container) { return handlerOf(container).name; }

// Every refusal that needs no writing comes before the dryRun test, so a dry run reports Written
// only when a real run would go on to write.
TagWriteResult writeKeyTagSafely(const std::string& given, const std::string& shortKey, const TagWriteOptions& options) {
  ReplaceTarget target;
  // The file opened for the analysis, as it was then; or the path now.
  const ReplaceOutcome located = options.held && options.held->descriptor() >= 0
                                     ? locateTarget(given, options.held->descriptor(), options.held->status(), target)
                                     : locateTarget(given, target);
  if (!located.done()) return refused(replaceProblem(located));
  const std::string& path = target.path;
  // With a descriptor, the open file's size, modification time and change time must still equal
  // what locateTarget recorded, and the path must still name the same device and inode. This
  // catches both an edit of the file and a different file moved under its name.
  if (target.descriptor >= 0) {
    struct stat now{}, named{};
    if (::fstat(target.descriptor, &now) != 0 || ::stat(path.c_str(), &named) != 0 ||
        now.st_size != static_cast<off_t>(target.size) || now.st_mtim.tv_sec != target.modified.tv_sec ||
        now.st_mtim.tv_nsec != target.modified.tv_nsec || now.st_ctim.tv_sec != target.changed.tv_sec ||
        now.st_ctim.tv_nsec != target.changed.tv_nsec || static_cast<std::uint64_t>(named.st_dev) != target.device ||
        static_cast<std::uint64_t>(named.st_ino) != target.inode)
      return refused(CHANGED);
  }
  // The original's own bytes, whatever its name comes to stand for.
  const std::string source =
      target.descriptor >= 0 ? "/proc/self/fd/" + std::to_string(target.descriptor) : path;

  // The container is judged from the held descriptor when there is one, which is the same file
  // that source reads the tags from.
  const ContainerHandler& handler = handlerOf(target.descriptor >= 0 ? containerAt(target.descriptor) : containerOf(path));
  if (handler.refusal == Refusal::Unsafe)
    return refused(std::string("cannot tag: ") + handler.name + " files cannot be tagged safely; not tagged");
  if (handler.refusal != Refusal::None || !handler.read || !handler.write)
    return refused(std::string("cannot tag: no key tag for this format (") + handler.name + ")");
  // Only handlers marked video need this check; a file holding a video stream is refused before
  // any tag is read or written.
  if (handler.video) {
    try {
      if (AudioDecoder(target.descriptor, path).hasVideo()) return refused(VIDEO_REFUSED);
    } catch (const DecodeError& e) {
      return refused(std::string("cannot tag: ") + e.what());
    }
  }
  // The original's tags, read once: what the copy's must match, and
  // whether there is anything to write.
  const TagState before = handler.read(source, nullptr);
  if (!before.readable) return refused("cannot tag: its tags cannot be read");
  if (!before.refusal.empty()) return refused("cannot tag: " + before.refusal);
  const std::vector<std::string> wanted{shortKey};
  // touch asks for a rewrite even when the key already reads back as exactly the one wanted value.
  if (before.key == wanted && !options.touch) return acted(TagAction::AlreadyThere);
  // Without overwrite, a different non-empty key is kept and reported with its values joined by
  // slashes, so values a and b give "a/b".
  if (!options.overwrite && !before.key.empty() && !allEmpty(before.key) && before.key != wanted) {
    std::string existing;
    for (const std::string& value : before.key) existing += (existing.empty() ? "" : "/") + value;
    return acted(TagAction::KeptExisting, existing);
  }
  // The permission test uses a stat rebuilt from the mode, owner and group recorded when the
  // target was located, not a fresh stat of the file.
  if (!options.force) {
    struct stat status{};
    status.st_mode = static_cast<mode_t>(target.mode);
    status.st_uid = static_cast<uid_t>(target.owner);
    status.st_gid = static_cast<gid_t>(target.group);
    if (!bitsAllowWriting(status))
      return refused((target.mode & 0222) == 0
                         ? "cannot tag: the file is read-only (--force replaces it anyway)"
                         : "cannot tag: you have no permission to write the file (--force replaces it anyway)");
  }
  if (options.dryRun) return acted(TagAction::Written);

  // Only a WRITE_FAILED result whose copy ended smaller than the original gets the no-space hint;
  // every other problem is passed on with the "cannot tag: " prefix.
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
  // The audio is checked before the tags. The copy's other tags must then equal the original's,
  // and its key must read back as exactly the single value written; the copy is read with before
  // given.
  const CopyStep verify = [&](const std::string& copy) -> std::string {
    const std::string audio = sameAudio(target, copy, options);
    if (!audio.empty()) return audio;
    const TagState after = handler.read(copy, &before);
    if (!after.readable || after.others != before.others) return "cannot tag: other tags would have changed; not tagged";
    if (after.key != wanted) return "cannot tag: the key does not read back; not tagged";
    return "";
  };
  ReplaceOptions replacing;
  replacing.touch = options.touch;
  replacing.stop = options.stop;
  // The original's tags once more, last: an edit that left its size and
  // times as they were is seen all the same.
  replacing.unchanged = [&] {
    const TagState now = handler.read(source, nullptr);
    return now.readable && now.others == before.others && now.key == before.key;
  };
  // replaceSafely runs write, verify and unchanged in its own order, and whatever step it stops at
  // becomes a refusal here.
  const std::string problem = replaceProblem(replaceSafely(target, write, verify, replacing));
  return problem.empty() ? acted(TagAction::Written) : refused(problem);
}

} // namespace TonveraFile
