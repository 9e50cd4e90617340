#include <tonvera/spectrumanalyser.h>

#include <cmath>
#include <cstring>

#include <tonvera/audiodata.h>
#include <tonvera/chromagram.h>
#include <tonvera/chromatransform.h>
#include <tonvera/chromatransformfactory.h>
#include <tonvera/constants.h>
#include <tonvera/exception.h>
#include <tonvera/fftadapter.h>
#include "audiodataaccess.h"
#include "instructionset.h"
#include <tonvera/temporalwindowfactory.h>

namespace Tonvera {

SpectrumAnalyser::SpectrumAnalyser(std::uint32_t frameRate,
                                   ChromaTransformFactory* chromaTransformFactory,
                                   TemporalWindowFactory* temporalWindowFactory)
    : chromaTransform(chromaTransformFactory->getChromaTransform(frameRate)),
      temporalWindow(temporalWindowFactory->getTemporalWindow(FRAME_SIZE)) {}

namespace {

template <int W> struct Vector {
  typedef double Type __attribute__((vector_size(W * sizeof(double))));
};

// out[k] = in[k] * window[k]; returns 0 when every product is finite and NaN
// otherwise: x - x is 0 for every finite x and NaN for the rest, and a sum
// of such differences tells in vectors where a test per sample would not.
// Four vectors a turn, each with a sum of its own, so the loop's step and
// test come once for four and no addition waits on the one before; a sum of
// zeros and NaNs is zero or NaN however it is grouped.
template <int W>
__attribute__((always_inline)) inline double windowBody(double* out, const double* in,
                                                        const double* window, std::size_t size) {
  typedef typename Vector<W>::Type Lanes;
  constexpr int SUMS = 4;
  Lanes checks[SUMS] = {};
  std::size_t k = 0;
  for (; k + SUMS * W <= size; k += SUMS * W)
    for (int a = 0; a < SUMS; ++a) {
      Lanes x, w;
      std::memcpy(&x, in + k + a * W, sizeof x);
      std::memcpy(&w, window + k + a * W, sizeof w);
      const Lanes windowed = x * w;
      std::memcpy(out + k + a * W, &windowed, sizeof windowed);
      checks[a] += windowed - windowed;
    }
  for (; k + W <= size; k += W) {
    Lanes x, w;
    std::memcpy(&x, in + k, sizeof x);
    std::memcpy(&w, window + k, sizeof w);
    const Lanes windowed = x * w;
    std::memcpy(out + k, &windowed, sizeof windowed);
    checks[0] += windowed - windowed;
  }
  const Lanes check = (checks[0] + checks[1]) + (checks[2] + checks[3]);
  double sum = 0.0;
  for (int i = 0; i < W; ++i) sum += check[i];
  for (; k < size; ++k) {
    out[k] = in[k] * window[k];
    sum += out[k] - out[k];
  }
  return sum;
}

double windowGeneric(double* out, const double* in, const double* window, std::size_t size) {
  return windowBody<2>(out, in, window, size);
}

TONVERA_TARGET("avx512f") double windowAvx512(double* out, const double* in,
                                                       const double* window, std::size_t size) {
  return windowBody<8>(out, in, window, size);
}

TONVERA_TARGET("avx2") double windowAvx2(double* out, const double* in,
                                                  const double* window, std::size_t size) {
  return windowBody<4>(out, in, window, size);
}


} // namespace

std::unique_ptr<Chromagram> SpectrumAnalyser::chromagramOfWholeFrames(AudioData& audio,
                                                                      FftAdapter* fft) const {
  if (audio.getChannels() != 1) throw Exception("Audio must be monophonic to be analysed");
  const std::uint32_t frameSize = fft->getFrameSize();
  const std::uint32_t sampleCount = audio.getSampleCount();
  if (sampleCount < frameSize) return std::make_unique<Chromagram>(0);
  if (frameSize != temporalWindow->size())
    throw Exception("FFT frame size must match the temporal window");

  const std::uint32_t lastHop = (sampleCount - frameSize) / HOP_SIZE;
  auto chromagram = std::make_unique<Chromagram>(lastHop + 1);
  double* input = fft->inputBuffer();
  const detail::KernelLevel level = detail::bestKernelLevel();
  const auto windowRun = detail::pickBuild(level, &windowGeneric, &windowAvx2, &windowAvx512);
  const double* window = temporalWindow->data();
  for (std::uint32_t hop = 0; hop <= lastHop; ++hop) {
    // The frame is windowed on its way into the transform's input.
    double check = 0.0;
    std::uint32_t k = 0;
    detail::AudioDataAccess::visitSamples(audio, hop * HOP_SIZE, frameSize, [&](const double* run, std::size_t length) {
      check += windowRun(input + k, run, window + k, length);
      k += static_cast<std::uint32_t>(length);
    });
    if (check != 0.0) throw Exception("Cannot set sample to NaN");
    fft->execute();
    const std::vector<double> chroma = chromaTransform->chromaVector(fft, level);
    for (std::uint32_t band = 0; band < BANDS; ++band)
      chromagram->setMagnitude(hop, band, chroma[band]);
  }
  return chromagram;
}

} // namespace Tonvera
