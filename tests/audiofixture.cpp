// tonvera-audio-fixture: audio files for the tag tests, through libsndfile.
//   write FORMAT RATE SECONDS TONIC PATH  a cadence (tonic a MIDI note) in
//       FORMAT: wav, aiff, flac, ogg, opus, mp3, rf64, w64
//   decode PATH  prints "FRAMES CHANNELS RATE HASH": the decoded floats' FNV-1a
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "signals.h"

// The command is chosen by argument count and first word. Any other form, or an unknown FORMAT,
// returns 2, and a file that cannot be opened returns 1.
int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "write") == 0) {
    const std::map<std::string, int> formats = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16}, {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16}};
    const auto format = formats.find(argv[2]);
    if (format == formats.end()) return 2;
    const int rate = std::atoi(argv[3]);
    const std::vector<float> samples = testing_signals::cadence(
        std::atoi(argv[5]), false, static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(rate * std::atoi(argv[4])));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format->second;
    SNDFILE* file = sf_open(argv[6], SFM_WRITE, &info);
    if (!file) {
      // sf_strerror with a null handle reports why the last open failed.
      std::fprintf(stderr, "%s\n", sf_strerror(nullptr));
      return 1;
    }
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[2], SFM_READ, &info);
    if (!file) return 1;
    // The buffer holds 4096 frames across every channel, because sf_readf_float counts in frames.
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    std::uint64_t hash = 1469598103934665603ull, frames = 0;
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block.data());
      // Only the bytes of the frames just read are hashed, in the machine's own float byte order.
      // Each byte is XORed in before the multiply, in the FNV-1a order.
      for (std::size_t i = 0; i < static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels) * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
      frames += static_cast<std::uint64_t>(got);
    }
    sf_close(file);
    // Prints the frame count, channels, rate and the hash as 16 zero-padded hex digits.
    std::printf("%llu %d %d %016llx\n", static_cast<unsigned long long>(frames), info.channels, info.samplerate,
                static_cast<unsigned long long>(hash));
    return 0;
  }
  return 2;
}
