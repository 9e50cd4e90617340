#include <tonvera/file/audiodecoder.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

namespace TonveraFile {

namespace {

constexpr std::uint32_t HIGHEST_RATE = 48000;
// More channels than any real recording has: a header claiming more lies.
constexpr std::uint32_t MOST_CHANNELS = 256;
// Converted frames made at a time: a stream resampled up from a very low
// rate still yields its output a block at a time.
constexpr int OUT_BLOCK = 16384;
// Bytes the demuxer asks for at a time.
constexpr int IO_BUFFER = 32768;
// How long a read of a FIFO or standard input waits before it looks at the
// stop flag again.
constexpr int STOP_GLANCE_MS = 100;
// The largest Ogg page: header, 255 lacing values, 255 segments of 255.
constexpr std::size_t LARGEST_OGG_PAGE = 27 + 255 + 255 * 255;
// The bytes a pipe's input keeps from the demuxer until it ends: enough for
// the trailing tags files carry (an ID3v1 tag is 128, an APE tag with a
// few fields a few hundred). With what one read may add, it stays within
// the tail that is kept anyway.
constexpr std::size_t PIPE_HOLD = 16384;
static_assert(PIPE_HOLD + IO_BUFFER <= LARGEST_OGG_PAGE, "held bytes must lie within the kept tail");

void silenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether bytes (the end of an Ogg file) finish with a whole page that ends
// its logical stream. An encoder always closes with such a page; a file cut
// short ends in the middle of one, or after one that promised more.
bool oggEndsWhole(const std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t at = size >= 27 ? size - 27 + 1 : 0; at-- > 0;) {
    if (size - at > LARGEST_OGG_PAGE) break;
    if (std::memcmp(bytes.data() + at, "OggS", 4) != 0 || bytes[at + 4] != 0) continue;
    const std::size_t segments = bytes[at + 26];
    if (at + 27 + segments > size) continue;
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) length += bytes[at + 27 + i];
    if (at + length == size) return (bytes[at + 5] & 0x04) != 0;
  }
  return false;
}

// A channel layout the converter can mix from or to: one that only counts
// its channels gets the usual layout of that count.
AVChannelLayout mixable(const AVChannelLayout& layout) {
  AVChannelLayout out{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&out, layout.nb_channels);
  else if (av_channel_layout_copy(&out, &layout) < 0) av_channel_layout_default(&out, layout.nb_channels);
  return out;
}

} // namespace

std::string clockOf(std::uint64_t frames, std::uint32_t rate) {
  const std::uint64_t seconds = rate ? frames / rate : 0;
  std::ostringstream out;
  if (seconds >= 3600) out << seconds / 3600 << ":" << (seconds / 60 % 60 < 10 ? "0" : "");
  out << seconds / 60 % 60 << ":" << (seconds % 60 < 10 ? "0" : "") << seconds % 60;
  return out.str();
}

