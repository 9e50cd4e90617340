// Google Benchmark cases for the hot units. Each checks its own result so a
// broken build cannot report a fast time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "classicsegmentfeed.h"
#include "lowpassfilterprivate.h"
#include <tonvera/chromatransformfactory.h>
#include <tonvera/fftadapter.h>
#include <tonvera/harmonickeyestimator.h>
#include <tonvera/lowpassfilterfactory.h>
#include "signals.h"
#include <tonvera/spectrumanalyser.h>
#include <tonvera/temporalwindowfactory.h>
#include <tonvera/tonvera.h>

using namespace Tonvera;

namespace {

AudioData tone(std::uint32_t rate, std::uint32_t seconds) {
  return testing_signals::audioOf(testing_signals::cadence(60, false, rate, rate * seconds), rate);
}

void BM_ForwardFft16384(benchmark::State& state) {
  FftAdapter fft(16384);
  const std::vector<double> x = testing_signals::randomSamples(16384, 1);
  for (std::uint32_t i = 0; i < 16384; ++i) fft.setInput(i, x[i]);
  for (auto _ : state) {
    fft.execute();
    benchmark::DoNotOptimize(fft.getOutputReal(1));
  }
}
BENCHMARK(BM_ForwardFft16384);

void BM_ChromaVector4410(benchmark::State& state) {
  ChromaTransformFactory factory;
  const ChromaTransform* transform = factory.getChromaTransform(4410);
  FftAdapter fft(16384);
  const std::vector<double> x = testing_signals::randomSamples(16384, 2);
  for (std::uint32_t i = 0; i < 16384; ++i) fft.setInput(i, x[i]);
  fft.execute();
  for (auto _ : state) benchmark::DoNotOptimize(transform->chromaVector(&fft));
}
BENCHMARK(BM_ChromaVector4410);

// One 60 s block at the given rate, filtered and decimated by its factor
// onto a buffer, as the facade does; the block itself is only read.
void BM_Filter(benchmark::State& state) {
  const std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t factor = static_cast<std::uint32_t>(std::floor((rate / 2) / (1975.5332050245 * 1.1)));
  LowPassFilterFactory factory;
  const LowPassFilter* filter = factory.getLowPassFilter(160, rate, 1975.5332050245 * 1.012, 2048);
  const AudioData input = tone(rate, 60);
  Workspace workspace;
  for (auto _ : state) {
    AudioData decimated;
    filter->filterAndDecimate(input, workspace, factor, decimated);
    if (decimated.getSampleCount() != (input.getSampleCount() + factor - 1) / factor)
      throw std::logic_error("outputs");
    benchmark::DoNotOptimize(decimated.getSample(0));
  }
  state.SetItemsProcessed(state.iterations() * input.getSampleCount());
}
BENCHMARK(BM_Filter)->Arg(44100)->Arg(48000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The same block fed to the streaming decimator 16384 floats at a time, as
// the classic feed does.
void BM_StreamingFilter(benchmark::State& state) {
  const std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t factor = static_cast<std::uint32_t>(std::floor((rate / 2) / (1975.5332050245 * 1.1)));
  const LowPassFilter filter(160, rate, 1975.5332050245 * 1.012, 2048);
  const std::vector<float> input = testing_signals::cadence(60, false, rate, rate * 60);
  StreamingDecimator decimator(filter, factor, detail::bestKernelLevel());
  std::vector<double> outputs, trimmed;
  for (auto _ : state) {
    outputs.clear();
    decimator.begin();
    for (std::size_t at = 0; at < input.size(); at += 16384)
      decimator.add(input.data() + at, std::min<std::size_t>(16384, input.size() - at), outputs);
    decimator.end(outputs, trimmed);
    if (outputs.size() != input.size() / factor) throw std::logic_error("outputs");
    benchmark::DoNotOptimize(outputs.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_StreamingFilter)->Arg(44100)->Arg(48000)->Arg(8000)->Unit(benchmark::kMillisecond);

// One 60 s segment through the classic feed with the whole stream's
// workspace beside it, fed as the tool feeds it: the segment and the whole
// stream share their filter when the segment is a whole number of steps.
void BM_ClassicFeedSegment(benchmark::State& state) {
  const std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
  Tonvera::Tonvera facade;
  const std::vector<float> input = testing_signals::cadence(60, false, rate, rate * 60);
  for (auto _ : state) {
    Workspace whole;
    ClassicSegmentFeed feed(facade, rate, SegmentBook(input.size(), 1), &whole);
    for (std::size_t at = 0; at < input.size(); at += 16384)
      feed.appendFinite(input.data() + at, std::min<std::size_t>(16384, input.size() - at));
    if (feed.finish().at(0).estimate.key != KEY_C_MAJOR) throw std::logic_error("key");
  }
}
BENCHMARK(BM_ClassicFeedSegment)->Arg(44100)->Arg(48000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_ChromagramOfWholeFrames(benchmark::State& state) {
  ChromaTransformFactory transforms;
  TemporalWindowFactory windows;
  const SpectrumAnalyser analyser(4410, &transforms, &windows);
  AudioData audio = tone(4410, 60);
  FftAdapter fft(16384);
  for (auto _ : state) {
    const auto chromagram = analyser.chromagramOfWholeFrames(audio, &fft);
    if (chromagram->getHops() != (audio.getSampleCount() - 16384) / 4096 + 1) throw std::logic_error("hops");
  }
}
BENCHMARK(BM_ChromagramOfWholeFrames)->Unit(benchmark::kMillisecond);

// One 60 s segment through a fresh workspace, as the tool does per segment.
void BM_SegmentProgressiveAndFinal(benchmark::State& state) {
  const std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
  Tonvera::Tonvera facade;
  const AudioData segment = tone(rate, 60);
  for (auto _ : state) {
    Workspace workspace;
    facade.progressiveChromagram(segment, workspace);
    facade.finalChromagram(workspace);
    if (facade.keyOfChromagram(workspace) != KEY_C_MAJOR) throw std::logic_error("key");
  }
}
BENCHMARK(BM_SegmentProgressiveAndFinal)->Arg(44100)->Arg(48000)->Arg(8000)->Unit(benchmark::kMillisecond);

} // namespace

// The harmonic estimator alone on 60 s of 44100 Hz stereo, fed as a decoder
// would; the "audio_s_per_s" counter is seconds of audio per second of CPU.
void BM_HarmonicEstimatorStereo44100(benchmark::State& state) {
  const std::uint32_t rate = 44100, seconds = 60;
  const std::vector<float> left = testing_signals::cadence(60, false, rate, rate * seconds);
  const std::vector<float> right = testing_signals::cadence(48, false, rate, rate * seconds);
  std::vector<float> stereo(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    stereo[2 * i] = left[i];
    stereo[2 * i + 1] = right[i];
  }
  for (auto _ : state) {
    HarmonicKeyEstimator estimator(rate, 2);
    for (std::size_t at = 0; at < stereo.size(); at += 2 * 16384)
      estimator.process(stereo.data() + at, std::min<std::size_t>(2 * 16384, stereo.size() - at));
    estimator.finish();
    if (estimator.classifyStream().key != KEY_C_MAJOR)
      throw std::runtime_error("harmonic estimator missed the key");
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HarmonicEstimatorStereo44100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
