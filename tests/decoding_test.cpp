// Hostile and unlucky files on the decoding side: streams that change their
// rate or channels part way, headers claiming rates no decoder produces,
// signals while a FIFO or standard input keeps the tool waiting, Ogg files
// cut short, and trailing tags that are not damage. Fixtures are written
// here with libsndfile and ffmpeg, as small as shows each fault; the tool
// runs through its real binary.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <tonvera/file/audiodecoder.h>

#include "filefixture.h"
#include "process.h"
#include "signals.h"

using testing_signals::cadence;

namespace {

// The line of stderr about one file, empty when there is none.
std::string lineAbout(const std::string& err, const std::string& file) {
  std::stringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tonvera-file: " + file + ": ", 0) == 0) return line;
  return "";
}

// An ID3v1 tag: 128 bytes at the very end of a file.
std::string id3v1() {
  std::string tag = "TAG";
  for (const char* field : {"Title", "Artist", "Album"}) tag += std::string(field) + std::string(30 - std::strlen(field), '\0');
  tag += "2024" + std::string(30, '\0') + "\x0c";
  return tag;
}

class Decoding : public FileTool {
protected:
  // Runs ffmpeg on inputs made here; the fixture fails loudly if it cannot.
  void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-y"});
    const testing_process::Outcome o = testing_process::run(args, "");
    ASSERT_EQ(o.status, 0) << o.err;
  }

  // An MP3 of a WAV with no ID3v2 or Xing frame: two of them joined are two
  // valid MPEG streams back to back, nothing in between.
  std::string mp3(const std::string& wav, const std::string& name, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-i", wav};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "96k", "-id3v2_version", "0", "-write_xing", "0", path(name)});
    ffmpeg(args);
    return path(name);
  }

  std::string joined(const std::string& name, const std::string& first, const std::string& second) {
    putBytes(path(name), bytesOf(first) + bytesOf(second));
    return path(name);
  }

  static std::vector<float> stereo(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> out;
    for (std::size_t i = 0; i < left.size(); ++i) out.insert(out.end(), {left[i], right[i]});
    return out;
  }
};

struct Decoded {
  std::uint32_t rate = 0, channels = 0;
  std::vector<float> samples;
  std::int64_t damagedAt = -1;
};

Decoded decodeWhole(const std::string& file) {
  TonveraFile::AudioDecoder decoder(file);
  Decoded d;
  d.rate = decoder.getFrameRate();
  d.channels = decoder.getChannels();
  std::vector<float> block(4096 * d.channels);
  for (std::size_t got; (got = decoder.read(block.data(), 4096)) > 0;)
    d.samples.insert(d.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * d.channels));
  d.damagedAt = decoder.damagedAt();
  return d;
}

// The loudness of one channel over the last seconds.
double rmsOfEnd(const Decoded& d, std::uint32_t channel, double seconds) {
  const std::size_t frames = d.samples.size() / d.channels;
  const std::size_t from = frames - static_cast<std::size_t>(seconds * d.rate);
  double sum = 0;
  for (std::size_t f = from; f < frames; ++f) sum += std::pow(d.samples[f * d.channels + channel], 2);
  return std::sqrt(sum / static_cast<double>(frames - from));
}

} // namespace