struct AudioDecoder::State {
  // The input, read by the demuxer through the callbacks below: a regular
  // file by offset and up to the end of its audio (trailing tags left out),
  // anything else (FIFO, device, standard input) as it comes, waiting only
  // in short glances so that a stop is seen.
  int fd = -1;
  bool ownFd = false;
  bool regular = false;
  std::int64_t position = 0;
  std::int64_t end = 0;
  // The last bytes read from an input that cannot be read again.
  std::vector<std::uint8_t> tail;
  // Of those, the ones not yet handed to the demuxer: a pipe's trailing
  // tags are known only at its end, and a demuxer handed them takes them
  // for a damaged frame.
  std::vector<std::uint8_t> held;
  bool inputEnded = false;
  // Where the last packet the demuxer gave ended in the input, or -1.
  std::int64_t packetEnd = -1;
  const std::atomic<bool>* stop = nullptr;
  AVIOContext* io = nullptr;

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool video = false;
  bool ogg = false;
  // What the converter takes: it is set up again whenever a frame differs.
  std::uint32_t inRate = 0;
  int inFormat = -1;
  AVChannelLayout inLayout{};
  // What every frame handed out has: the opening's rate and channels.
  std::uint32_t outRate = 0;
  AVChannelLayout outLayout{};
  std::uint32_t channels = 0;
  std::uint64_t expected = 0;
  // Converted frames not yet handed out.
  std::vector<float> ready;
  std::size_t readyAt = 0;
  std::uint64_t delivered = 0;
  std::int64_t damage = -1;
  bool endedEarly = false;
  bool inputDone = false;
  // The converter holds more output than the last block took.
  bool draining = false;
  bool flushing = false;
  bool flushed = false;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (ownFd) ::close(fd);
  }

  bool stopped() const { return stop && stop->load(); }

  static int readInput(void* opaque, std::uint8_t* buffer, int size) {
    State& s = *static_cast<State*>(opaque);
    if (!s.regular) return s.readPipe(buffer, size);
    if (s.position >= s.end) return AVERROR_EOF;
    size = static_cast<int>(std::min<std::int64_t>(size, s.end - s.position));
    for (;;) {
      if (s.stopped()) return AVERROR_EXIT;
      const ssize_t got = ::pread(s.fd, buffer, static_cast<std::size_t>(size), s.position);
      if (got > 0) {
        s.position += got;
        return static_cast<int>(got);
      }
      if (got == 0) {
        s.inputEnded = true;
        return AVERROR_EOF;
      }
      if (errno != EINTR && errno != EAGAIN) return AVERROR(errno);
    }
  }

  // Hands out what was read, all but the last PIPE_HOLD bytes until the
  // input ends, and then the rest less its trailing tags.
  int readPipe(std::uint8_t* buffer, int size) {
    for (;;) {
      if (inputEnded) {
        if (held.empty()) return AVERROR_EOF;
        return handHeld(buffer, std::min<std::size_t>(static_cast<std::size_t>(size), held.size()));
      }
      if (held.size() > PIPE_HOLD)
        return handHeld(buffer, std::min<std::size_t>(static_cast<std::size_t>(size), held.size() - PIPE_HOLD));
      if (stopped()) return AVERROR_EXIT;
      pollfd wait{fd, POLLIN, 0};
      const int readable = ::poll(&wait, 1, STOP_GLANCE_MS);
      if (readable < 0 && errno != EINTR) return AVERROR(errno);
      if (readable <= 0) continue;
      // At most a buffer's worth, so what is held stays within the tail.
      const std::size_t at = held.size(), want = std::min<std::size_t>(static_cast<std::size_t>(size), IO_BUFFER);
      held.resize(at + want);
      const ssize_t got = ::read(fd, held.data() + at, want);
      held.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got > 0) {
        position += got;
        keepTail(held.data() + at, static_cast<std::size_t>(got));
      } else if (got == 0) {
        inputEnded = true;
        // Only now is the end known: trailing tags are cut from what waits.
        const std::int64_t first = position - static_cast<std::int64_t>(held.size());
        const std::int64_t audio = audioEnd(position);
        if (audio >= first && audio < position) held.resize(static_cast<std::size_t>(audio - first));
      } else if (errno != EINTR && errno != EAGAIN) {
        return AVERROR(errno);
      }
    }
  }

  int handHeld(std::uint8_t* buffer, std::size_t count) {
    std::memcpy(buffer, held.data(), count);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
  }

  static std::int64_t seekInput(void* opaque, std::int64_t offset, int whence) {
    State& s = *static_cast<State*>(opaque);
    if (!s.regular) return AVERROR(ESPIPE);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return s.end;
    std::int64_t target = -1;
    if (whence == SEEK_SET) target = offset;
    else if (whence == SEEK_CUR) target = s.position + offset;
    else if (whence == SEEK_END) target = s.end + offset;
    if (target < 0) return AVERROR(EINVAL);
    s.position = target;
    return target;
  }

  static int interruptCheck(void* opaque) { return static_cast<State*>(opaque)->stopped() ? 1 : 0; }

  void keepTail(const std::uint8_t* bytes, std::size_t count) {
    tail.insert(tail.end(), bytes, bytes + count);
    if (tail.size() > 2 * LARGEST_OGG_PAGE) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(LARGEST_OGG_PAGE));
  }

  // An input that cannot be read again answers from its tail.
  bool readAt(std::int64_t at, void* into, std::size_t count) const {
    if (regular) return at >= 0 && ::pread(fd, into, count, at) == static_cast<ssize_t>(count);
    const std::int64_t first = position - static_cast<std::int64_t>(tail.size());
    if (at < first || at + static_cast<std::int64_t>(count) > position) return false;
    std::memcpy(into, tail.data() + (at - first), count);
    return true;
  }

  // Whether a pipe's input, once the demuxer could go no further, ended
  // with tags that follow its last packet and nothing else: a regular file
  // leaves them out before the demuxer sees them (see audioEnd), a pipe
  // cannot. What is left is read to its end, as far as a tail holds.
  bool endsInTagsOnly() {
    if (regular || packetEnd < 0) return false;
    std::vector<std::uint8_t> rest(IO_BUFFER);
    while (!inputEnded) {
      if (position - packetEnd > static_cast<std::int64_t>(LARGEST_OGG_PAGE)) return false;
      if (readInput(this, rest.data(), static_cast<int>(rest.size())) < 0 && !inputEnded) return false;
    }
    const std::int64_t audio = audioEnd(position);
    return audio < position && audio == packetEnd;
  }

  bool bytesAre(std::int64_t at, const char* text) const {
    const std::size_t count = std::strlen(text);
    std::vector<char> bytes(count);
    return readAt(at, bytes.data(), count) && std::memcmp(bytes.data(), text, count) == 0;
  }

  // Where a regular file's audio ends: trailing ID3v1, Lyrics3 (v1 and v2)
  // and APEv2 tags, in any order, are not audio, and a decoder that reads
  // to the end of the file would take them for a damaged frame.
  std::int64_t audioEnd(std::int64_t size) const {
    std::int64_t at = size;
    for (int tags = 0; tags < 8; ++tags) {
      if (at >= 128 && bytesAre(at - 128, "TAG")) {
        at -= 128;
        continue;
      }
      if (at >= 15 && bytesAre(at - 9, "LYRICS200")) {
        char digits[7] = {};
        if (readAt(at - 15, digits, 6) && std::all_of(digits, digits + 6, [](char c) { return c >= '0' && c <= '9'; })) {
          const std::int64_t length = std::atoll(digits) + 15;
          if (length <= at && bytesAre(at - length, "LYRICSBEGIN")) {
            at -= length;
            continue;
          }
        }
      }
      if (at >= 20 && bytesAre(at - 9, "LYRICSEND")) {
        // Version 1 has no length: its start lies within 5100 bytes of text.
        const std::int64_t from = std::max<std::int64_t>(0, at - 9 - 5100 - 11);
        std::vector<char> text(static_cast<std::size_t>(at - 9 - from));
        if (readAt(from, text.data(), text.size())) {
          const std::string window(text.begin(), text.end());
          const std::size_t begin = window.rfind("LYRICSBEGIN");
          if (begin != std::string::npos) {
            at = from + static_cast<std::int64_t>(begin);
            continue;
          }
        }
      }
      std::uint8_t footer[32];
      if (at >= 32 && readAt(at - 32, footer, sizeof footer) && std::memcmp(footer, "APETAGEX", 8) == 0) {
        const std::int64_t length =
            static_cast<std::int64_t>(littleEndian32(footer + 12)) + ((littleEndian32(footer + 20) & 0x80000000u) ? 32 : 0);
        if (length >= 32 && length <= at) {
          at -= length;
          continue;
        }
      }
      break;
    }
    return at;
  }

  // Whether an Ogg file's last page ends its stream (see oggEndsWhole).
  bool oggComplete() {
    if (!regular) return oggEndsWhole(tail);
    const std::int64_t from = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(LARGEST_OGG_PAGE));
    std::vector<std::uint8_t> last(static_cast<std::size_t>(end - from));
    return readAt(from, last.data(), last.size()) && oggEndsWhole(last);
  }

  void noteDamage() {
    // Where decoding stands: what was handed out and what waits to be.
    if (damage < 0) damage = static_cast<std::int64_t>(delivered + (ready.size() - readyAt) / std::max<std::uint32_t>(1, channels));
  }

  // Sets the converter up for frames of this rate, sample format and
  // layout, to the opening's rate and layout; false when it cannot be.
  bool convertFrom(int rate, int sampleFormat, const AVChannelLayout& layout, bool opening) {
    if (rate <= 0 || static_cast<std::uint32_t>(rate) > LARGEST_DECODED_RATE || layout.nb_channels <= 0 ||
        layout.nb_channels > static_cast<int>(MOST_CHANNELS))
      return false;
    swr_free(&resampler);
    // The opening converts into its own layout unchanged; a later part is
    // mixed into it, which needs layouts that name their channels.
    AVChannelLayout from = opening ? AVChannelLayout{} : mixable(layout);
    AVChannelLayout to = opening ? AVChannelLayout{} : mixable(outLayout);
    if (opening && (av_channel_layout_copy(&from, &layout) < 0 || av_channel_layout_copy(&to, &layout) < 0)) {
      av_channel_layout_uninit(&from);
      av_channel_layout_uninit(&to);
      return false;
    }
    const bool made = swr_alloc_set_opts2(&resampler, &to, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate), &from,
                                          static_cast<AVSampleFormat>(sampleFormat), rate, 0, nullptr) >= 0 &&
                      swr_init(resampler) >= 0;
    av_channel_layout_uninit(&from);
    av_channel_layout_uninit(&to);
    if (!made) {
      swr_free(&resampler);
      return false;
    }
    inRate = static_cast<std::uint32_t>(rate);
    inFormat = sampleFormat;
    av_channel_layout_uninit(&inLayout);
    if (av_channel_layout_copy(&inLayout, &layout) < 0) return false;
    return true;
  }

  bool sameInput(const AVFrame& decoded) const {
    return resampler && decoded.sample_rate == static_cast<int>(inRate) && decoded.format == inFormat &&
           av_channel_layout_compare(&decoded.ch_layout, &inLayout) == 0;
  }

  // Converts input (a decoded frame's planes; none to drain what the
  // converter holds, or to flush it once flushing) and appends the result
  // to ready, a block at most.
  void convert(const std::uint8_t* const* input, int count) {
    if (!resampler) {
      draining = false;
      return;
    }
    int room = OUT_BLOCK;
    if (!flushing) {
      const int estimate = swr_get_out_samples(resampler, count);
      if (estimate >= 0 && estimate < OUT_BLOCK) room = estimate;
    }
    if (room <= 0) {
      draining = false;
      return;
    }
    const std::size_t at = ready.size();
    ready.resize(at + static_cast<std::size_t>(room) * channels);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(ready.data() + at);
    // Input of no samples drains without flushing; only none at all flushes.
    const std::uint8_t* nothing = nullptr;
    const std::uint8_t* const* in = flushing ? nullptr : input ? input : &nothing;
    const int made = swr_convert(resampler, &out, room, const_cast<const std::uint8_t**>(in), input ? count : 0);
    ready.resize(at + (made < 0 ? 0 : static_cast<std::size_t>(made) * channels));
    if (made < 0) noteDamage();
    draining = made == room && room == OUT_BLOCK;
  }

  // Hands the converter's remainder to ready before it takes another format.
  void finishConversion() {
    flushing = true;
    do convert(nullptr, 0);
    while (draining);
    flushing = false;
  }

  void take(const AVFrame& decoded) {
    if (decoded.decode_error_flags != 0 || (decoded.flags & AV_FRAME_FLAG_CORRUPT)) noteDamage();
    if (!sameInput(decoded)) {
      if (resampler) finishConversion();
      if (!convertFrom(decoded.sample_rate, decoded.format, decoded.ch_layout, false)) {
        // A frame no converter takes (a rate beyond reason, a layout of no
        // channels) is damage: stepped over.
        noteDamage();
        return;
      }
    }
    convert(decoded.extended_data, decoded.nb_samples);
  }

  // Decodes until some frames are ready or the stream ends.
  void refill() {
    if (readyAt == ready.size()) {
      ready.clear();
      readyAt = 0;
    }
    while (ready.empty() && !flushed) {
      if (stopped()) throw DecodeError("interrupted");
      if (draining) {
        convert(nullptr, 0);
        if (flushing && !draining) flushed = true;
        continue;
      }
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        take(*frame);
        av_frame_unref(frame);
        continue;
      }
      if (received == AVERROR_EOF) {
        flushing = true;
        convert(nullptr, 0);
        if (!draining) flushed = true;
        continue;
      }
      if (received != AVERROR(EAGAIN)) {
        noteDamage();
        continue;
      }
      if (inputDone) {
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      const int read = av_read_frame(format, packet);
      if (read == AVERROR_EOF) {
        inputDone = true;
        if (ogg && !oggComplete()) endedEarly = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (read < 0) {
        if (stopped()) throw DecodeError("interrupted");
        // The container itself cannot go on: what decoded so far stands.
        if (!endsInTagsOnly()) noteDamage();
        if (stopped()) throw DecodeError("interrupted");
        inputDone = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->pos >= 0) packetEnd = packet->pos + packet->size;
      if (packet->stream_index == stream) {
        if (packet->flags & AV_PKT_FLAG_CORRUPT) noteDamage();
        const int sent = avcodec_send_packet(codec, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) noteDamage();
      }
      av_packet_unref(packet);
    }
  }

  void openInput(const std::string& path, int given = -1) {
    if (given >= 0) {
      fd = given;
      struct stat status{};
      if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        regular = true;
        end = audioEnd(static_cast<std::int64_t>(status.st_size));
      }
    } else if (path == "-") {
      fd = 0;
    } else {
      // Never blocks, not even on a FIFO nobody writes to yet: the reads wait
      // instead, where a stop is seen.
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw DecodeError("cannot read: no such file");
        if (errno == EACCES || errno == EPERM) throw DecodeError("cannot read: permission denied");
        throw DecodeError(std::string("cannot read: ") + std::strerror(errno));
      }
      ownFd = true;
      struct stat status{};
      if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        regular = true;
        end = audioEnd(static_cast<std::int64_t>(status.st_size));
      }
    }
    std::uint8_t* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER));
    if (!buffer) throw std::bad_alloc();
    io = avio_alloc_context(buffer, IO_BUFFER, 0, this, &State::readInput, nullptr, regular ? &State::seekInput : nullptr);
    if (!io) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    io->seekable = regular ? AVIO_SEEKABLE_NORMAL : 0;
    format = avformat_alloc_context();
    if (!format) throw std::bad_alloc();
    format->pb = io;
    format->interrupt_callback.callback = &State::interruptCheck;
    format->interrupt_callback.opaque = this;
  }
};

