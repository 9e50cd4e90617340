/*
 * Wraps FFTW one-dimensional real transforms of a fixed frame size. The forward adapter turns real
 * samples into a complex spectrum, and the inverse adapter turns a spectrum back into samples.
 * Each constructor allocates two FFTW buffers and builds a plan bound to them. Callers fill the
 * input, call execute, then read the outputs. Creating and destroying plans share one mutex, but
 * executing a plan does not lock.
 */
#include <tonvera/fftadapter.h>

#include <cmath>
#include <cstring>
#include <new>

#include <fftw3.h>

#include <tonvera/exception.h>
#include "messages.h"

namespace Tonvera {

// Serialises FFTW planner calls, which are not thread-safe, across every adapter.
std::mutex fftwPlanMutex;

struct FftAdapterPrivate {
  double* samples = nullptr;
  fftw_complex* spectrum = nullptr;
  fftw_plan plan = nullptr;
};

struct InverseFftAdapterPrivate {
  fftw_complex* spectrum = nullptr;
  double* samples = nullptr;
  fftw_plan plan = nullptr;
};

namespace {

void checkFrameSize(std::uint32_t frameSize) {
  // The planner's length is a signed int; a length of 0 has no transform.
  if (frameSize == 0 || frameSize > 0x7fffffffu) throw Exception("FFT frame size must be > 0");
}

// fftw_malloc returns buffers aligned for FFTW's vector code, and a null result becomes
// std::bad_alloc.
template <typename T> T* allocate(std::uint32_t count) {
  void* memory = fftw_malloc(sizeof(T) * count);
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T*>(memory);
}

// A null plan is skipped, so destructors need no check; destroying a plan takes the planner mutex
// as well.
void destroyPlan(fftw_plan plan) {
  if (plan == nullptr) return;
  std::lock_guard<std::mutex> lock(fftwPlanMutex);
  fftw_destroy_plan(plan);
}

} // namespace

FftAdapter::FftAdapter(std::uint32_t size) : frameSize(size), priv(std::make_unique<FftAdapterPrivate>()) {
  checkFrameSize(size);
  try {
    priv->samples = allocate<double>(size);
    priv->spectrum = allocate<fftw_complex>(size);
    // The r2c plan writes only bins 0 to size/2, so the zeroed rest reads as 0. For size 8, bins 0
    // to 4 are filled and bins 5 to 7 stay 0.
    std::memset(priv->spectrum, 0, sizeof(fftw_complex) * size);
    {
      std::lock_guard<std::mutex> lock(fftwPlanMutex);
      priv->plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), priv->samples, priv->spectrum,
                                        FFTW_ESTIMATE);
    }
    if (priv->plan == nullptr) throw Exception("Cannot create FFT plan");
  } catch (...) {
    fftw_free(priv->samples);
    fftw_free(priv->spectrum);
    throw;
  }
}

FftAdapter::~FftAdapter() {
  destroyPlan(priv->plan);
  fftw_free(priv->samples);
  fftw_free(priv->spectrum);
}

void FftAdapter::setInput(std::uint32_t index, double value) {
  if (index >= frameSize) detail::throwBounds("Cannot set out-of-bounds sample (", index, frameSize);
  if (!detail::isFinite(value)) throw Exception("Cannot set sample to NaN");
  priv->samples[index] = value;
}

// Reads the samples buffer and writes the spectrum buffer, the buffers the plan was built on.
void FftAdapter::execute() { fftw_execute(priv->plan); }

double FftAdapter::getOutputReal(std::uint32_t index) const {
  if (index >= frameSize) detail::throwBounds("Cannot get out-of-bounds sample (", index, frameSize);
  return priv->spectrum[index][0];
}

double FftAdapter::getOutputImaginary(std::uint32_t index) const {
  if (index >= frameSize) detail::throwBounds("Cannot get out-of-bounds sample (", index, frameSize);
  return priv->spectrum[index][1];
}

double FftAdapter::getOutputMagnitude(std::uint32_t index) const {
  if (index >= frameSize) detail::throwBounds("Cannot get out-of-bounds sample (", index, frameSize);
  const double re = priv->spectrum[index][0];
  const double im = priv->spectrum[index][1];
  // The bin's magnitude: re 3 and im 4 give 5.
  return std::sqrt(re * re + im * im);
}

// Writes through this pointer bypass setInput's bounds and finiteness checks; it holds frameSize
// doubles.
double* FftAdapter::inputBuffer() { return priv->samples; }

// Real and imaginary parts interleaved, 2 × frameSize doubles.
const double* FftAdapter::spectrumBuffer() const { return &priv->spectrum[0][0]; }

InverseFftAdapter::InverseFftAdapter(std::uint32_t size)
    : frameSize(size), priv(std::make_unique<InverseFftAdapterPrivate>()) {
  checkFrameSize(size);
  try {
    priv->spectrum = allocate<fftw_complex>(size);
    priv->samples = allocate<double>(size);
    {
      std::lock_guard<std::mutex> lock(fftwPlanMutex);
      priv->plan = fftw_plan_dft_c2r_1d(static_cast<int>(size), priv->spectrum, priv->samples,
                                        FFTW_ESTIMATE);
    }
    if (priv->plan == nullptr) throw Exception("Cannot create FFT plan");
  } catch (...) {
    fftw_free(priv->spectrum);
    fftw_free(priv->samples);
    throw;
  }
}

InverseFftAdapter::~InverseFftAdapter() {
  destroyPlan(priv->plan);
  fftw_free(priv->spectrum);
  fftw_free(priv->samples);
}

void InverseFftAdapter::setInput(std::uint32_t index, double real, double imaginary) {
  if (index >= frameSize) detail::throwBounds("Cannot set out-of-bounds sample (", index, frameSize);
  if (!detail::isFinite(real) || !detail::isFinite(imaginary))
    throw Exception("Cannot set sample to NaN");
  priv->spectrum[index][0] = real;
  priv->spectrum[index][1] = imaginary;
}

void InverseFftAdapter::execute() { fftw_execute(priv->plan); }

double InverseFftAdapter::getOutput(std::uint32_t index) const {
  if (index >= frameSize) detail::throwBounds("Cannot get out-of-bounds sample (", index, frameSize);
  // FFTW's inverse is unnormalised, so dividing by frameSize restores the original scale. With
  // size 4, a raw output of 8 reads as 2.
  return priv->samples[index] / static_cast<double>(frameSize);
}

} // namespace Tonvera
