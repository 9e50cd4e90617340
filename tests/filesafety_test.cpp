// A user's files are never damaged, and the file tool survives every fault:
// kills and interrupts during tag writes, full disks, misnamed and untaggable
// containers, closed pipes, too few threads, FIFOs, hostile names, damaged
// files, lying headers and endless input. Through the real binary.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <iterator>
#include <regex>

#include "filefixture.h"
#include "signals.h"

using testing_signals::cadence;

namespace {

// The names in a folder that look like this tool's temporary files.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).find(".tonvera-") != std::string::npos) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

class FileSafety : public FileTool {
protected:
  // Two minutes of stereo in G major.
  std::string bigFlac(const std::string& name) {
    const std::vector<float> mono = cadence(55, false, 44100, 120 * 44100);
    std::vector<float> stereo(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    return write(name, stereo, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
  }
};

} // namespace

TEST_F(FileSafety, AKillAtAnyMomentOfATagWriteLeavesTheOldFileOrTheNew) {
  const std::string file = bigFlac("big.flac");
  const std::string original = bytesOf(file);
  const std::vector<float> audio = decode(file);
  const auto start = std::chrono::steady_clock::now();
  const testing_process::Outcome whole = tool({"--write-tags", file});
  const int took = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string tagged = bytesOf(file);
  ASSERT_NE(tagged, original);

  for (int point = 1; point <= 12; ++point) {
    putBytes(file, original);
    testing_process::Options options;
    options.signalNumber = SIGKILL;
    options.signalAfterMs = took * point / 12;
    const testing_process::Outcome killed = tool({"--write-tags", file}, options);
    const std::string now = bytesOf(file);
    EXPECT_TRUE(now == original || now == tagged) << "killed after " << options.signalAfterMs << " ms";
    EXPECT_EQ(decode(file), audio);
    // A kill may leave the clearly named copy behind, never anything else.
    for (const std::string& name : leftovers(dir)) {
      EXPECT_EQ(name.rfind(".big.flac.tonvera-", 0), 0u) << name;
      std::remove(path(name).c_str());
    }
  }
}

TEST_F(FileSafety, AnInterruptStopsSafelyAndSaysSo) {
  // The batch is a file to tag and then a FIFO: the tool cannot finish
  // before the test opens the FIFO, so the signal always reaches a running
  // tool, sent when its tagged copy appears or when it waits on the FIFO,
  // however slow the machine.
  const std::string file = bigFlac("big.flac");
  const std::string original = bytesOf(file);
  const std::string fifo = path("later.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int number : {SIGINT, SIGTERM}) {
    int writer = -1;
    testing_process::Options options;
    options.signalNumber = number;
    options.signalWhen = [&] {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // succeeds once the tool reads the FIFO
      return writer >= 0 || !leftovers(dir).empty();
    };
    // Once it has the signal the tool may still open the FIFO (to find it
    // interrupted) or not; a writer that comes and goes lets it past either way.
    options.afterSignal = [&] {
      if (writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) return false;
      close(writer);
      return true;
    };
    const testing_process::Outcome o = tool({"-j", "1", "--special", "--write-tags", file, fifo}, options);
    EXPECT_EQ(o.status, 128 + number) << o.err;
    EXPECT_NE(o.err.find("tonvera-file: interrupted; files not yet tagged were left as they were\n"), std::string::npos)
        << o.err;
    EXPECT_TRUE(leftovers(dir).empty());
    const std::string now = bytesOf(file);
    if (now != original) {
      // The write was already past its check: the whole new file.
      TagLib::FLAC::File f(file.c_str());
      EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "G");
    }
    putBytes(file, original);
  }
}

TEST_F(FileSafety, AFullDiskOrAReadOnlyPlaceLeavesTheOriginal) {
  const std::string file = bigFlac("big.flac");
  const std::string original = bytesOf(file);
  testing_process::Options limited;
  limited.fileSizeLimit = original.size() / 2;
  const testing_process::Outcome full = tool({"--write-tags", file}, limited);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "tonvera-file: " + file +
                          ": key found (G major) but cannot tag: cannot write the tagged copy: file size limit reached\n");
  EXPECT_EQ(bytesOf(file), original);
  EXPECT_TRUE(leftovers(dir).empty());