TEST_F(Decoding, AStreamThatChangesItsRateOrChannelsKeepsTheOpeningFormat) {
  // 3 s, then 30 s in another format: the opening's rate and channels hold
  // throughout, the later part converted to them, its every channel heard.
  const std::vector<float> opening = cadence(60, false, 44100, 3 * 44100);
  const std::vector<float> later = cadence(64, false, 44100, 30 * 44100);
  const std::vector<float> silence(later.size(), 0.0f);
  const std::string monoC = write("c.wav", opening, 44100, FLOAT_WAV);
  const std::string stereoC = write("cc.wav", stereo(opening, opening), 44100, FLOAT_WAV, 2);
  const std::string monoE = write("e.wav", later, 44100, FLOAT_WAV);
  // Only the right channel sounds: a decoder that kept the first channel alone
  // would hear silence.
  const std::string rightE = write("right-e.wav", stereo(silence, later), 44100, FLOAT_WAV, 2);
  const std::string monoC30 = write("c30.wav", cadence(60, false, 44100, 30 * 44100), 44100, FLOAT_WAV);

  struct Case {
    std::string file;
    std::uint32_t rate, channels;
    const char* key;
  };
  const Case cases[] = {
      {joined("stereo-mono.mp3", mp3(stereoC, "s.mp3"), mp3(monoE, "m.mp3")), 44100, 2, "E major"},
      {joined("mono-stereo.mp3", mp3(monoC, "m3.mp3"), mp3(rightE, "r.mp3")), 44100, 1, "E major"},
      {joined("rate.mp3", mp3(monoC, "a.mp3"), mp3(monoC30, "b.mp3", {"-ar", "32000"})), 44100, 1, "C major"},
  };
  for (const Case& c : cases) {
    const Decoded d = decodeWhole(c.file);
    EXPECT_EQ(d.rate, c.rate) << c.file;
    ASSERT_EQ(d.channels, c.channels) << c.file;
    EXPECT_EQ(d.damagedAt, -1) << c.file;
    // 33 s at the opening's rate, give or take the encoder's padding.
    EXPECT_NEAR(static_cast<double>(d.samples.size() / d.channels) / d.rate, 33.0, 0.2) << c.file;
    for (std::uint32_t channel = 0; channel < d.channels; ++channel)
      EXPECT_GT(rmsOfEnd(d, channel, 10), 0.01) << c.file << " channel " << channel;

    const testing_process::Outcome o = tool({c.file});
    EXPECT_EQ(o.status, 0) << c.file << ": " << o.err;
    EXPECT_EQ(o.out.rfind(c.file + ": " + c.key + " (", 0), 0u) << o.out;
  }
}

