// tonvera-file through its real binary, on files written here with libsndfile
// and tagged with TagLib.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <tonvera/keynotation.h>
#include "filefixture.h"
#include "process.h"
#include "signals.h"

using testing_signals::cadence;

namespace {

// A text line with its confidence (two decimals, 0 to 1) replaced by "*".
std::string withoutConfidence(const std::string& line) {
  return std::regex_replace(line, std::regex(R"(; confidence (0\.\d\d|1\.00) \()"), "; confidence * (");
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

} // namespace

// The table lists keys 0 to 23 in the library's order: the index is twice the number of semitones
// above A, plus one for minor. For example, C is three semitones above A, so C major is 6 and C
// minor is 7. Key 24 is the silent answer, with an empty short form.
TEST(KeyNotation, EveryKeyInEveryForm) {
  struct Case {
    int key;
    const char *name, *alphanumeric, *openKey, *tkey;
  };
  // Each row gives the key's name, then its alphanumeric, Open Key and short forms. The short form
  // is also what the tool writes into a key tag by default (G major becomes "G" in the tag tests
  // below).
  const Case cases[] = {
      {0, "A major", "11B", "4d", "A"},        {1, "A minor", "8A", "1m", "Am"},
      {2, "B flat major", "6B", "11d", "Bb"},  {3, "B flat minor", "3A", "8m", "Bbm"},
      {4, "B major", "1B", "6d", "B"},         {5, "B minor", "10A", "3m", "Bm"},
      {6, "C major", "8B", "1d", "C"},         {7, "C minor", "5A", "10m", "Cm"},
      {8, "D flat major", "3B", "8d", "Db"},   {9, "C sharp minor", "12A", "5m", "C#m"},
      {10, "D major", "10B", "3d", "D"},       {11, "D minor", "7A", "12m", "Dm"},
      {12, "E flat major", "5B", "10d", "Eb"}, {13, "E flat minor", "2A", "7m", "Ebm"},
      {14, "E major", "12B", "5d", "E"},       {15, "E minor", "9A", "2m", "Em"},
      {16, "F major", "7B", "12d", "F"},       {17, "F minor", "4A", "9m", "Fm"},
      {18, "F sharp major", "2B", "7d", "F#"}, {19, "F sharp minor", "11A", "4m", "F#m"},
      {20, "G major", "9B", "2d", "G"},        {21, "G minor", "6A", "11m", "Gm"},
      {22, "A flat major", "4B", "9d", "Ab"},  {23, "G sharp minor", "1A", "6m", "G#m"},
  };
  for (const Case& c : cases) {
    // The library hands back a reference into its own table, so every form of one key comes from
    // the same entry.
    const Tonvera::KeyNotation& n = Tonvera::keyNotation(c.key);
    EXPECT_EQ(n.name, c.name);
    // The first check needs no label because the name being checked is itself the message; the
    // other three add the key's name so a failure shows which key went wrong.
    EXPECT_EQ(n.alphanumeric, c.alphanumeric) << c.name;
    EXPECT_EQ(n.openKey, c.openKey) << c.name;
    EXPECT_EQ(n.shortForm, c.tkey) << c.name;
  }
  // The library names key 24 "silence", but the tool prints it as "no key", as the later tests
  // show.
  EXPECT_EQ(Tonvera::keyNotation(24).name, "silence");
  EXPECT_EQ(Tonvera::keyNotation(24).shortForm, "");
}

// Each case builds a signal from several cadences of equal length. The tonic rises two semitones
// per segment, so the first case is C, D and E major, 3 s each at 8000 Hz, 72000 samples in all.
// The file tool reads it as a WAV, using the classic method with that segment length. The filter
// tool reads the same samples on standard input. Both must report the same whole key, the same
// scores and the same key for each segment.
TEST_F(FileTool, AgreesWithTheFilterOnWholeSegments) {
  struct Case {
    int rate, seconds, segments, tonic;
    bool minor;
  };
  // Each case gives rate, seconds per segment, number of segments, tonic and mode. The rates cover
  // a low, a middle and a CD frame rate.
  const Case cases[] = {{8000, 3, 3, 60, false}, {22050, 4, 2, 57, true}, {44100, 3, 2, 64, false}};
  for (const Case& c : cases) {
    std::vector<float> samples;
    for (int s = 0; s < c.segments; ++s) {
      // The segment length in samples is seconds times rate, so every segment starts exactly on a
      // boundary that --segment will also cut at.
      const std::vector<float> part = cadence(c.tonic + 2 * s, c.minor, static_cast<std::uint32_t>(c.rate),
                                              static_cast<std::uint32_t>(c.seconds * c.rate));
      samples.insert(samples.end(), part.begin(), part.end());
    }
    const std::string wav = write("whole.wav", samples, c.rate, FLOAT_WAV);
    const testing_process::Outcome file =
        tool({"--json", "--method", "classic", "--segment", std::to_string(c.seconds), wav});
    ASSERT_EQ(file.status, 0) << file.err;
    // The filter takes the frame rate and the segment length in samples as arguments, and the raw
    // sample bytes on standard input.
    const testing_process::Outcome filter = testing_process::run(
        {TONVERA_TOOL, std::to_string(c.rate), std::to_string(c.seconds * c.rate)}, testing_signals::bytesOf(samples));
    ASSERT_EQ(filter.status, 0);

    std::smatch f, t;
    const std::string fileLine = file.out;
    // regex_search is used because the file tool's output ends with a newline; the filter's line
    // must match whole. The greedy groups capture the segment list and the score list between
    // their outer brackets.
    ASSERT_TRUE(std::regex_search(fileLine, f, std::regex(R"(\{"file":".*","key":(\d+),.*"segments":\[(.*)\],"scores":\[(.*)\]\})")));
    ASSERT_TRUE(std::regex_match(filter.out, t, std::regex(R"(\{"key":(\d+),"segments":\[(.*)\],"scores":\[(.*)\]\})")));
    EXPECT_EQ(f[1].str(), t[1].str()) << c.rate;
    EXPECT_EQ(f[3].str(), t[3].str()) << c.rate;
    // The file tool gives each segment as an object with its own "key" field, while the filter
    // prints a bare list. The keys are pulled out and joined with commas to compare: objects with
    // keys 6, 10 and 14 become "6,10,14".
    std::string fileKeys;
    const std::string segments = f[2].str();
    const std::regex keyOf(R"("key":(\d+))");
    for (auto it = std::sregex_iterator(segments.begin(), segments.end(), keyOf); it != std::sregex_iterator(); ++it)
      fileKeys += (fileKeys.empty() ? "" : ",") + (*it)[1].str();
    EXPECT_EQ(fileKeys, t[2].str()) << c.rate;
  }
}

// Seven inputs are given with -j 1: a good WAV, a file that does not exist, a 2 s file, a silent
// file, a 6000 Hz file, a text file named .wav, and a 24-bit FLAC. Results go to standard output
// and errors to standard error, each in argument order. The silent file is an answer rather than a
// failure. Any failure makes the exit status 1.
TEST_F(FileTool, AFailingFileDoesNotStopTheBatch) {
  const std::vector<float> tonal = cadence(60, false, 8000, 8 * 8000);
  const std::string good = write("good.wav", tonal, 8000, FLOAT_WAV);
  const std::string flac = write("good.flac", cadence(57, true, 16000, 5 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  const std::string brief = write("brief.wav", cadence(60, false, 8000, 2 * 8000), 8000, FLOAT_WAV);
  const std::string silent = write("silent.wav", std::vector<float>(5 * 8000, 0.0f), 8000, FLOAT_WAV);
  const std::string slow = write("slow.wav", cadence(60, false, 6000, 5 * 6000), 6000, FLOAT_WAV);
  // The path is built but no file is ever written there.
  const std::string missing = path("missing.wav");
  std::FILE* junk = std::fopen(path("junk.wav").c_str(), "w");
  std::fputs("not audio at all", junk);
  std::fclose(junk);

  const testing_process::Outcome o = tool({"-j", "1", good, missing, brief, silent, slow, path("junk.wav"), flac});
  EXPECT_EQ(o.status, 1);
  const std::vector<std::string> out = lines(o.out);
  // A silent file has been analysed: its answer is no key.
  ASSERT_EQ(out.size(), 3u) << o.out;
  EXPECT_EQ(withoutConfidence(out[0]), good + ": C major (8B, 1d); confidence * (harmonic); segments: C major");
  EXPECT_EQ(out[1], silent + ": no key (silent)");
  EXPECT_EQ(withoutConfidence(out[2]), flac + ": A minor (8A, 1m); confidence * (harmonic); segments: A minor");
  const std::vector<std::string> errors = lines(o.err);
  ASSERT_EQ(errors.size(), 5u) << o.err;
  EXPECT_EQ(errors[0], "tonvera-file: " + missing + ": cannot read: no such file");
  EXPECT_EQ(errors[1], "tonvera-file: " + brief + ": shorter than 3 seconds");
  EXPECT_EQ(errors[2], "tonvera-file: " + slow + ": frame rate 6000 Hz is below 8000 Hz");
  EXPECT_EQ(errors[3], "tonvera-file: " + path("junk.wav") + ": not an audio file (or not a format this tool reads)");
  // The summary counts every argument: 2 analysed + 1 no key + 4 failed = 7.
  EXPECT_EQ(errors[4], "tonvera-file: 7 files: 2 analysed, 1 no key, 0 skipped, 4 failed");

  // With no failure the status is 0 and the summary still appears, because more than one file was
  // given.
  const testing_process::Outcome allGood = tool({good, flac});
  EXPECT_EQ(allGood.status, 0);
  EXPECT_EQ(allGood.err, "tonvera-file: 2 files: 2 analysed, 0 no key, 0 skipped, 0 failed\n");
  // One file: no summary.
  EXPECT_EQ(tool({good}).err, "");
}

// A header alone can claim a huge frame size. The tool must refuse it by its channel count, exit
// with status 1, and print one line.
TEST_F(FileTool, AHeaderClaimingTooManyChannelsIsRefused) {
  // A float WAV header claiming 1024 channels at 192000 Hz, with ten frames.
  const std::string wav = floatWavBytes(1024, 192000, 1024 * 4 * 10);
  std::FILE* f = std::fopen(path("wide.wav").c_str(), "wb");
  std::fwrite(wav.data(), 1, wav.size(), f);
  std::fclose(f);
  const testing_process::Outcome o = tool({path("wide.wav")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tonvera-file: " + path("wide.wav") + ": too many channels (1024)\n");
}

TEST_F(FileTool, SegmentsOfAnyLengthAndAPartialLastOne) {
  // 13 s in segments of 5: the last 3 s are a segment of their own; 12 s: the
  // last 2 s only join the whole-file key. No limit on the number of segments.
  const std::string thirteen = write("13.wav", cadence(62, false, 8000, 13 * 8000), 8000, FLOAT_WAV);
  const std::string twelve = write("12.wav", cadence(62, false, 8000, 12 * 8000), 8000, FLOAT_WAV);
  const std::string long_ = write("long.wav", cadence(62, false, 8000, 102 * 8000), 8000, FLOAT_WAV);
  const testing_process::Outcome o = tool({"--json", "--segment", "5", thirteen, twelve});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> out = lines(o.out);
  ASSERT_EQ(out.size(), 2u);
  const std::regex starts(R"("start":(\d+))");
  // The captured lambda collects the "start" values in order, so three segments at 0, 5 and 10 s
  // give "0,5,10".
  auto startsOf = [&](const std::string& whole) {
    // The segments' starts; the key regions that follow have starts of their own.
    const std::string line = whole.substr(0, whole.find("\"regions\""));
    std::string s;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), starts); it != std::sregex_iterator(); ++it)
      s += (s.empty() ? "" : ",") + (*it)[1].str();
    return s;
  };
  EXPECT_EQ(startsOf(out[0]), "0,5,10");
  EXPECT_EQ(startsOf(out[1]), "0,5");
  // 34 segments of 3 s: more than the filter's 32.
  const testing_process::Outcome many = tool({"--json", "--segment", "3", long_});
  ASSERT_EQ(many.status, 0);
  const std::string all = startsOf(many.out);
  EXPECT_EQ(std::count(all.begin(), all.end(), ','), 33);
  EXPECT_EQ(all.substr(all.size() - 6), ",96,99");
}

// The same seven files are run with -j 1, 2 and 6. The standard output must be identical byte for
// byte, so the lines keep argument order however many files run at once.
TEST_F(FileTool, ParallelFilesPrintTheSameLinesInTheSameOrder) {
  std::vector<std::string> args = {"-j", "1"};
  const int rates[] = {8000, 11025, 22050, 44100, 48000, 16000};
  // File i has tonic 55 + 3i, is minor when i is odd, runs at rates[i], and lasts 4 + i seconds.
  // The result is a spread of keys, rates and lengths.
  for (int i = 0; i < 6; ++i)
    args.push_back(write("f" + std::to_string(i) + ".wav", cadence(55 + 3 * i, i % 2 == 1, static_cast<std::uint32_t>(rates[i]),
                                                                 static_cast<std::uint32_t>((4 + i) * rates[i])),
                         rates[i], FLOAT_WAV));
  // A stereo file: its channels are averaged, as the library does.
  const std::vector<float> left = cadence(62, false, 44100, 5 * 44100), right = cadence(50, false, 44100, 5 * 44100);
  std::vector<float> stereo;
  // Samples are interleaved frame by frame, left then right, to match the 2 channels given to
  // write.
  for (std::size_t i = 0; i < left.size(); ++i) {
    stereo.push_back(left[i]);
    stereo.push_back(right[i]);
  }
  args.push_back(write("stereo.flac", stereo, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2));
  const testing_process::Outcome one = tool(args);
  EXPECT_EQ(withoutConfidence(lines(one.out).back()),
            args.back() + ": D major (10B, 3d); confidence * (harmonic); segments: D major");
  // args[1] is the value after "-j", so only the job count changes between the runs.
  args[1] = "2";
  const testing_process::Outcome two = tool(args);
  args[1] = "6";
  const testing_process::Outcome six = tool(args);
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(lines(one.out).size(), 7u);
  EXPECT_EQ(two.out, one.out);
  EXPECT_EQ(six.out, one.out);
}

// Help and version go to standard output with status 0. Every wrong command line gives status 2,
// nothing on standard output, and exactly two lines on standard error.
TEST_F(FileTool, CommandLine) {
  const testing_process::Outcome help = tool({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 only checks whether the text starts with the usage line.
  EXPECT_EQ(help.out.rfind("usage: tonvera-file [options] FILE...\n", 0), 0u);
  const testing_process::Outcome version = tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tonvera-file " TONVERA_VERSION "\n");
  EXPECT_EQ(version.err, "");

  // A wrong command line: its one message, and where the usage is.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } wrong[] = {
      {{}, "no file given"},
      {{"--segment", "2", "x.wav"}, "--segment needs a number of seconds from 3 to 60"},
      {{"--segment=61", "x.wav"}, "--segment needs a number of seconds from 3 to 60"},
      {{"--segment"}, "--segment needs a number of seconds from 3 to 60"},
      {{"--segment=", "x.wav"}, "--segment needs a number of seconds from 3 to 60"},
      {{"--segment", "5s", "x.wav"}, "--segment needs a number of seconds from 3 to 60"},
      {{"-j", "0", "x.wav"}, "-j needs a number from 1 to 256"},
      {{"-j0", "x.wav"}, "-j needs a number from 1 to 256"},
      {{"--bogus", "x.wav"}, "unknown option --bogus"},
      {{"--bogus=3", "x.wav"}, "unknown option --bogus"},
      {{"--json=yes", "x.wav"}, "--json takes no value"},
      {{"--notation=wheel", "x.wav"}, "--notation needs name, alphanumeric, openkey, short or all"},
      {{"--tag-notation", "all", "x.wav"}, "--tag-notation needs short, name, alphanumeric or openkey"},
      {{"--method=fast", "x.wav"}, "--method needs harmonic or classic"},
      {{"--raw=7999", "x.wav"}, "--raw needs a number from 8000 to 1000000"},
      {{"--plot=", "x.wav"}, "--plot needs a folder"},
      {{"--json", "--csv", "x.wav"}, "--json and --csv cannot be used together"},
  };
  // Status 2, an empty standard output, and the exact message followed by the pointer to --help.
  for (const auto& c : wrong) {
    const testing_process::Outcome o = tool(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("tonvera-file: ") + c.message + "\ntry 'tonvera-file --help'\n");
  }

  // --option=VALUE and -jN say what the two-argument forms say.
  const std::string wav = write("d.wav", cadence(62, false, 8000, 8 * 8000), 8000, FLOAT_WAV);
  // The same options in separate and in joined form must give the same JSON. "start":4 proves that
  // --segment 4 reached the 8 s file: its segments start at 0 and 4.
  const testing_process::Outcome apart =
      tool({"--json", "--segment", "4", "--method", "classic", "-j", "1", wav});
  const testing_process::Outcome joined = tool({"--json", "--segment=4", "--method=classic", "-j1", wav});
  ASSERT_EQ(apart.status, 0) << apart.err;
  EXPECT_EQ(joined.status, 0);
  EXPECT_EQ(joined.out, apart.out);
  EXPECT_NE(apart.out.find("\"start\":4,"), std::string::npos);
  EXPECT_EQ(tool({"--notation=openkey", wav}).out, tool({"--notation", "openkey", wav}).out);
}

// A folder walk finds audio files in subfolders. It skips hidden files and folders, and counts
// other files as skipped rather than failed. It lists paths in plain character order: "Z.wav"
// comes before "a/…" and "b/10.wav" before "b/2.wav".
TEST_F(FileTool, FoldersGiveTheirAudioFilesByName) {
  const std::vector<float> d = cadence(62, false, 8000, 4 * 8000);
  for (const char* folder : {"music", "music/b", "music/a", "music/.hidden", "music/a/c"})
    ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0) << folder;
  for (const char* name : {"music/b/2.wav", "music/b/10.wav", "music/a/c/deep.wav", "music/Z.wav", "music/.dot.wav",
                           "music/.hidden/h.wav", "music/z.wav"})
    write(name, d, 8000, FLOAT_WAV);
  // All three files hold the same text whatever their extension; none of them is audio.
  for (const char* name : {"music/cover.jpg", "music/a/playlist.m3u", "music/notes.txt"}) {
    std::ofstream out(path(name));
    out << "#EXTM3U\nnot audio\n";
  }
  // A link to a folder is not followed (here it would loop); a link to a
  // file is its file.
  ASSERT_EQ(::symlink("..", path("music/a/up").c_str()), 0);
  ASSERT_EQ(::symlink("../z.wav", path("music/b/link.wav").c_str()), 0);

  const testing_process::Outcome o = tool({"--notation", "short", path("music") + "/"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> files;
  // Each output line starts with the file's path followed by ": ", so the text before that is the
  // file.
  for (const std::string& line : lines(o.out)) files.push_back(line.substr(0, line.find(": ")));
  const std::string m = path("music") + "/";
  EXPECT_EQ(files, (std::vector<std::string>{m + "Z.wav", m + "a/c/deep.wav", m + "b/10.wav", m + "b/2.wav",
                                             m + "b/link.wav", m + "z.wav"}));
  // 9 files: the six audio files found plus the three non-audio files, which count as skipped. The
  // hidden folder and the dot file are not counted at all.
  EXPECT_EQ(o.err, "tonvera-file: 9 files: 6 analysed, 0 no key, 3 skipped, 0 failed\n");

  // Named on the command line, a file that is not audio still fails; a
  // hidden file named is read.
  const testing_process::Outcome named = tool({path("music/notes.txt"), path("music/.dot.wav")});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(lines(named.out).size(), 1u);
  EXPECT_EQ(named.err, "tonvera-file: " + path("music/notes.txt") +
                           ": not an audio file (or not a format this tool reads)\n"
                           "tonvera-file: 2 files: 1 analysed, 0 no key, 0 skipped, 1 failed\n");

  // An empty folder is not an error: status 0 with a single notice and no summary.
  ASSERT_EQ(::mkdir(path("empty").c_str(), 0755), 0);
  const testing_process::Outcome empty = tool({path("empty")});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "tonvera-file: no file found\n");
}

TEST_F(FileTool, AFolderThatCannotBeReadIsReportedAndTheWalkGoesOn) {
  // As root every folder is readable: the tool then runs as nobody.
  const bool root = ::geteuid() == 0;
  // dir and the files are opened up so that the unprivileged user can reach and read everything
  // except the locked folder.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("music").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("music/locked").c_str(), 0755), 0);
  const std::vector<float> d = cadence(62, false, 8000, 4 * 8000);
  for (const char* name : {"music/a.wav", "music/locked/b.wav", "music/m.wav"}) {
    write(name, d, 8000, FLOAT_WAV);
    ASSERT_EQ(::chmod(path(name).c_str(), 0644), 0);
  }
  ASSERT_EQ(::chmod(path("music/locked").c_str(), 0), 0);
  std::vector<std::string> args;
  if (root) args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // The tool is run directly, not through tool(), so the setpriv prefix can come in front of it;
  // its standard input is empty.
  args.insert(args.end(), {TONVERA_FILE_TOOL, "--notation", "name", path("music")});
  const testing_process::Outcome o = testing_process::run(args, "");
  ::chmod(path("music/locked").c_str(), 0755);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(withoutConfidence(o.out), path("music/a.wav") + ": D major; confidence * (harmonic); segments: D major\n" +
                                          path("music/m.wav") + ": D major; confidence * (harmonic); segments: D major\n");
  // The unreadable folder counts as one failed entry. Its file is neither seen nor counted, giving
  // 3 = 2 analysed + 1 failed.
  EXPECT_EQ(o.err, "tonvera-file: " + path("music/locked") + ": cannot read folder: permission denied\n" +
                       "tonvera-file: 3 files: 2 analysed, 0 no key, 0 skipped, 1 failed\n");
}

// Each file gets an SVG named after its base name. A second file with the same name gets a "-2"
// suffix and a notice on standard error. The JSON line ends with a "plot" field giving the
// picture's path.
TEST_F(FileTool, PlotsShowSegmentsAndTheirScaleAndSayWhereTheyWent) {
  // 13 s in segments of 5: boundaries at 5 and 10 s (the last segment, 3 s
  // long, ends with the file).
  const std::vector<float> d = cadence(62, false, 8000, 13 * 8000);
  ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("b").c_str(), 0755), 0);
  const std::string first = write("a/song.wav", d, 8000, FLOAT_WAV), second = write("b/song.wav", d, 8000, FLOAT_WAV);
  const std::string twelve = write("twelve.wav", cadence(62, false, 8000, 12 * 8000), 8000, FLOAT_WAV);
  const testing_process::Outcome o = tool({"--json", "--segment", "5", "--plot", path("plots"), first, second, twelve});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> out = lines(o.out);
  ASSERT_EQ(out.size(), 3u);
  const std::string plots = path("plots") + "/";
  // The two song.wav files differ only in their folder, so the second one takes the suffixed name.
  const std::string where[] = {plots + "song.wav.svg", plots + "song.wav-2.svg", plots + "twelve.wav.svg"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string field = ",\"plot\":\"" + where[i] + "\"}";
    EXPECT_EQ(out[i].substr(out[i].size() - field.size()), field);
  }
  EXPECT_EQ(o.err, "tonvera-file: " + second + ": its picture is " + where[1] +
                       " (another file of the batch has its name)\n"
                       "tonvera-file: 3 files: 3 analysed, 0 no key, 0 skipped, 0 failed\n");
  // Without --plot the JSON line is the one the Python package gives.
  EXPECT_EQ(tool({"--json", first}).out.find("\"plot\""), std::string::npos);

  // The captured lambda reads a whole file into one string; a file that is missing gives an empty
  // string.
  auto svgOf = [](const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The search restarts one character after each match, so overlapping matches are counted too.
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string svg = svgOf(where[0]);
  // Boundaries at 5 and 10 s give two marks, plus one colour scale for the picture.
  EXPECT_EQ(count(svg, "class=\"segment-boundary\""), 2u);
  EXPECT_EQ(count(svg, "class=\"colour-scale\""), 1u);
  for (const char* label : {">time (minutes:seconds)<", ">key (by name, in wheel order)<", ">score in its window:<",
                            ">lowest<", ">best<", ">segment boundary<"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  // 12 s: segments at 0 and 5, and a 2 s tail that only joins the whole.
  EXPECT_EQ(count(svgOf(where[2]), "class=\"segment-boundary\""), 2u);
}

// A G major cadence is saved as FLAC and as MP3, next to a silent FLAC, all carrying title, artist
// and comment tags. --write-tags must add only the key, in the short form. It must leave the other
// tags and the decoded audio unchanged, and leave the silent file's key tag alone.
TEST_F(FileTool, WriteTagsSetsOnlyTheKey) {
  const std::vector<float> g = cadence(55, false, 44100, 5 * 44100); // G major
  const std::string flac = write("g.flac", g, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string mp3 = write("g.mp3", g, 44100, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  const std::string silent = write("silent.flac", std::vector<float>(5 * 44100, 0.0f), 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  for (const std::string& file : {flac, mp3, silent}) {
    TagLib::FileRef ref(file.c_str());
    ASSERT_FALSE(ref.isNull()) << file;
    ref.tag()->setTitle("A title");
    ref.tag()->setArtist("An artist");
    ref.tag()->setComment("Kept as it is");
    ref.save();
  }
  // The audio is decoded before tagging, so that after tagging it can be compared sample for
  // sample.
  const std::vector<float> flacAudio = decode(flac), mp3Audio = decode(mp3);

  const testing_process::Outcome o = tool({"--write-tags", flac, mp3, silent});
  EXPECT_EQ(o.status, 0); // no key is an answer
  EXPECT_EQ(o.err, "tonvera-file: " + silent + ": no key; its key tag left as it was\n"
                   "tonvera-file: 3 files: 2 analysed, 1 no key, 0 skipped, 0 failed, 2 tagged, 0 unchanged\n");

  {
    TagLib::FLAC::File f(flac.c_str());
    ASSERT_TRUE(f.xiphComment());
    // FLAC keeps the key in a Vorbis comment field called INITIALKEY.
    EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "G");
    EXPECT_EQ(f.xiphComment()->title().to8Bit(), "A title");
    EXPECT_EQ(f.xiphComment()->artist().to8Bit(), "An artist");
    EXPECT_EQ(f.xiphComment()->comment().to8Bit(), "Kept as it is");
  }
  {
    TagLib::MPEG::File f(mp3.c_str());
    ASSERT_TRUE(f.ID3v2Tag());
    // MP3 keeps it in an ID3v2 TKEY frame. Its presence is checked first, because front() on an
    // empty list would be invalid.
    ASSERT_FALSE(f.ID3v2Tag()->frameListMap()["TKEY"].isEmpty());
    EXPECT_EQ(f.ID3v2Tag()->frameListMap()["TKEY"].front()->toString().to8Bit(), "G");
    EXPECT_EQ(f.ID3v2Tag()->title().to8Bit(), "A title");
    EXPECT_EQ(f.ID3v2Tag()->artist().to8Bit(), "An artist");
    EXPECT_EQ(f.ID3v2Tag()->comment().to8Bit(), "Kept as it is");
  }
  {
    TagLib::FLAC::File f(silent.c_str());
    // The silent file was never given a key, and the tool must not add one.
    EXPECT_FALSE(f.xiphComment()->contains("INITIALKEY"));
  }
  EXPECT_EQ(decode(flac), flacAudio);
  EXPECT_EQ(decode(mp3), mp3Audio);
}

// Noise has no key: the tool says so on standard output, its JSON says why,
// the file counts as analysed, and --write-tags leaves the key tag it has.
// A key is written only at --min-confidence or more.
TEST_F(FileTool, NoKeyIsAnAnswerAndOnlyASureKeyIsWritten) {
  // A fixed seed makes the noise the same on every run, so its "no tonal content" answer does not
  // change from run to run.
  std::mt19937 random(11);
  std::normal_distribution<double> gauss(0.0, 0.1);
  std::vector<float> hiss(8 * 16000);
  for (float& v : hiss) v = static_cast<float>(gauss(random));
  const std::string noise = write("noise.flac", hiss, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string g = write("g.flac", cadence(55, false, 16000, 6 * 16000), 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  {
    TagLib::FLAC::File f(noise.c_str());
    // The noise is given an "Am" key beforehand, so the test can show the tag is left as it was.
    f.xiphComment(true)->addField("INITIALKEY", "Am");
    f.save();
  }

  const testing_process::Outcome text = tool({"--write-tags", noise});
  EXPECT_EQ(text.status, 0);
  // A single file gives no summary line, only the notice that the tag was left alone.
  EXPECT_EQ(text.out, noise + ": no key (no tonal content)\n");
  EXPECT_EQ(text.err, "tonvera-file: " + noise + ": no key; its key tag left as it was\n");
  const testing_process::Outcome json = tool({"--json", "--segment", "4", noise});
  EXPECT_EQ(json.status, 0);
  // The JSON for no key has key 24, a reason, empty alphanumeric and Open Key forms, and
  // confidence 0. Each 4 s segment (starting at 0 and at 4) has the same fields.
  EXPECT_NE(json.out.find("{\"file\":\"" + noise + "\",\"key\":24,\"name\":\"no key\",\"reason\":\"no tonal "
                          "content\",\"alphanumeric\":\"\",\"openKey\":\"\",\"method\":\"harmonic\",\"confidence\":0,"
                          "\"segments\":[{\"start\":0,\"key\":24,\"name\":\"no key\",\"reason\":\"no tonal content\","
                          "\"confidence\":0},{\"start\":4,\"key\":24,\"name\":\"no key\",\"reason\":\"no tonal "
                          "content\",\"confidence\":0}]"),
            std::string::npos)
      << json.out;

  // A confidence just under the least never reads as reaching it (0.996 is not "1.00 below 1.00").
  const testing_process::Outcome unsure = tool({"--write-tags", "--min-confidence", "1", g});
  EXPECT_EQ(unsure.status, 0);
  // The confidence must print as 0.dd, never rounded up to 1.00, when it is below the required 1.
  EXPECT_TRUE(std::regex_match(unsure.err, std::regex("tonvera-file: " + g +
                                                      ": confidence 0\\.\\d\\d below 1\\.00; its key tag left as it was\n")))
      << unsure.err;
  {
    TagLib::FLAC::File f(noise.c_str());
    EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "Am");
    TagLib::FLAC::File unsureFile(g.c_str());
    // xiphComment() is tested before its use, because the file may have no Vorbis comment at all.
    EXPECT_FALSE(unsureFile.xiphComment() && unsureFile.xiphComment()->contains("INITIALKEY"));
  }
  // The "=" form of --min-confidence is accepted. At 0.5 the key is written and nothing is printed
  // on standard error.
  const testing_process::Outcome sure = tool({"--write-tags", "--min-confidence=0.5", g});
  EXPECT_EQ(sure.status, 0);
  EXPECT_EQ(sure.err, "");
  TagLib::FLAC::File tagged(g.c_str());
  EXPECT_EQ(tagged.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "G");

  // Each of these is refused: above 1, below 0, not a number, empty, trailing characters, and NaN.
  for (const char* wrong : {"2", "-0.1", "x", "", "0.5x", "nan"}) {
    const testing_process::Outcome o = tool({"--min-confidence", wrong, g});
    EXPECT_EQ(o.status, 2) << wrong;
    EXPECT_EQ(o.err, "tonvera-file: --min-confidence needs a number from 0 to 1\ntry 'tonvera-file --help'\n") << wrong;
  }
}

// --notation chooses how keys appear in text lines and in pictures. --tag-notation chooses what is
// written into tags and accepts every form except "all".
TEST_F(FileTool, NotationsForTextTagsAndPictures) {
  const std::string wav = write("d.wav", cadence(62, false, 8000, 6 * 8000), 8000, FLOAT_WAV);
  const struct {
    const char* notation;
    const char* line;
  } cases[] = {{"all", ": D major (10B, 3d); confidence * (harmonic); segments: D major"},
               {"name", ": D major; confidence * (harmonic); segments: D major"},
               {"alphanumeric", ": 10B; confidence * (harmonic); segments: 10B"},
               {"openkey", ": 3d; confidence * (harmonic); segments: 3d"},
               {"short", ": D; confidence * (harmonic); segments: D"}};
  for (const auto& c : cases) {
    const testing_process::Outcome o = tool({"--notation", c.notation, wav});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(withoutConfidence(lines(o.out).at(0)), wav + c.line) << c.notation;
  }
  EXPECT_EQ(tool({"--tag-notation", "all", wav}).status, 2);

  const std::string flac = write("d.flac", cadence(62, false, 8000, 6 * 8000), 8000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // With alphanumeric chosen for tags, D major is written as "10B" instead of the default "D".
  ASSERT_EQ(tool({"--write-tags", "--tag-notation", "alphanumeric", flac}).status, 0);
  {
    TagLib::FLAC::File f(flac.c_str());
    EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "10B");
  }

  // Pictures: one per file, named after it, the whole key in the title and
  // the 24 keys in the chosen notation; a 10-minute file gets many windows.
  const std::string longer = write("long.wav", cadence(62, false, 8000, 600 * 8000), 8000, FLOAT_WAV);
  // Both pictures must use Open Key: "3d" in the title, and key labels such as 1d, 12m and 5m.
  const testing_process::Outcome drawn = tool({"--plot", path("plots"), "--notation", "openkey", wav, longer});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  for (const std::string& name : {std::string("d.wav.svg"), std::string("long.wav.svg")}) {
    std::ifstream in(path("plots/" + name));
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << name;
    EXPECT_NE(svg.find(">3d, confidence "), std::string::npos) << name;
    for (const char* label : {">1d<", ">12m<", ">5m<"}) EXPECT_NE(svg.find(label), std::string::npos) << label;
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    if (name == "long.wav.svg") {
      // A ten-minute file has many windows, and each window-and-key cell takes its own line, so
      // there are over 200 lines. The time axis reaches 10:00.
      EXPECT_GT(std::count(svg.begin(), svg.end(), '\n'), 200) << "a cell per window and key";
      EXPECT_NE(svg.find(">10:00<"), std::string::npos);
    }
  }
}
