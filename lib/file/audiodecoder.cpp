#include <tonvera/file/audiodecoder.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace TonveraFile {

namespace {

constexpr std::uint32_t HIGHEST_RATE = 48000;
// More channels than any real recording has: a header claiming more lies.
constexpr std::uint32_t MOST_CHANNELS = 256;

void silenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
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
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool video = false;
  std::uint32_t inRate = 0;
  std::uint32_t outRate = 0;
  std::uint32_t channels = 0;
  std::uint64_t expected = 0;
  // Converted frames not yet handed out.
  std::vector<float> ready;
  std::size_t readyAt = 0;
  std::uint64_t delivered = 0;
  std::int64_t damage = -1;
  bool inputDone = false;
  bool flushed = false;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  void noteDamage() {
    // Where decoding stands: what was handed out and what waits to be.
    if (damage < 0) damage = static_cast<std::int64_t>(delivered + (ready.size() - readyAt) / std::max<std::uint32_t>(1, channels));
  }

  // Converts a decoded frame (or, with none, what the resampler holds) into
  // ready; called only once everything ready has been handed out.
  void convert(const AVFrame* decoded) {
    const int inCount = decoded ? decoded->nb_samples : 0;
    const int room = swr_get_out_samples(resampler, inCount);
    ready.clear();
    readyAt = 0;
    if (room <= 0) return;
    ready.resize(static_cast<std::size_t>(room) * channels);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(ready.data());
    const int made = swr_convert(resampler, &out, room,
                                 decoded ? const_cast<const std::uint8_t**>(decoded->extended_data) : nullptr, inCount);
    if (made < 0) noteDamage();
    ready.resize(made < 0 ? 0 : static_cast<std::size_t>(made) * channels);
  }

  // Decodes until some frames are ready or the stream ends.
  void refill() {
    while (ready.size() == readyAt && !flushed) {
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) noteDamage();
        convert(frame);
        av_frame_unref(frame);
        continue;
      }
      if (received == AVERROR_EOF) {
        convert(nullptr);
        flushed = true;
        break;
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
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (read < 0) {
        // The container itself cannot go on: what decoded so far stands.
        noteDamage();
        inputDone = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == stream) {
        if (packet->flags & AV_PKT_FLAG_CORRUPT) noteDamage();
        const int sent = avcodec_send_packet(codec, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) noteDamage();
      }
      av_packet_unref(packet);
    }
  }
};

AudioDecoder::AudioDecoder(const std::string& path, std::uint32_t rawRate) : state(std::make_unique<State>()) {
  silenceLibraries();
  State& s = *state;
  const std::string url = path == "-" ? "pipe:0" : "file:" + path;
  const AVInputFormat* forced = nullptr;
  AVDictionary* options = nullptr;
  if (rawRate != 0) {
    forced = av_find_input_format("f32le");
    av_dict_set(&options, "sample_rate", std::to_string(rawRate).c_str(), 0);
    av_dict_set(&options, "ch_layout", "mono", 0);
  }
  const int opened = avformat_open_input(&s.format, url.c_str(), forced, &options);
  av_dict_free(&options);
  if (opened < 0) {
    if (opened == AVERROR(EACCES)) throw DecodeError("cannot read: permission denied");
    if (opened == AVERROR(ENOENT)) throw DecodeError("cannot read: no such file");
    throw DecodeError("not an audio file (or not a format this tool reads)");
  }
  if (avformat_find_stream_info(s.format, nullptr) < 0) throw DecodeError("not an audio file (or not a format this tool reads)");
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(s.format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      s.video = true;
  s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s.stream < 0) throw DecodeError("no audio stream");
  const AVStream* stream = s.format->streams[s.stream];
  if (stream->codecpar->ch_layout.nb_channels > static_cast<int>(MOST_CHANNELS))
    throw DecodeError("too many channels (" + std::to_string(stream->codecpar->ch_layout.nb_channels) + ")");
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  const char* codecName = avcodec_get_name(stream->codecpar->codec_id);
  if (!decoder) throw DecodeError(std::string("cannot decode its audio (") + codecName + ")");
  s.codec = avcodec_alloc_context3(decoder);
  if (!s.codec || avcodec_parameters_to_context(s.codec, stream->codecpar) < 0 ||
      avcodec_open2(s.codec, decoder, nullptr) < 0)
    throw DecodeError(std::string("cannot decode its audio (") + codecName + ")");
  if (s.codec->sample_rate <= 0 || s.codec->ch_layout.nb_channels <= 0)
    throw DecodeError("damaged or unsupported audio stream");
  s.inRate = static_cast<std::uint32_t>(s.codec->sample_rate);
  s.outRate = std::min(s.inRate, HIGHEST_RATE);
  s.channels = static_cast<std::uint32_t>(s.codec->ch_layout.nb_channels);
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
  if (swr_alloc_set_opts2(&s.resampler, &s.codec->ch_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(s.outRate),
                          &s.codec->ch_layout, s.codec->sample_fmt, static_cast<int>(s.inRate), 0, nullptr) < 0 ||
      swr_init(s.resampler) < 0)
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
