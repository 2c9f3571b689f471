#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class ZqResamplerImpl;

// Converts one mono stream of float samples from one sample rate to another. Successive calls
// continue the same stream: the converter keeps its filter history, and the samples a call
// produces follow those of the call before without a gap. The converter delays the stream, so
// the first calls produce fewer samples than the rate ratio gives; Flush() hands out the tail
// at the end of the input.
//
// One resampler serves one stream on one thread at a time. Movable, not copyable.
class ZqResampler {
 public:
  // The converter; the values are libsamplerate's converter numbers.
  enum Type : int32_t {
    SincBestQuality = 0,
    SincMediumQuality = 1,
    SincFastest = 2,
    ZeroOrderHold = 3,
    Linear = 4,
  };

  // Rates in hertz. Throws std::invalid_argument "ZqResampler: Unknown resampler type" for a
  // type outside the enumeration and std::runtime_error "ZqResamplerImpl: LibSamplerate error:
  // <number>" when the converter cannot be made.
  ZqResampler(double inputSampleRateHz, double outputSampleRateHz, Type type);
  ~ZqResampler();
  ZqResampler(ZqResampler&& other) noexcept;
  ZqResampler& operator=(ZqResampler&& other) noexcept;
  ZqResampler(const ZqResampler&) = delete;
  ZqResampler& operator=(const ZqResampler&) = delete;

  // One conversion step over at most all of `in` into at most all of `out`: returns the input
  // samples consumed and the output samples produced. Only the first `produced` samples of
  // `out` belong to the stream (the rest of `out` is set to 0); the caller hands the input not
  // consumed to the next call. Throws std::runtime_error "ZqResamplerImpl: LibSamplerate
  // process error: <text>" when the converter fails.
  std::pair<uint64_t, uint64_t> Resample(std::span<const float> in, std::span<float> out);
  // Consumes all of `in` and returns every sample produced from it, which may be fewer or more
  // than GetOutputSampleCount(in.size()) because of the converter's delay; nothing is padded.
  std::vector<float> Resample(std::span<const float> in);
  // Ends the stream: returns the samples the converter still holds, so that all the samples
  // produced for n input samples number about n x output rate / input rate. The next call
  // starts a new stream.
  std::vector<float> Flush();

  // ceil(inputSamples x output rate / input rate).
  size_t GetOutputSampleCount(size_t inputSamples) const;
  // outputSamples x input rate / output rate, truncated.
  size_t GetInputSampleCount(size_t outputSamples) const;
  double GetInputSampleRate() const;
  double GetOutputSampleRate() const;

 private:
  std::unique_ptr<ZqResamplerImpl> mImpl;
};
