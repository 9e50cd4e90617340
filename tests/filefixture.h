#ifndef TONVERA_TESTS_FILEFIXTURE_H
#define TONVERA_TESTS_FILEFIXTURE_H

// A folder of its own for each test of the file tool, files written there
// with libsndfile, and the tool run through its real binary.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "process.h"

namespace {

// A file's bytes, and a file made of bytes.
inline std::string bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void putBytes(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class FileTool : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tonvera-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Writes samples (interleaved when channels > 1) in the given format.
  std::string write(const std::string& name, const std::vector<float>& samples, int rate, int format,
                    int channels = 1) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file) {
      sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
      sf_close(file);
    }
    return path(name);
  }

  // The bytes of a float WAV whose header claims the given format, holding
  // dataBytes zero bytes of samples, whatever the header says.
  static std::string floatWavBytes(std::uint32_t channels, std::uint32_t rate, std::uint32_t dataBytes) {
    std::string wav = "RIFF";
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    auto u16 = [&](std::uint32_t v) { for (int i = 0; i < 2; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    u32(4 + 8 + 16 + 8 + dataBytes);
    wav += "WAVEfmt ";
    u32(16);
    u16(3);
    u16(channels);
    u32(rate);
    u32(rate * channels * 4);
    u16(channels * 4);
    u16(32);
    wav += "data";
    u32(dataBytes);
    return wav + std::string(dataBytes, '\0');
  }

  static std::vector<float> decode(const std::string& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    std::vector<float> out(static_cast<std::size_t>(info.frames * info.channels));
    if (f) {
      sf_readf_float(f, out.data(), info.frames);
      sf_close(f);
    }
    return out;
  }

  static testing_process::Outcome tool(std::vector<std::string> args,
                                       const testing_process::Options& options = testing_process::Options(),
                                       const std::string& input = "") {
    args.insert(args.begin(), TONVERA_FILE_TOOL);
    return testing_process::run(args, input, options);
  }

  std::string dir;
};

const int FLOAT_WAV = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

} // namespace

#endif
