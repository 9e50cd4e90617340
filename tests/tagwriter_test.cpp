// The tag layer's units on their own: the safe replacement of a file,
// whatever its callbacks do, and the tag writer's check of the tagged copy
// against the audio the key was found in.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <tonvera/file/fileanalysis.h>
#include <tonvera/tag/safereplace.h>
#include <tonvera/tag/safetagwriter.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "filefixture.h"
#include "signals.h"
#include "tag/containerhandlers.h"

using testing_signals::cadence;

namespace {

// Lists a folder's entries in sorted order so they can be compared exactly. It keeps names that do
// not start with a dot, plus hidden names that contain ".tonvera-", which is where a leftover
// working copy would show up; "." and ".." are dropped. A folder that cannot be opened gives an
// empty list.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || std::string(e->d_name).find(".tonvera-") != std::string::npos)
        found.push_back(e->d_name);
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Uses EXPECT rather than ASSERT, so a failed stat is reported and the test carries on with the
// zero-filled struct.
struct stat statusOf(const std::string& file) {
  struct stat status{};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status;
}

using TagsSafeReplace = FileTool;
using TagsCheck = FileTool;

} // namespace

// Runs one replacement per case, putting the same original back each round. Whatever ends it
// early, the file must keep its bytes, inode and modification time, and no working copy may be
// left behind.
TEST_F(TagsSafeReplace, AnyRefusalOrStopLeavesTheOriginalAndNoCopy) {
  const std::string file = path("song.bin");
  const std::string original = "the original bytes\n";
  struct Case {
    const char* name;
    // writeFails and verifyFails make the callbacks return a problem text. stopBefore sets the
    // stop flag before the call, and stopInVerify sets it from inside verify. step and
    // verifyCalled are the expected outcome.
    bool writeFails, verifyFails, stopBefore, stopInVerify;
    TonveraFile::ReplaceStep step;
    bool verifyCalled;
  };
  const Case cases[] = {
      {"write refuses", true, false, false, false, TonveraFile::ReplaceStep::Write, false},
      {"verify refuses", false, true, false, false, TonveraFile::ReplaceStep::Verify, true},
      {"stop before anything", false, false, true, false, TonveraFile::ReplaceStep::Stopped, false},
      // A verify that notices the stop and gives up is a stop, not a refusal.
      {"stop during verify", false, true, false, true, TonveraFile::ReplaceStep::Stopped, true},
      {"stop during a verify that passes", false, false, false, true, TonveraFile::ReplaceStep::Stopped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putBytes(file, original);
    // A fixed mode each round, so the before and after status are compared on known values.
    chmod(file.c_str(), 0640);
    const struct stat before = statusOf(file);
    std::atomic<bool> stop(c.stopBefore);
    std::string written, checked;
    bool verifyCalled = false;
    // The copy handed to write must start as the original's bytes. It is then overwritten, so
    // verify can show that it sees the written copy and not the original.
    const TonveraFile::CopyStep write = [&](const std::string& copy) -> std::string {
      written = copy;
      EXPECT_EQ(bytesOf(copy), original);
      putBytes(copy, "changed\n");
      return c.writeFails ? "write said no" : "";
    };
    const TonveraFile::CopyStep verify = [&](const std::string& copy) -> std::string {
      verifyCalled = true;
      checked = bytesOf(copy);
      if (c.stopInVerify) stop = true;
      return c.verifyFails ? "verify said no" : "";
    };
    TonveraFile::ReplaceTarget target;
    ASSERT_TRUE(TonveraFile::locateTarget(file, target).done());
    TonveraFile::ReplaceOptions options;
    options.stop = &stop;
    const TonveraFile::ReplaceOutcome outcome = TonveraFile::replaceSafely(target, write, verify, options);
    EXPECT_EQ(outcome.step, c.step);
    // Only Write and Verify carry the callback's text as the problem. A stop reports no problem,
    // even when verify also refused.
    EXPECT_EQ(outcome.problem, c.step == TonveraFile::ReplaceStep::Write    ? "write said no"
                               : c.step == TonveraFile::ReplaceStep::Verify ? "verify said no"
                                                                            : "");
    EXPECT_EQ(verifyCalled, c.verifyCalled);
    if (verifyCalled) {
      EXPECT_EQ(checked, "changed\n");
    }
    // The path is checked only when write ran: the copy must be a hidden sibling in the same
    // folder, named after the file.
    if (!written.empty()) {
      EXPECT_EQ(written.rfind(dir + "/.song.bin.tonvera-", 0), 0u) << written;
    }
    EXPECT_EQ(bytesOf(file), original);
    const struct stat after = statusOf(file);
    // The same inode and the same nanosecond mtime show that the original was neither renamed over
    // nor rewritten.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"song.bin"});
  }
}

// Replaces through a symlink. The real file gets the new bytes but keeps its mode 0604 and its
// times to the nanosecond, and the link stays a link.
TEST_F(TagsSafeReplace, TheNewFileTakesTheOriginalsPlaceModeAndTimes) {
  const std::string file = path("song.bin");
  putBytes(file, "old\n");
  chmod(file.c_str(), 0604);
  // Access time 1000000000 s and modification time 1000000000 s plus 500 ns, so the nanoseconds
  // are checked too.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 500}};
  utimensat(AT_FDCWD, file.c_str(), old, 0);
  symlink("song.bin", path("link").c_str());
  const TonveraFile::CopyStep write = [](const std::string& copy) {
    putBytes(copy, "new\n");
    return std::string();
  };
  const TonveraFile::CopyStep pass = [](const std::string&) { return std::string(); };

  TonveraFile::ReplaceTarget target;
  ASSERT_TRUE(TonveraFile::locateTarget(path("link"), target).done());
  // locateTarget follows the link, so the target path is the file it points at.
  EXPECT_EQ(target.path, file);
  ASSERT_TRUE(TonveraFile::replaceSafely(target, write, pass, TonveraFile::ReplaceOptions()).done());
  EXPECT_EQ(bytesOf(file), "new\n");
  struct stat after = statusOf(file);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 500);
  struct stat link{};
  ASSERT_EQ(lstat(path("link").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"link", "song.bin"}));

  // With touch the old times are not put back, so the modification time moves past 1000000000 s.
  TonveraFile::ReplaceOptions touch;
  touch.touch = true;
  ASSERT_TRUE(TonveraFile::locateTarget(file, target).done());
  ASSERT_TRUE(TonveraFile::replaceSafely(target, write, pass, touch).done());
  after = statusOf(file);
  EXPECT_GT(after.st_mtim.tv_sec, 1000000000);
}

