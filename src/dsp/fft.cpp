/*
 * Owns an FFTW plan together with the two buffers it was made for. Construction allocates the
 * buffers and plans on them, and each execution reads and writes those same buffers, so the input
 * must be filled before it and the output read before the next.
 */
#include "dsp/fft.hpp"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace zadoziv::dsp::fft {

namespace {

std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

RealForward::RealForward(std::size_t size) : size_(size) {
  input_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
  output_ = reinterpret_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
  if (!input_ || !output_) {
    fftwf_free(input_);
    fftwf_free(output_);
    throw std::bad_alloc();
  }
  std::lock_guard lock(planner_lock());
  // FFTW_ESTIMATE plans without trial runs (and without touching the buffers); FFTW_PRESERVE_INPUT
  // keeps the caller's samples intact.
  plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(size), input_, reinterpret_cast<fftwf_complex*>(output_),
                                FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  // The destructor does not run when a constructor throws, so the buffers are released by hand.
  if (!plan_) {
    fftwf_free(input_);
    fftwf_free(output_);
    throw std::bad_alloc();
  }
}

RealForward::~RealForward() {
  {
    std::lock_guard lock(planner_lock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  }
  fftwf_free(input_);
  fftwf_free(output_);
}

void RealForward::execute() { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

}  // namespace zadoziv::dsp::fft
