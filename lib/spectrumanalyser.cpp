#include "spectrumanalyser.h"

#include <cmath>
#include <cstring>

#include "audiodata.h"
#include "chromagram.h"
#include "chromatransform.h"
#include "chromatransformfactory.h"
#include "constants.h"
#include "exception.h"
#include "fftadapter.h"
#include "temporalwindowfactory.h"

namespace Tonvera {

SpectrumAnalyser::SpectrumAnalyser(std::uint32_t frameRate,
                                   ChromaTransformFactory* chromaTransformFactory,
                                   TemporalWindowFactory* temporalWindowFactory)
    : chromaTransform(chromaTransformFactory->getChromaTransform(frameRate)),
      temporalWindow(temporalWindowFactory->getTemporalWindow(FRAME_SIZE)) {}

namespace {

typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

// out[k] = in[k] * window[k], and check += each product minus itself: x - x
// is 0 for every finite x and NaN otherwise, so the sum tells whether every
// product is finite, in vectors where a test per sample would not run.
void windowRun(double* out, const double* in, const double* window, std::size_t size, Pair& check) {
  std::size_t k = 0;
  for (; k + 2 <= size; k += 2) {
    Pair x, w;
    std::memcpy(&x, in + k, sizeof x);
    std::memcpy(&w, window + k, sizeof w);
    const Pair windowed = x * w;
    std::memcpy(out + k, &windowed, sizeof windowed);
    check += windowed - windowed;
  }
  for (; k < size; ++k) {
    out[k] = in[k] * window[k];
    check[0] += out[k] - out[k];
  }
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
  const double* window = temporalWindow->data();
  for (std::uint32_t hop = 0; hop <= lastHop; ++hop) {
    // The frame is windowed on its way into the transform's input.
    Pair check = {0.0, 0.0};
    std::uint32_t k = 0;
    audio.visitSamples(hop * HOP_SIZE, frameSize, [&](const double* run, std::size_t length) {
      windowRun(input + k, run, window + k, length, check);
      k += static_cast<std::uint32_t>(length);
    });
    if (!(check[0] == 0.0 && check[1] == 0.0)) throw Exception("Cannot set sample to NaN");
    fft->execute();
    const std::vector<double> chroma = chromaTransform->chromaVector(fft);
    for (std::uint32_t band = 0; band < BANDS; ++band)
      chromagram->setMagnitude(hop, band, chroma[band]);
  }
  return chromagram;
}

} // namespace Tonvera
