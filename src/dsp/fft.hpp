#pragma once
// The forward FFT of the offline analyses: real 32-bit input of one size, unnormalised
// (bin k is the plain sum of x[j] * e^(-2 pi i j k / N)), bins 0 .. N/2 of the complex
// transform. FFTW in single precision does the work.
//
// A plan is made once per analysis and reused for every frame. FFTW's planner is not
// thread-safe, so making and destroying plans takes one process-wide lock; running a plan
// does not.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace zadoziv::dsp::fft {

class RealForward {
 public:
  // `size` >= 2; power-of-two sizes are the fast ones.
  explicit RealForward(std::size_t size);
  ~RealForward();
  RealForward(const RealForward&) = delete;
  RealForward& operator=(const RealForward&) = delete;

  std::size_t size() const { return size_; }
  // The N input samples of the next transform.
  std::span<float> input() { return {input_, size_}; }
  // Bins 0 .. N/2 of the last transform.
  std::span<const std::complex<float>> output() const { return {output_, size_ / 2 + 1}; }
  // Transforms the input; the input is left as it was.
  void execute();

 private:
  std::size_t size_;
  float* input_;
  std::complex<float>* output_;
  void* plan_;
};

}  // namespace zadoziv::dsp::fft