TEST_F(Decoding, RatesNoDecoderProducesAreRefusedBeforeAnythingIsSizedFromThem) {
  // A 20 kB WAV claiming 536870923 Hz, and an AU (Sun audio) of 40 kB
  // claiming 270000000 Hz: refused in plain words, quickly, in little memory,
  // two at once as well.
  putBytes(path("fast.wav"), floatWavBytes(1, 536870923, 20000));
  std::string au = ".snd";
  for (std::uint32_t word : {24u, 40000u, 3u, 270000000u, 1u})
    for (int shift = 24; shift >= 0; shift -= 8) au += static_cast<char>((word >> shift) & 0xff);
  putBytes(path("fast.au"), au + std::string(40000, '\0'));
  const testing_process::Outcome o = tool({"-j", "2", path("fast.wav"), path("fast.au")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(lineAbout(o.err, path("fast.wav")),
            "tonvera-file: " + path("fast.wav") + ": frame rate 536870923 Hz is above 1000000 Hz");
  EXPECT_EQ(lineAbout(o.err, path("fast.au")),
            "tonvera-file: " + path("fast.au") + ": frame rate 270000000 Hz is above 1000000 Hz");
  EXPECT_THROW(TonveraFile::AudioDecoder decoder(path("fast.au")), TonveraFile::DecodeError);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the tool's";
#endif
  EXPECT_LT(o.peakKilobytes, 200 * 1024);
}

TEST_F(Decoding, SignalsEndABlockedOpenOrRead) {
  // The batch starts with a file that analyses: once its line is out, the
  // tool is at the FIFO or standard input, where nothing ever comes. Each
  // signal must end the wait (or find the tool before it) with the usual
  // message and status.
  const std::string good = write("good.wav", cadence(60, false, 8000, 4 * 8000), 8000, FLOAT_WAV);
  enum class Wait { OpenFifo, ReadFifo, ReadStandardInput };
  for (const Wait wait : {Wait::OpenFifo, Wait::ReadFifo, Wait::ReadStandardInput}) {
    for (const int number : {SIGINT, SIGTERM}) {
      const std::string fifo = path("wait.fifo"), out = path("out.txt");
      std::remove(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      putBytes(out, "");
      int writer = -1;
      testing_process::Options options;
      options.stdoutPath = out;
      options.killAfterMs = 120000; // a hang ends the test, not the run
      if (wait == Wait::ReadStandardInput) options.stdinPath = fifo;
      options.signalNumber = number;
      options.signalWhen = [&] {
        // A writer that stays and never writes: the tool is past its open of
        // the FIFO (or its standard input) and reads.
        if (wait != Wait::OpenFifo && writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return (wait == Wait::OpenFifo || writer >= 0) && bytesOf(out).find('\n') != std::string::npos;
      };
      std::vector<std::string> args = {"-j", "1", "--special", good, wait == Wait::ReadStandardInput ? "-" : fifo};
      const testing_process::Outcome o = tool(args, options);
      if (writer >= 0) close(writer);
      EXPECT_EQ(o.status, 128 + number) << static_cast<int>(wait) << ": " << o.err;
      EXPECT_NE(o.err.find("tonvera-file: interrupted; files not yet tagged were left as they were\n"), std::string::npos)
          << o.err;
      EXPECT_EQ(bytesOf(out).rfind(good + ": C major", 0), 0u);
    }
  }
}

TEST_F(Decoding, AnOggFileCutShortIsReportedLikeAnyTruncatedFile) {
  // Four cadences of 5 s: what is left of a cut still holds whole ones.
  std::vector<float> cadences;
  for (int i = 0; i < 4; ++i) {
    const std::vector<float> one = cadence(60, false, 44100, 5 * 44100);
    cadences.insert(cadences.end(), one.begin(), one.end());
  }
  const std::string wav = write("c.wav", cadences, 44100, FLOAT_WAV);
  for (const char* codec : {"libvorbis", "libopus"}) {
    const std::string whole = path(std::string(codec) + ".ogg");
    ffmpeg({"-i", wav, "-c:a", codec, whole});
    const std::string bytes = bytesOf(whole);
    // Cut at 60%, and at the last page boundary before it: a whole page
    // that does not end the stream is no end either.
    const std::string cut = path(std::string("cut-") + codec + ".ogg");
    putBytes(cut, bytes.substr(0, bytes.size() * 6 / 10));
    const std::string paged = path(std::string("paged-") + codec + ".ogg");
    putBytes(paged, bytes.substr(0, bytes.rfind("OggS", bytes.size() * 6 / 10)));
    const std::string truncated = ": damaged or truncated at 0:\\d\\d of 0:\\d\\d; the key is that of what decoded";
    for (const std::string& file : {cut, paged}) {
      const testing_process::Outcome o = tool({file});
      EXPECT_EQ(o.status, 1) << file;
      EXPECT_TRUE(std::regex_match(lineAbout(o.err, file), std::regex("tonvera-file: " + file + truncated))) << o.err;
      EXPECT_EQ(o.out.rfind(file + ": C major", 0), 0u) << o.out;
    }
    // Through standard input too, where the end cannot be read again.
    testing_process::Options piped;
    piped.stdinPath = cut;
    const testing_process::Outcome p = tool({"-"}, piped);
    EXPECT_EQ(p.status, 1);
    EXPECT_TRUE(std::regex_match(lineAbout(p.err, "-"), std::regex("tonvera-file: -" + truncated))) << p.err;
    // The whole file ends its stream: no message.
    const testing_process::Outcome w = tool({whole});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(lineAbout(w.err, whole), "");
  }
}

TEST_F(Decoding, AWavPackFilesApeTagThroughAPipeIsNotDamage) {
  // ffmpeg ends every WavPack file with an APEv2 tag (its encoder's name at
  // least); a pipe's demuxer meets it where a file's end leaves it out.
  const std::string wav = write("c.wav", cadence(60, false, 44100, 8 * 44100), 44100, FLOAT_WAV);
  const std::string whole = path("c.wv");
  ffmpeg({"-i", wav, "-c:a", "wavpack", "-metadata", "title=t", whole});
  const std::string bytes = bytesOf(whole);
  const std::size_t tag = bytes.rfind("APETAGEX");
  ASSERT_NE(tag, std::string::npos);
  // Half the audio and the tag: damage all the same.
  const std::string cut = path("cut.wv");
  putBytes(cut, bytes.substr(0, tag / 2) + bytes.substr(tag));
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {whole, ""},
      {cut, "tonvera-file: -: damaged at 0:0\\d; the key is that of what decoded"},
  };
  for (const Case& c : cases) {
    testing_process::Options piped;
    piped.stdinPath = c.file;
    const testing_process::Outcome p = tool({"-"}, piped);
    EXPECT_EQ(p.status, c.message.empty() ? 0 : 1) << c.file << ": " << p.err;
    EXPECT_TRUE(std::regex_match(lineAbout(p.err, "-"), std::regex(c.message))) << c.file << ": " << p.err;
    if (c.message.empty()) {
      EXPECT_EQ(p.out.rfind("-: C major", 0), 0u) << p.out;
    }
  }
  const testing_process::Outcome o = tool({whole});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(lineAbout(o.err, whole), "") << o.err;
}

TEST_F(Decoding, AnMp4WhoseIndexComesLastIsRefusedThroughAPipeAndNotCalledDamaged) {
  // Through a pipe the index at the end is reached only past the audio it
  // points to; with the index first, or from the file itself, it decodes.
  const std::string wav = write("c.wav", cadence(60, false, 44100, 8 * 44100), 44100, FLOAT_WAV);
  const std::string last = path("last.m4a"), first = path("first.m4a");
  ffmpeg({"-i", wav, "-c:a", "aac", last});
  ffmpeg({"-i", wav, "-c:a", "aac", "-movflags", "+faststart", first});
  // Small enough to lie whole in what the demuxer has buffered: read back from there.
  const std::string shortWav = write("short.wav", cadence(60, false, 44100, 44100 / 2), 44100, FLOAT_WAV);
  const std::string small = path("small.m4a");
  ffmpeg({"-i", shortWav, "-c:a", "aac", small});
  struct Case {
    std::string file;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {last, 1, "tonvera-file: -: its index follows its audio, which a pipe cannot go back to: give its file name instead"},
      {first, 0, ""},
      {small, 1, "tonvera-file: -: shorter than 3 seconds"},
  };
  for (const Case& c : cases) {
    testing_process::Options piped;
    piped.stdinPath = c.file;
    const testing_process::Outcome p = tool({"-"}, piped);
    EXPECT_EQ(p.status, c.status) << c.file << ": " << p.err;
    EXPECT_EQ(lineAbout(p.err, "-"), c.err) << c.file << ": " << p.err;
    if (c.status == 0) {
      EXPECT_EQ(p.out.rfind("-: C major", 0), 0u) << p.out;
    }
  }
  const testing_process::Outcome o = tool({last});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind(last + ": C major", 0), 0u) << o.out;
}

TEST_F(Decoding, TrailingTagsAreNotDamage) {
  const std::string wav = write("c.wav", cadence(60, false, 44100, 8 * 44100), 44100, FLOAT_WAV);
  const std::string flac = path("plain.flac");
  ffmpeg({"-i", wav, "-c:a", "flac", flac});
  const std::string mp3File = mp3(wav, "plain.mp3");
  const std::string lyrics = "LYRICSBEGININD0000210LYR00020[00:01]a line of text";
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", lyrics.size());
  const std::string lyrics3v2 = lyrics + size + "LYRICS200";
  const std::string lyrics3v1 = "LYRICSBEGIN[00:01]a line of textLYRICSEND";
  std::string apeFooter = "APETAGEX";
  for (std::uint32_t word : {2000u, 32u, 0u, 0u}) // version, size (this footer alone), no items, no flags
    for (int shift = 0; shift < 32; shift += 8) apeFooter += static_cast<char>((word >> shift) & 0xff);
  apeFooter += std::string(8, '\0');

  struct Case {
    const char* name;
    std::string original, tail;
  };
  const Case cases[] = {
      {"id3v1.flac", flac, id3v1()},
      {"ape-id3v1.flac", flac, apeFooter + id3v1()},
      {"lyrics3v2.mp3", mp3File, lyrics3v2 + id3v1()},
      {"lyrics3v1.mp3", mp3File, lyrics3v1 + id3v1()},
  };
  for (const Case& c : cases) {
    putBytes(path(c.name), bytesOf(c.original) + c.tail);
    const testing_process::Outcome o = tool({path(c.name)});
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
    EXPECT_EQ(lineAbout(o.err, path(c.name)), "") << o.err;
    EXPECT_EQ(o.out.rfind(path(c.name) + ": C major", 0), 0u) << o.out;
    // Through a pipe the tags are known only at the end: not damage either.
    testing_process::Options piped;
    piped.stdinPath = path(c.name);
    const testing_process::Outcome p = tool({"-"}, piped);
    EXPECT_EQ(p.status, 0) << c.name << " piped: " << p.err;
    EXPECT_EQ(lineAbout(p.err, "-"), "") << c.name << " piped: " << p.err;
    EXPECT_EQ(p.out.rfind("-: C major", 0), 0u) << c.name << " piped: " << p.out;
  }
  // Undamaged, the FLAC is tagged, and its ID3v1 tag stays where it was.
  const testing_process::Outcome tagged = tool({"--write-tags", "--min-confidence", "0.5", path("id3v1.flac")});
  EXPECT_EQ(tagged.status, 0) << tagged.err;
  TagLib::FLAC::File f(path("id3v1.flac").c_str());
  ASSERT_TRUE(f.isValid());
  EXPECT_EQ(f.xiphComment()->fieldListMap()["INITIALKEY"].toString().to8Bit(), "C");
  const std::string after = bytesOf(path("id3v1.flac"));
  EXPECT_EQ(after.substr(after.size() - 128, 3), "TAG");
}
