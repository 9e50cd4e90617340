#ifndef TONVERA_FILE_AUDIODECODER_H
#define TONVERA_FILE_AUDIODECODER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace TonveraFile {

// A file that cannot be decoded; the message is in plain words.
class DecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Rates above this are refused: no recording has them, and a header claiming
// one would make the resampler's tables grow with it.
constexpr std::uint32_t LARGEST_DECODED_RATE = 1000000;

// Decodes the first audio stream of any container and codec the FFmpeg
// libraries read (a video file's sound included) into interleaved 32-bit
// float frames, with every channel of the stream, at the stream's own rate
// unless that is above 48000 Hz, which the analysis never needs (such
// streams are resampled to 48000 Hz). A stream that changes its rate or its
// channels part way (concatenated MP3s, a broadcast capture) keeps the
// opening's: later parts are resampled and their channels mixed to it.
// "-" is standard input; with a raw rate the input is headerless mono
// float32 little-endian at that rate. Trailing ID3v1, Lyrics3 and APEv2 tags
// of a regular file are not audio and never reach the decoder. The
// libraries' own log output is silenced. Memory is one decoded packet and
// one converted block, whatever the header claims. One thread at a time.
class AudioDecoder {
public:
  // Throws DecodeError: "cannot read: no such file", "cannot read:
  // permission denied", "not an audio file (or not a format this tool
  // reads)", "no audio stream", "too many channels (N)" (above 256),
  // "frame rate N Hz is above 1000000 Hz", "cannot decode its audio
  // (CODEC)", and "interrupted" once stop (when given) is set: reading a
  // FIFO or standard input never blocks beyond a glance at the flag.
  AudioDecoder(const std::string& path, std::uint32_t rawRate = 0, const std::atomic<bool>* stop = nullptr);
  // Decodes a file already open (read by position only, never closed here:
  // it stays the caller's, who may check and copy the very file decoded);
  // name is the path it was opened by, for formats known by their extension.
  AudioDecoder(int descriptor, const std::string& name, std::uint32_t rawRate = 0,
               const std::atomic<bool>* stop = nullptr);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  std::uint32_t getFrameRate() const;
  std::uint32_t getChannels() const;
  // The container's idea of the stream's length in frames, 0 when unknown
  // or only guessed from the bit rate.
  std::uint64_t getExpectedFrames() const;
  // Whether the container also holds a video stream.
  bool hasVideo() const;

  // Decodes up to maxFrames frames into out (maxFrames * channels floats);
  // returns how many, 0 at the end. Damage the decoder steps over is
  // remembered (see damagedAt); a read that cannot go on throws DecodeError
  // "damaged or truncated at M:SS", and one cut short by stop
  // "interrupted".
  std::size_t read(float* out, std::size_t maxFrames);

  // The frame at which the first damage was met, or -1 for none.
  std::int64_t damagedAt() const;
  // Whether the container ended before its stream did although nothing
  // decoded was damaged (an Ogg file cut between pages: its last page does
  // not end the stream). Known once read has returned 0.
  bool endedEarly() const;

private:
  struct State;
  std::unique_ptr<State> state;
};

// "M:SS", or "H:MM:SS" from an hour on.
std::string clockOf(std::uint64_t frames, std::uint32_t rate);

} // namespace TonveraFile

#endif