  // A folder where nothing can be created (unless the tests run as root).
  if (geteuid() != 0) {
    chmod(dir.c_str(), 0555);
    const testing_process::Outcome locked = tool({"--write-tags", file});
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "tonvera-file: " + file +
                              ": key found (G major) but cannot tag: cannot create a file beside it: permission denied\n");
    EXPECT_EQ(bytesOf(file), original);
  }
}

TEST_F(FileSafety, TheContentDecidesTheTagAndUntaggableContainersAreRefused) {
  const std::vector<float> d = cadence(62, false, 22050, 5 * 22050); // D major
  // Ogg Vorbis named .mp3, WAV named .flac: tagged as what they are.
  const std::string ogg = write("ogg.mp3", d, 22050, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  const std::string wav = write("wav.flac", d, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::vector<float> oggAudio = decode(ogg), wavAudio = decode(wav);
  const testing_process::Outcome o = tool({"--write-tags", ogg, wav});
  ASSERT_EQ(o.status, 0) << o.err;
  {
    TagLib::Ogg::Vorbis::File f(ogg.c_str());
    EXPECT_EQ(f.tag()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "D");
    TagLib::RIFF::WAV::File w(wav.c_str());
    ASSERT_TRUE(w.hasID3v2Tag());
    EXPECT_EQ(w.ID3v2Tag()->frameListMap()["TKEY"].front()->toString().to8Bit(), "D");
  }
  EXPECT_EQ(decode(ogg), oggAudio);
  EXPECT_EQ(decode(wav), wavAudio);
  EXPECT_EQ(tool({ogg, wav}).status, 0);

  // RF64 and Wave64 decode but cannot be tagged safely.
  const std::string rf64 = write("rf.wav", d, 22050, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
  const std::string w64 = write("w.wav", d, 22050, SF_FORMAT_W64 | SF_FORMAT_PCM_16);
  const std::string rf64Bytes = bytesOf(rf64), w64Bytes = bytesOf(w64);
  const testing_process::Outcome refused = tool({"--write-tags", rf64, w64});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tonvera-file: " + rf64 + ": key found (D major) but cannot tag: RF64 files cannot be tagged safely; not tagged\n" +
                "tonvera-file: " + w64 + ": key found (D major) but cannot tag: Wave64 files cannot be tagged safely; not tagged\n" +
                "tonvera-file: 2 files: 0 analysed, 0 no key, 0 skipped, 2 failed, 0 tagged, 0 unchanged\n");
  EXPECT_EQ(bytesOf(rf64), rf64Bytes);
  EXPECT_EQ(bytesOf(w64), w64Bytes);
}

TEST_F(FileSafety, AnID3v1OnlyMp3KeepsItsFieldsWhereReadersLook) {
  const std::string mp3 = write("v1.mp3", cadence(57, true, 44100, 5 * 44100), 44100, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  {
    TagLib::MPEG::File f(mp3.c_str());
    f.ID3v1Tag(true)->setTitle("Old title");
    f.ID3v1Tag(true)->setArtist("Old artist");
    f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers);
  }
  const testing_process::Outcome o = tool({"--write-tags", mp3});
  ASSERT_EQ(o.status, 0) << o.err;
  TagLib::MPEG::File f(mp3.c_str());
  ASSERT_TRUE(f.hasID3v1Tag());
  ASSERT_TRUE(f.hasID3v2Tag());
  EXPECT_EQ(f.ID3v1Tag()->title().to8Bit(), "Old title");
  EXPECT_EQ(f.ID3v2Tag()->title().to8Bit(), "Old title");
  EXPECT_EQ(f.ID3v2Tag()->artist().to8Bit(), "Old artist");
  EXPECT_EQ(f.ID3v2Tag()->frameListMap()["TKEY"].front()->toString().to8Bit(), "Am");
}

TEST_F(FileSafety, PermissionsAndTimesAreKept) {
  const std::string flac = write("p.flac", cadence(60, false, 16000, 5 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  chmod(flac.c_str(), 0640);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, flac.c_str(), old, 0);
  // Through a symbolic link: the file it names is tagged, the link stays.
  symlink("p.flac", path("link.flac").c_str());
  // A plain synthetic cadence is not sure enough for the default level: this is about the file.
  ASSERT_EQ(tool({"--write-tags", "--min-confidence", "0.5", path("link.flac")}).status, 0);
  struct stat after{};
  ASSERT_EQ(stat(flac.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  struct stat link{};
  ASSERT_EQ(lstat(path("link.flac").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  TagLib::FLAC::File f(flac.c_str());
  EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "C");
  // --touch: the tagged file takes the current time.
  ASSERT_EQ(tool({"--write-tags", "--min-confidence", "0.5", "--touch", flac}).status, 0);
  ASSERT_EQ(stat(flac.c_str(), &after), 0);
  EXPECT_GT(after.st_mtim.tv_sec, 1000000000);
}

TEST_F(FileSafety, AFileNamedTwiceOrThroughALinkIsTaggedOnceAndFailsNowhere) {
  const std::string flac = write("twice.flac", cadence(60, false, 16000, 5 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  symlink("twice.flac", path("alias.flac").c_str());
  // Analysed side by side, each holding the original the first rename
  // replaces: the others find their key there already.
  const testing_process::Outcome o =
      tool({"-j", "3", "--write-tags", "--min-confidence", "0.5", flac, flac, path("alias.flac")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "tonvera-file: 3 files: 3 analysed, 0 no key, 0 skipped, 0 failed, 1 tagged, 2 unchanged\n");
  TagLib::FLAC::File f(flac.c_str());
  EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "C");
}

TEST_F(FileSafety, AClosedPipeFewThreadsAndAFifoNeverCrashOrHang) {
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(write("f" + std::to_string(i) + ".wav", cadence(60 + i, false, 8000, 4 * 8000), 8000, FLOAT_WAV));

  testing_process::Options closed;
  closed.stdoutClosedPipe = true;
  const testing_process::Outcome pipe = tool(files, closed);
  EXPECT_EQ(pipe.status, 1);
  EXPECT_EQ(pipe.err, "tonvera-file: cannot write to standard output\n"
                     "tonvera-file: 4 files: 4 analysed, 0 no key, 0 skipped, 0 failed\n");

  // One thread for the interrupt watch, then none: every file still done.
  testing_process::Options few;
  few.environment = {std::string("LD_PRELOAD=") + TONVERA_NO_THREADS, "TONVERA_TEST_THREADS=1",
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
  std::vector<std::string> args = {"-j", "8"};
  args.insert(args.end(), files.begin(), files.end());
  const testing_process::Outcome starved = tool(args, few);
  EXPECT_EQ(starved.status, 0) << starved.err;
  EXPECT_EQ(std::count(starved.out.begin(), starved.out.end(), '\n'), 4);

  // A FIFO nobody writes to is refused, not waited on.
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing_process::Options patience;
  patience.killAfterMs = 20000;
  const testing_process::Outcome o = tool({fifo, files[0]}, patience);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tonvera-file: " + fifo + ": not a regular file (a FIFO, socket or device); --special reads it anyway\n" +
                       "tonvera-file: 2 files: 1 analysed, 0 no key, 0 skipped, 1 failed\n");
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
}

TEST_F(FileSafety, NamesArePrintedSafelyAndJsonStaysValid) {
  const std::vector<float> c = cadence(60, false, 8000, 4 * 8000);
  const std::string hostile = write("a\nb\x1b[31m.wav", c, 8000, FLOAT_WAV);
  const std::string latin1 = write("caf\xe9.wav", c, 8000, FLOAT_WAV);
  const std::string dashed = write("-dash.wav", c, 8000, FLOAT_WAV);
  const testing_process::Outcome text = tool({"--", hostile, latin1, dashed});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(dir + "/a\\x0ab\\x1b[31m.wav: C major"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(dir + "/caf\\xe9.wav: C major"), std::string::npos) << text.out;
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 3);
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  const testing_process::Outcome json = tool({"--json", hostile, latin1});
  EXPECT_NE(json.out.find("\"file\":\"" + dir + "/a\\u000ab\\u001b[31m.wav\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"file\":\"" + dir + "/caf\\udce9.wav\""), std::string::npos) << json.out;
  // "-" alone is standard input; "--" ends the options.
  const testing_process::Outcome dash = tool({"--raw", "8000", "-"}, testing_process::Options(), testing_signals::bytesOf(c));
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.out.rfind("-: C major", 0), 0u) << dash.out;
}

TEST_F(FileSafety, DamageIsReportedNeverDropped) {
  const std::string flac = write("long.flac", cadence(60, false, 16000, 40 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::string bytes = bytesOf(flac);
  const std::string truncated = path("truncated.flac");
  putBytes(truncated, bytes.substr(0, bytes.size() / 2));
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  const std::string flipped = path("flipped.flac");
  putBytes(flipped, bytes);
  const std::string partial = path("partial.f32");
  putBytes(partial, testing_signals::bytesOf(cadence(60, false, 8000, 4 * 8000)) + "xy");
  const std::string empty = path("empty.wav");
  putBytes(empty, "");
  // A folder holding no audio: its file is skipped, not failed.
  ASSERT_EQ(::mkdir(path("notes").c_str(), 0755), 0);
  putBytes(path("notes/readme.txt"), "not audio");
  const testing_process::Outcome o = tool({"-j", "2", truncated, path("notes"), empty});
  EXPECT_EQ(o.status, 1);
  const std::regex expected("tonvera-file: " + truncated + ": damaged (or truncated )?at 0:\\d\\d( of 0:40)?; the key is that of what decoded\n" +
                            "tonvera-file: " + empty + ": empty file\n" +
                            "tonvera-file: 3 files: 0 analysed, 0 no key, 1 skipped, 2 failed\n");
  EXPECT_TRUE(std::regex_match(o.err, expected)) << o.err;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1); // the truncated file's key
  // Flipped bytes: the decoder steps over the damaged frame; the file is
  // analysed and the message says where.
  const testing_process::Outcome damaged = tool({flipped});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_TRUE(std::regex_match(damaged.err, std::regex("tonvera-file: " + flipped +
                                                       ": damaged at 0:\\d\\d; the key is that of what decoded\n")))
      << damaged.err;
  EXPECT_EQ(damaged.out.rfind(flipped + ": C major", 0), 0u) << damaged.out;
  const testing_process::Outcome raw = tool({"--raw", "8000", partial});
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.err, "tonvera-file: " + partial + ": not a whole number of 4-byte samples\n");
}

TEST_F(FileSafety, LyingHeadersAndEndlessInputStayInBoundedMemory) {
  // A 3 kB WAV whose header claims 8 channels at 279620 Hz.
  const std::string wav = floatWavBytes(8, 279620, 3000);
  putBytes(path("liar.wav"), wav);
  const testing_process::Outcome liar = tool({path("liar.wav")});
  EXPECT_EQ(liar.status, 1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the tool's";
#endif
  EXPECT_LT(liar.peakKilobytes, 64 * 1024);

  // 10 and 100 times 20 s of noise at 48000 Hz on standard input.
  std::string noise = testing_signals::bytesOf(cadence(60, false, 48000, 20 * 48000));
  testing_process::Options shortRun, longRun;
  shortRun.inputRepeats = 10;
  longRun.inputRepeats = 100;
  const testing_process::Outcome brief = tool({"--raw", "48000", "-"}, shortRun, noise);
  const testing_process::Outcome endless = tool({"--raw", "48000", "-"}, longRun, noise);
  EXPECT_EQ(brief.status, 0) << brief.err;
  EXPECT_EQ(endless.status, 0) << endless.err;
  EXPECT_LT(endless.peakKilobytes, brief.peakKilobytes + 8 * 1024);
}

namespace {

// Holds the first open of a chosen file in a folder until the test has done
// what it wants done at that moment (fanotify permission events; root only):
// the moment is an event, not a guess at how long the tool takes. Every
// other open, the test's own included, goes through at once.
class OpenGate {
public:
  OpenGate(const std::string& folder, std::function<bool(int fd, pid_t pid)> choose) : chosen(std::move(choose)) {
    fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan < 0) return;
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
      close(fan);
      fan = -1;
      return;
    }
    responder = std::thread([this] { answer(); });
  }
  ~OpenGate() {
    done = true;
    if (responder.joinable()) responder.join();
    release();
    if (fan >= 0) close(fan);
  }
  bool works() const { return fan >= 0; }
  // Waits for the chosen open (a minute at most, against a tool that never
  // makes it); false when it never came.
  bool waitForIt() {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::minutes(1), [this] { return held >= 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    if (held < 0) return;
    allow(held);
    held = -2;
  }

private:
  void allow(int fd) {
    fanotify_response response{fd, FAN_ALLOW};
    if (::write(fan, &response, sizeof response) != static_cast<ssize_t>(sizeof response)) {
    }
    close(fd);
  }
  void answer() {
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!done) {
      pollfd wait{fan, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      const ssize_t got = read(fan, buffer, sizeof buffer);
      if (got <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        std::lock_guard<std::mutex> lock(mutex);
        if (held == -1 && event->pid != getpid() && chosen(event->fd, event->pid)) {
          held = event->fd;
          arrived.notify_all();
        } else {
          allow(event->fd);
        }
      }
    }
  }
  std::function<bool(int, pid_t)> chosen;
  int fan = -1;
  int held = -1; // -1 none yet, -2 released
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::condition_variable arrived;
  std::thread responder;
};

std::string linkedName(int fd) {
  char name[PATH_MAX];
  const ssize_t got = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
  return got > 0 ? std::string(name, static_cast<std::size_t>(got)) : std::string();
}

std::string flacKey(const std::string& file) {
  TagLib::FLAC::File f(file.c_str());
  return f.xiphComment() ? f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit() : "";
}

} // namespace

// Another program edits the file's tags while the tool works on its copy
// (held at the moment the filled copy is opened): the edit is kept, the
// key not written, and the message says why.
TEST_F(FileSafety, AnEditMadeWhileTheCopyIsCheckedIsKept) {
  const std::string file = write("g.flac", cadence(55, false, 16000, 5 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  {
    TagLib::FLAC::File f(file.c_str());
    f.xiphComment(true)->addField("TITLE", "aaaa");
    ASSERT_TRUE(f.save());
  }
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, file.c_str(), old, 0);
  OpenGate gate(dir, [](int fd, pid_t) {
    struct stat status{};
    return linkedName(fd).find("/.g.flac.tonvera-") != std::string::npos && fstat(fd, &status) == 0 &&
           status.st_size > 0;
  });
  if (!gate.works()) GTEST_SKIP() << "no fanotify here (it needs root)";
  testing_process::Outcome o;
  std::thread running([&] { o = tool({"--write-tags", "--min-confidence", "0", file}); });
  const bool held = gate.waitForIt();
  std::string edited;
  if (held) {
    // The title, changed in place the way a tag editor does within padding.
    edited = bytesOf(file);
    const std::size_t at = edited.find("TITLE=aaaa");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, 10, "TITLE=bbbb");
    const int fd = open(file.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, "bbbb", 4, static_cast<off_t>(at + 6)), 4);
    close(fd);
  }
  gate.release();
  running.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tonvera-file: " + file +
                       ": key found (G major) but cannot tag: the file changed since it was analysed; not tagged\n");
  EXPECT_NE(o.out.find("; not tagged\n"), std::string::npos) << o.out;
  EXPECT_EQ(bytesOf(file), edited);
  EXPECT_TRUE(leftovers(dir).empty());
}

// The file is replaced by another the moment the tool first opens it: the
// key found is the opened file's, and it is written into no other file.
TEST_F(FileSafety, AFilePutInPlaceDuringTheAnalysisGetsNoOthersKey) {
  const std::string file = write("song.flac", cadence(60, false, 16000, 5 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
  const std::string d = write("elsewhere/d.flac", cadence(62, false, 16000, 5 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string dBytes = bytesOf(d);
  struct stat original{};
  ASSERT_EQ(stat(file.c_str(), &original), 0);
  OpenGate gate(dir, [&](int fd, pid_t) {
    struct stat status{};
    return fstat(fd, &status) == 0 && status.st_ino == original.st_ino;
  });
  if (!gate.works()) GTEST_SKIP() << "no fanotify here (it needs root)";
  testing_process::Outcome o;
  std::thread running([&] { o = tool({"--write-tags", "--min-confidence", "0", file}); });
  const bool held = gate.waitForIt();
  if (held) {
    EXPECT_EQ(rename(d.c_str(), file.c_str()), 0);
  }
  gate.release();
  running.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.rfind(file + ": C major", 0), 0u) << o.out;
  EXPECT_EQ(o.err, "tonvera-file: " + file +
                       ": key found (C major) but cannot tag: the file changed since it was analysed; not tagged\n");
  EXPECT_EQ(bytesOf(file), dBytes); // the D major file, untagged
  EXPECT_EQ(flacKey(file), "");
}

// A read-only file, or one whose bits let only its owner write it, is not
// replaced unless --force: the bits decide, for root too (the tests run as
// root in CI). Where the test may drop to another user, the same holds for
// a user who truly cannot write the file although the folder is writable.
TEST_F(FileSafety, AFileTheCallerMayNotWriteIsNotReplacedUnlessForced) {
  const std::vector<float> c = cadence(60, false, 16000, 5 * 16000);
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    mode_t mode;
    bool others; // owned by another user
    const char* refusal;
  };
  const Case cases[] = {
      {"read-only", 0444, false, "the file is read-only (--force replaces it anyway)"},
      {"another user's", 0644, true, "you have no permission to write the file (--force replaces it anyway)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = write("c.flac", c, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    if (k.others) {
      ASSERT_EQ(chown(file.c_str(), geteuid() == 0 ? nobody : geteuid(), static_cast<gid_t>(-1)), 0);
    }
    chmod(file.c_str(), k.mode);
    if (k.others && geteuid() != 0) continue; // cannot give a file away
    const std::string original = bytesOf(file);
    const testing_process::Outcome refused = tool({"--write-tags", "--min-confidence", "0", file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tonvera-file: " + file + ": key found (C major) but cannot tag: " + k.refusal + "\n");
    EXPECT_NE(refused.out.find("; not tagged\n"), std::string::npos) << refused.out;
    EXPECT_EQ(bytesOf(file), original);
    const testing_process::Outcome forced = tool({"--write-tags", "--force", "--min-confidence", "0", file});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(flacKey(file), "C");
    struct stat after{};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, k.mode);
    std::remove(file.c_str());
  }

  // Dropped to nobody, in a folder anyone may write: root's own 0644 file.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) return;
  chmod(dir.c_str(), 0777);
  const std::string file = write("c.flac", c, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  chmod(file.c_str(), 0644);
  const std::string original = bytesOf(file);
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             TONVERA_FILE_TOOL, "--write-tags", "--min-confidence", "0"};
  std::vector<std::string> args = asNobody;
  args.push_back(file);
  const testing_process::Outcome refused = testing_process::run(args, "");
  if (refused.err.find("Permission denied") != std::string::npos) return; // the tool itself out of nobody's reach
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tonvera-file: " + file +
                             ": key found (C major) but cannot tag: you have no permission to write the file "
                             "(--force replaces it anyway)\n");
  EXPECT_EQ(bytesOf(file), original);
  struct stat after{};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 0u);
}

// A plot never writes through a link someone left where its files go: the
// picture goes in under a fresh name of its own, then takes its place.
TEST_F(FileSafety, APlotNeverWritesThroughALink) {
  const std::string song = write("song.wav", cadence(60, false, 8000, 4 * 8000), 8000, FLOAT_WAV);
  ASSERT_EQ(mkdir(path("plots").c_str(), 0755), 0);
  putBytes(path("victim"), "precious\n");
  putBytes(path("victim2"), "precious too\n");
  ASSERT_EQ(symlink(path("victim").c_str(), path("plots/song.wav.svg.tmp").c_str()), 0);
  ASSERT_EQ(symlink(path("victim2").c_str(), path("plots/song.wav.svg").c_str()), 0);
  const testing_process::Outcome o = tool({"--plot", path("plots"), song});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(bytesOf(path("victim")), "precious\n");
  EXPECT_EQ(bytesOf(path("victim2")), "precious too\n");
  struct stat plot{};
  ASSERT_EQ(lstat(path("plots/song.wav.svg").c_str(), &plot), 0);
  EXPECT_TRUE(S_ISREG(plot.st_mode));
  EXPECT_EQ(bytesOf(path("plots/song.wav.svg")).rfind("<svg", 0) == 0 ||
                bytesOf(path("plots/song.wav.svg")).rfind("<?xml", 0) == 0,
            true);
  EXPECT_TRUE(leftovers(path("plots")).empty());
}