TEST_F(TagsSafeReplace, WhatCannotBeReplacedIsRefusedBeforeAnyCopy) {
  TonveraFile::ReplaceTarget target;
  // Refusals at locateTarget come before any copy exists: a missing path gives Locate with ENOENT,
  // and a folder or a FIFO gives NotRegular.
  TonveraFile::ReplaceOutcome outcome = TonveraFile::locateTarget(path("missing"), target);
  EXPECT_EQ(outcome.step, TonveraFile::ReplaceStep::Locate);
  EXPECT_EQ(outcome.error, ENOENT);
  EXPECT_EQ(TonveraFile::locateTarget(dir, target).step, TonveraFile::ReplaceStep::NotRegular);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(TonveraFile::locateTarget(path("fifo"), target).step, TonveraFile::ReplaceStep::NotRegular);

  // A folder where nothing can be created (unless the tests run as root).
  if (geteuid() == 0) return;
  const std::string file = path("song.bin");
  putBytes(file, "old\n");
  ASSERT_TRUE(TonveraFile::locateTarget(file, target).done());
  bool called = false;
  const TonveraFile::CopyStep step = [&](const std::string&) {
    called = true;
    return std::string();
  };
  // A read-only folder makes creating the sibling copy fail. The folder is made writable again
  // right after the call, before any check can stop the test.
  chmod(dir.c_str(), 0555);
  outcome = TonveraFile::replaceSafely(target, step, step, TonveraFile::ReplaceOptions());
  chmod(dir.c_str(), 0755);
  // The failure is reported at Create with errno EACCES, and neither callback ran.
  EXPECT_EQ(outcome.step, TonveraFile::ReplaceStep::Create);
  EXPECT_EQ(outcome.error, EACCES);
  EXPECT_FALSE(called);
  EXPECT_EQ(bytesOf(file), "old\n");
}