AudioDecoder::AudioDecoder(const std::string& path, std::uint32_t rawRate, const std::atomic<bool>* stop)
    : AudioDecoder(-1, path, rawRate, stop) {}

AudioDecoder::AudioDecoder(int descriptor, const std::string& path, std::uint32_t rawRate,
                           const std::atomic<bool>* stop)
    : state(std::make_unique<State>()) {
  silenceLibraries();
  State& s = *state;
  s.stop = stop;
  s.openInput(path, descriptor);
  const AVInputFormat* forced = nullptr;
  AVDictionary* options = nullptr;
  if (rawRate != 0) {
    forced = av_find_input_format("f32le");
    av_dict_set(&options, "sample_rate", std::to_string(rawRate).c_str(), 0);
    av_dict_set(&options, "ch_layout", "mono", 0);
  }
  // The name still helps the formats that are known by their extension.
  const int opened = avformat_open_input(&s.format, path == "-" ? "pipe:" : path.c_str(), forced, &options);
  av_dict_free(&options);
  if (s.stopped()) throw DecodeError("interrupted");
  if (opened < 0) throw DecodeError("not an audio file (or not a format this tool reads)");
  // An MP4 whose index comes last: reading a pipe to its index has passed
  // the audio the index points to, and a pipe cannot go back further than
  // what the demuxer's buffer still holds.
  if (!s.regular) {
    const std::int64_t earliest = avio_tell(s.format->pb) - (s.format->pb->buf_ptr - s.format->pb->buffer);
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
      AVStream* candidate = s.format->streams[i];
      if (candidate->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      const AVIndexEntry* first = avformat_index_get_entry(candidate, 0);
      if (first && first->pos < earliest)
        throw DecodeError("its index follows its audio, which a pipe cannot go back to: give its file name instead");
    }
  }
  if (avformat_find_stream_info(s.format, nullptr) < 0) {
    if (s.stopped()) throw DecodeError("interrupted");
    throw DecodeError("not an audio file (or not a format this tool reads)");
  }
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(s.format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      s.video = true;
  s.ogg = std::strcmp(s.format->iformat->name, "ogg") == 0;
  s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s.stream < 0) throw DecodeError("no audio stream");
  const AVStream* stream = s.format->streams[s.stream];
  if (stream->codecpar->ch_layout.nb_channels > static_cast<int>(MOST_CHANNELS))
    throw DecodeError("too many channels (" + std::to_string(stream->codecpar->ch_layout.nb_channels) + ")");
  // Refused before anything is sized from it: the resampler's tables grow
  // with the ratio of the rates.
  if (stream->codecpar->sample_rate > static_cast<int>(LARGEST_DECODED_RATE))
    throw DecodeError("frame rate " + std::to_string(stream->codecpar->sample_rate) + " Hz is above " +
                      std::to_string(LARGEST_DECODED_RATE) + " Hz");
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  const char* codecName = avcodec_get_name(stream->codecpar->codec_id);
  if (!decoder) throw DecodeError(std::string("cannot decode its audio (") + codecName + ")");
  s.codec = avcodec_alloc_context3(decoder);
  if (!s.codec || avcodec_parameters_to_context(s.codec, stream->codecpar) < 0 ||
      avcodec_open2(s.codec, decoder, nullptr) < 0)
    throw DecodeError(std::string("cannot decode its audio (") + codecName + ")");
  if (s.codec->sample_rate <= 0 || s.codec->ch_layout.nb_channels <= 0)
    throw DecodeError("damaged or unsupported audio stream");
  if (s.codec->sample_rate > static_cast<int>(LARGEST_DECODED_RATE))
    throw DecodeError("frame rate " + std::to_string(s.codec->sample_rate) + " Hz is above " +
                      std::to_string(LARGEST_DECODED_RATE) + " Hz");
  if (s.codec->ch_layout.nb_channels > static_cast<int>(MOST_CHANNELS))
    throw DecodeError("too many channels (" + std::to_string(s.codec->ch_layout.nb_channels) + ")");
  s.outRate = std::min(static_cast<std::uint32_t>(s.codec->sample_rate), HIGHEST_RATE);
  s.channels = static_cast<std::uint32_t>(s.codec->ch_layout.nb_channels);
  if (av_channel_layout_copy(&s.outLayout, &s.codec->ch_layout) < 0) throw std::bad_alloc();
  // A length guessed from the bit rate says nothing about truncation.
  if (s.format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    s.expected = 0;
  } else if (stream->duration > 0 && stream->time_base.den > 0) {
    s.expected = static_cast<std::uint64_t>(av_rescale_q(stream->duration, stream->time_base, AVRational{1, static_cast<int>(s.outRate)}));
  } else if (s.format->duration > 0) {
    s.expected = static_cast<std::uint64_t>(av_rescale(s.format->duration, s.outRate, AV_TIME_BASE));
  }
  // Every channel kept as it is (the analysis mixes them itself), any
  // sample format to interleaved float.
  if (!s.convertFrom(s.codec->sample_rate, s.codec->sample_fmt, s.codec->ch_layout, true))
    throw DecodeError("cannot convert its audio");
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.packet || !s.frame) throw std::bad_alloc();
}

AudioDecoder::~AudioDecoder() = default;

std::uint32_t AudioDecoder::getFrameRate() const { return state->outRate; }
std::uint32_t AudioDecoder::getChannels() const { return state->channels; }
std::uint64_t AudioDecoder::getExpectedFrames() const { return state->expected; }
bool AudioDecoder::hasVideo() const { return state->video; }
std::int64_t AudioDecoder::damagedAt() const { return state->damage; }
bool AudioDecoder::endedEarly() const { return state->endedEarly; }

std::size_t AudioDecoder::read(float* out, std::size_t maxFrames) {
  State& s = *state;
  std::size_t done = 0;
  while (done < maxFrames) {
    s.refill();
    const std::size_t available = (s.ready.size() - s.readyAt) / s.channels;
    if (available == 0) break;
    const std::size_t take = std::min(available, maxFrames - done);
    std::memcpy(out + done * s.channels, s.ready.data() + s.readyAt, take * s.channels * sizeof(float));
    s.readyAt += take * s.channels;
    s.delivered += take;
    done += take;
  }
  return done;
}

} // namespace TonveraFile