// The copy is checked against the audio the key was found in: a digest that
// does not match it is refused, whether the file changed since it was
// analysed or the digest is of other audio; without a digest the original is
// decoded again.
TEST_F(TagsCheck, TheCopyMustDecodeToTheAnalysedAudio) {
  Tonvera::Tonvera facade;
  TonveraFile::FileOptions analysis;
  analysis.segmentSeconds = 3;
  const std::vector<float> g = cadence(55, false, 16000, 5 * 16000); // G major
  const std::vector<float> a = cadence(57, true, 16000, 5 * 16000);  // A minor
  const std::string other = write("other.flac", a, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const TonveraFile::FileResult ofOther = TonveraFile::analyseFile(facade, other, analysis);
  ASSERT_EQ(ofOther.error, "");
  // A copy of the G signal with one sample raised by 0.25, so its audio differs from g.flac's at a
  // single sample only.
  std::vector<float> louder = g;
  louder[100] += 0.25f;
  const std::string near = write("near.flac", louder, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const TonveraFile::FileResult ofNear = TonveraFile::analyseFile(facade, near, analysis);
  ASSERT_EQ(ofNear.error, "");

  const std::string different = "cannot tag: the tagged copy decodes to different audio; not tagged";
  // A null digest means the digest from analysing g.flac itself. none leaves options.audio unset.
  // problem is the expected refusal text, empty for a successful write.
  struct Case {
    const char* name;
    const TonveraFile::AudioDigest* digest; // nullptr: the file's own
    bool none;                              // no digest at all
    std::string problem;
  };
  // Two digests holding no samples, as the case names say: one at the analysis rate 16000 and one
  // at 44100.
  const TonveraFile::AudioDigest empty(16000, 1);
  const TonveraFile::AudioDigest otherRate(44100, 1);
  const Case cases[] = {
      {"its own digest", nullptr, false, ""},
      {"no digest: the original decoded again", nullptr, true, ""},
      {"another file's audio", &ofOther.digest, false, different},
      {"one sample different", &ofNear.digest, false, different},
      {"no samples", &empty, false, different},
      {"another rate", &otherRate, false, different},
  };
  // g.flac is written and analysed afresh each round, so every case starts from an untagged file
  // whose own digest is current.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write("g.flac", g, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const TonveraFile::FileResult own = TonveraFile::analyseFile(facade, file, analysis);
    ASSERT_EQ(own.error, "");
    const std::string original = bytesOf(file);
    TonveraFile::TagWriteOptions options;
    // When none is set, options.audio keeps its default, and the writer decodes the original again
    // to compare with.
    if (!c.none) options.audio = c.digest ? c.digest : &own.digest;
    EXPECT_EQ(TonveraFile::writeKeyTagSafely(file, "G", options).problem, c.problem);
    // On success the INITIALKEY comment reads "G"; on refusal the file must keep its exact bytes.
    if (c.problem.empty()) {
      TagLib::FLAC::File f(file.c_str());
      EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "G");
    } else {
      EXPECT_EQ(bytesOf(file), original);
    }
    // Only the three audio files remain: no working copy is left, whether the write went through
    // or not.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"g.flac", "near.flac", "other.flac"}));
  }

  // The file changed after it was analysed: its new audio is not what the
  // key was found in.
  const std::string file = write("g.flac", g, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const TonveraFile::FileResult analysed = TonveraFile::analyseFile(facade, file, analysis);
  // The file's bytes are swapped for other.flac's after analysis, so the stored digest no longer
  // matches its audio.
  putBytes(file, bytesOf(other));
  TonveraFile::TagWriteOptions options;
  options.audio = &analysed.digest;
  EXPECT_EQ(TonveraFile::writeKeyTagSafely(file, "G", options).problem, different);
  EXPECT_EQ(bytesOf(file), bytesOf(other));
}

// A user's library decides: the same key leaves the file as it is (inode,
// bytes, times), another key is kept unless overwrite, and a dry run writes
// nothing whatever it would do.
TEST_F(TagsCheck, AKeyAlreadyThereIsLeftAloneAndAnotherKeptUnlessOverwritten) {
  const std::string file = write("c.flac", cadence(60, false, 16000, 5 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const TonveraFile::TagWriteOptions plain;
  // A first write of "C" with default options, so the later cases find a key already there.
  ASSERT_EQ(TonveraFile::writeKeyTagSafely(file, "C", plain).action, TonveraFile::TagAction::Written);
  // Both times are set to 1000000000 s after tagging, so a later write that keeps the times can be
  // told apart from one that sets new times.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, file.c_str(), old, 0);
  const std::string tagged = bytesOf(file);
  const struct stat before = statusOf(file);
  // Checks that nothing happened to the file: the same inode, modification time and bytes, and the
  // same change time to the nanosecond. An unchanged ctime also rules out metadata-only changes,
  // such as setting the times again.
  auto untouched = [&] {
    const struct stat after = statusOf(file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(bytesOf(file), tagged);
  };

  // A dry run with overwrite reports what it would do, Written, yet must leave the file untouched.
  TonveraFile::TagWriteOptions dry;
  dry.dryRun = true;
  dry.overwrite = true;
  struct Case {
    const char* name;
    const char* key;
    const TonveraFile::TagWriteOptions* options;
    TonveraFile::TagAction action;
    // The expected existing key text: "C" when another key is kept, empty in the other two cases.
    const char* existing;
  };
  const Case cases[] = {
      {"the same key", "C", &plain, TonveraFile::TagAction::AlreadyThere, ""},
      {"another key", "Am", &plain, TonveraFile::TagAction::KeptExisting, "C"},
      {"another key, dry run with overwrite", "Am", &dry, TonveraFile::TagAction::Written, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TonveraFile::TagWriteResult result = TonveraFile::writeKeyTagSafely(file, c.key, *c.options);
    EXPECT_EQ(result.action, c.action);
    EXPECT_EQ(result.existing, c.existing);
    EXPECT_EQ(result.problem, "");
    untouched();
  }

  // Overwrite goes through the copy and the rename, so the inode changes while the old
  // modification time is carried over.
  TonveraFile::TagWriteOptions overwrite;
  overwrite.overwrite = true;
  EXPECT_EQ(TonveraFile::writeKeyTagSafely(file, "Am", overwrite).action, TonveraFile::TagAction::Written);
  {
    TagLib::FLAC::File f(file.c_str());
    EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"], TagLib::StringList("Am"));
  }
  EXPECT_NE(statusOf(file).st_ino, before.st_ino);
  EXPECT_EQ(statusOf(file).st_mtim.tv_sec, 1000000000);
  // With touch, "Am" is written even though it is already there, and the file gets a fresh
  // modification time.
  TonveraFile::TagWriteOptions touch;
  touch.touch = true;
  EXPECT_EQ(TonveraFile::writeKeyTagSafely(file, "Am", touch).action, TonveraFile::TagAction::Written);
  EXPECT_GT(statusOf(file).st_mtim.tv_sec, 1000000000);
}

// Another program's edit of the original while the copy is worked on would
// be lost by the rename: it is seen, whether it changed the file in place,
// put another file in its place or left its size and times as they were.
TEST_F(TagsSafeReplace, AChangeToTheOriginalMeanwhileIsNeverLost) {
  const std::string file = path("song.bin");
  struct Case {
    const char* name;
    std::function<void()> edit;
    bool sameOtherwise; // only the unchanged callback can see it
  };
  const Case cases[] = {
      {"edited in place", [&] {
         const int fd = ::open(file.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "NEW", 3, 4), 3);
         ::close(fd);
       }, false},
      {"replaced by another file", [&] {
         putBytes(path("other"), "the other bytes!!!\n");
         ASSERT_EQ(::rename(path("other").c_str(), file.c_str()), 0);
       }, false},
      {"its size and times as they were", [] {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putBytes(file, "the original bytes\n");
    // An old time: the edit's is another, however coarse the clock.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, file.c_str(), old, 0);
    std::string edited;
    const TonveraFile::CopyStep write = [](const std::string& copy) {
      putBytes(copy, "tagged\n");
      return std::string();
    };
    // The edit runs from inside verify, after the copy is written and before any rename. The
    // file's bytes are recorded there so the end result can be compared with them.
    const TonveraFile::CopyStep verify = [&](const std::string&) {
      c.edit();
      edited = bytesOf(file);
      return std::string();
    };
    TonveraFile::ReplaceTarget target;
    ASSERT_TRUE(TonveraFile::locateTarget(file, target).done());
    TonveraFile::ReplaceOptions options;
    // unchanged returns true for the first two cases, so replaceSafely's own checks must catch
    // those edits. For the third case it returns false.
    options.unchanged = [&] { return !c.sameOtherwise; };
    EXPECT_EQ(TonveraFile::replaceSafely(target, write, verify, options).step, TonveraFile::ReplaceStep::Changed);
    // The original keeps the edited bytes, and the working copy is removed.
    EXPECT_EQ(bytesOf(file), edited);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"song.bin"});
  }
}

// Extended attributes (a user's notes, ratings, origins) go with the file.
TEST_F(TagsSafeReplace, ExtendedAttributesAreCarriedOver) {
  const std::string file = path("song.bin");
  putBytes(file, "old\n");
  // Skips the test where the file system refuses user attributes.
  if (::setxattr(file.c_str(), "user.rating", "5", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  // An empty value, and one holding a NUL and a 0xff byte, check that values are copied by their
  // length and not as C strings.
  ASSERT_EQ(::setxattr(file.c_str(), "user.empty", "", 0, 0), 0);
  const std::string binary("\0\x01\xff", 3);
  ASSERT_EQ(::setxattr(file.c_str(), "user.binary", binary.data(), binary.size(), 0), 0);
  const TonveraFile::CopyStep write = [](const std::string& copy) {
    putBytes(copy, "new\n");
    return std::string();
  };
  const TonveraFile::CopyStep pass = [](const std::string&) { return std::string(); };
  TonveraFile::ReplaceTarget target;
  ASSERT_TRUE(TonveraFile::locateTarget(file, target).done());
  ASSERT_TRUE(TonveraFile::replaceSafely(target, write, pass, TonveraFile::ReplaceOptions()).done());
  EXPECT_EQ(bytesOf(file), "new\n");
  // Reads up to 16 bytes. "missing" marks a failed read, so an absent attribute is told apart from
  // an empty one.
  auto value = [&](const char* name) {
    char buffer[16];
    const ssize_t got = ::getxattr(file.c_str(), name, buffer, sizeof buffer);
    return got < 0 ? std::string("missing") : std::string(buffer, static_cast<std::size_t>(got));
  };
  EXPECT_EQ(value("user.rating"), "5");
  EXPECT_EQ(value("user.empty"), "");
  EXPECT_EQ(value("user.binary"), binary);
}

// The check sees an empty comment value: a copy saved by the tag library,
// which drops it, no longer reads the same.
TEST_F(TagsCheck, AnEmptyCommentValueIsPartOfTheOtherTags) {
  const std::string file = write("e.flac", cadence(60, false, 16000, 4 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // Uses mutagen through python3 to store EMPTY with an empty value, next to a TITLE.
  const std::string make = "/usr/bin/python3 -c \"import mutagen.flac,sys; f=mutagen.flac.FLAC(sys.argv[1]); "
                           "f['EMPTY']=''; f['TITLE']='t'; f.save()\" " + file;
  ASSERT_EQ(std::system(make.c_str()), 0);
  const TonveraFile::ContainerHandler& flac = TonveraFile::handlerOf(TonveraFile::Container::Flac);
  // A read with no earlier state. others holds a text form of the non-key tags, here with a line
  // for EMPTY.
  const TonveraFile::TagState before = flac.read(file, nullptr);
  ASSERT_TRUE(before.readable);
  EXPECT_NE(before.others.find("entry EMPTY=\n"), std::string::npos);
  {
    TagLib::FLAC::File f(file.c_str());
    f.xiphComment()->addField("INITIALKEY", "C");
    ASSERT_TRUE(f.save());
  }
  // A read given the earlier state: the key now reads C, and others no longer equals the earlier
  // text.
  const TonveraFile::TagState resaved = flac.read(file, &before);
  EXPECT_EQ(resaved.key, std::vector<std::string>{"C"});
  EXPECT_NE(resaved.others, before.others);
}

namespace {

// A FLAC file's metadata blocks (type, content) and the audio after them.
struct FlacLayout {
  // Each pair holds the block type, taken from the low 7 bits of its header, and the block's
  // content bytes.
  std::vector<std::pair<unsigned, std::string>> blocks;
  std::string audio;
};

// Parses after the 4-byte "fLaC" marker. Each header is one byte, with the last-block flag in bit
// 7 and the type below it, then a 24-bit big-endian length; for example 04 00 01 2C is a comment
// block of 300 bytes. Parsing stops after a block flagged last, or when fewer than 4 bytes remain,
// and whatever follows becomes the audio.
FlacLayout flacLayout(const std::string& bytes) {
  FlacLayout layout;
  std::size_t at = 4;
  for (bool last = false; !last && at + 4 <= bytes.size();) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t length = static_cast<std::size_t>(h[1]) << 16 | static_cast<std::size_t>(h[2]) << 8 | h[3];
    last = (h[0] & 0x80) != 0;
    layout.blocks.emplace_back(h[0] & 0x7fu, bytes.substr(at + 4, length));
    at += 4 + length;
  }
  // min keeps substr in range when the last length points past the end of the bytes.
  layout.audio = bytes.substr(std::min(at, bytes.size()));
  return layout;
}

// Rebuilds a stream from a layout, setting the last-block flag on the final block only, whatever
// the flags were when parsed, so blocks can be dropped or added. The masks keep only the low 24
// bits of each length.
std::string flacBytes(const FlacLayout& layout) {
  std::string out = "fLaC";
  for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
    const std::size_t length = layout.blocks[i].second.size();
    out += static_cast<char>((i + 1 == layout.blocks.size() ? 0x80u : 0u) | layout.blocks[i].first);
    out += static_cast<char>(length >> 16 & 0xff);
    out += static_cast<char>(length >> 8 & 0xff);
    out += static_cast<char>(length & 0xff);
    out += layout.blocks[i].second;
  }
  return out + layout.audio;
}

// Builds a Vorbis comment body from little-endian 32-bit lengths: vendor length, "vendor", entry
// count, then each entry after its length. For example, {"TITLE=t"} gives 06 00 00 00, "vendor",
// 01 00 00 00, 07 00 00 00, "TITLE=t".
std::string vorbisComment(const std::vector<std::string>& entries) {
  auto le32 = [](std::size_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
    return out;
  };
  std::string out = le32(6) + "vendor" + le32(entries.size());
  for (const std::string& entry : entries) out += le32(entry.size()) + entry;
  return out;
}

} // namespace

TEST_F(TagsCheck, AShrinkingFlacCommentBesideFullPaddingKeepsEveryLengthInItsField) {
  // Padding a little short of the largest block: the bytes a long key value
  // gives back would take it past the 24 bits of its length.
  const std::string file = write("full.flac", cadence(60, false, 8000, 8000), 8000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  FlacLayout layout = flacLayout(bytesOf(file));
  ASSERT_FALSE(layout.blocks.empty());
  // Keeps only block 0, the stream information.
  layout.blocks.resize(1); // the stream information
  layout.blocks.emplace_back(4, vorbisComment({"TITLE=t", "INITIALKEY=" + std::string(5000, 'x')}));
  // Padding of 16777115 bytes, 100 short of the 16777215 maximum. Writing "Am" shrinks the comment
  // by 4998 bytes; added to the padding, that would make 16782113, which does not fit in 24 bits.
  layout.blocks.emplace_back(1, std::string((1u << 24) - 1 - 100, '\0'));
  putBytes(file, flacBytes(layout));

  EXPECT_EQ(TonveraFile::handlerOf(TonveraFile::Container::Flac).write(file, "Am"), "");
  const FlacLayout after = flacLayout(bytesOf(file));
  // Three blocks remain: the stream information, the rewritten comment and the padding, which is
  // unchanged.
  ASSERT_EQ(after.blocks.size(), 3u);
  EXPECT_EQ(after.blocks[1].second, vorbisComment({"TITLE=t", "INITIALKEY=Am"}));
  // Compared whole, printed only by their lengths.
  EXPECT_EQ(after.blocks[2].first, 1u);
  EXPECT_TRUE(after.blocks[2].second == layout.blocks[2].second) << after.blocks[2].second.size();
  EXPECT_TRUE(after.audio == layout.audio) << after.audio.size() << " " << layout.audio.size();
  TagLib::FLAC::File f(file.c_str());
  ASSERT_TRUE(f.isValid());
  EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "Am");
}
