/*
 * Converts the sample rate of a single channel of float samples through libsamplerate. The
 * converter state carries history from call to call, so a stream is fed block by block through
 * Resample, and Flush then drains what is still held and resets the state for the next stream. The
 * span form makes one conversion step and reports its progress, while the vector form repeats
 * steps until the block is used up.
 */
#include <core/dsp/resample/ZqResampler.h>

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

class ZqResamplerImpl {
 public:
  ZqResamplerImpl(double inputSampleRateHz, double outputSampleRateHz, int type)
      : mInputSampleRateHz(inputSampleRateHz), mOutputSampleRateHz(outputSampleRateHz) {
    int error = 0;
    // One channel, so a libsamplerate frame is one sample and span sizes serve directly as frame
    // counts.
    mState = src_new(type, 1, &error);
    if (error != 0 || mState == nullptr) {
      // The destructor does not run when a constructor throws, so a state that was created must be
      // released here.
      if (mState != nullptr) {
        src_delete(mState);
      }
      throw std::runtime_error("ZqResamplerImpl: LibSamplerate error: " + std::to_string(error));
    }
  }
  ~ZqResamplerImpl() { src_delete(mState); }
  // The object owns mState alone; a copy would delete the same state twice.
  ZqResamplerImpl(const ZqResamplerImpl&) = delete;
  ZqResamplerImpl& operator=(const ZqResamplerImpl&) = delete;

  // One src_process call; (consumed, produced).
  std::pair<uint64_t, uint64_t> Process(std::span<const float> in, std::span<float> out, bool endOfInput) {
    SRC_DATA data{};
    // libsamplerate produces nothing from a null input pointer, even when flushing.
    static const float kNoInput = 0.0f;
    data.data_in = in.empty() ? &kNoInput : in.data();
    data.data_out = out.data();
    data.input_frames = static_cast<long>(in.size());
    data.output_frames = static_cast<long>(out.size());
    data.end_of_input = endOfInput ? 1 : 0;
    // Output over input: 44100 to 48000 Hz gives about 1.088.
    data.src_ratio = mOutputSampleRateHz / mInputSampleRateHz;
    const int result = src_process(mState, &data);
    if (result != 0) {
      throw std::runtime_error(std::string("ZqResamplerImpl: LibSamplerate process error: ") + src_strerror(result));
    }
    // Clamped before the cast, as a negative long would become a huge unsigned count.
    return {static_cast<uint64_t>(std::max(0L, data.input_frames_used)),
            static_cast<uint64_t>(std::max(0L, data.output_frames_gen))};
  }

  void Reset() { src_reset(mState); }

  double mInputSampleRateHz;
  double mOutputSampleRateHz;
  SRC_STATE* mState = nullptr;
};

namespace {

// Output space of one conversion step beyond the expected count; the converter may hand out a
// few more samples than the ratio gives once its delay line has filled.
constexpr size_t kOutputMargin = 64;

}  // namespace

ZqResampler::ZqResampler(double inputSampleRateHz, double outputSampleRateHz, Type type) {
  // The unsigned cast lets one comparison refuse negative values too. The enum value goes to
  // src_new unchanged, so Type must keep libsamplerate's numbering with Linear as the highest.
  if (static_cast<uint32_t>(type) > static_cast<uint32_t>(Linear)) {
    throw std::invalid_argument("ZqResampler: Unknown resampler type");
  }
  mImpl = std::make_unique<ZqResamplerImpl>(inputSampleRateHz, outputSampleRateHz, static_cast<int>(type));
}

// Defaulted here, where ZqResamplerImpl is complete, as unique_ptr needs to delete it. A
// moved-from resampler has a null mImpl and can only be destroyed or assigned to.
ZqResampler::~ZqResampler() = default;
ZqResampler::ZqResampler(ZqResampler&& other) noexcept = default;
ZqResampler& ZqResampler::operator=(ZqResampler&& other) noexcept = default;

std::pair<uint64_t, uint64_t> ZqResampler::Resample(std::span<const float> in, std::span<float> out) {
  // The step may stop before all of in is consumed if out fills up; the caller offers the rest
  // again, starting at the first returned count.
  const auto counts = mImpl->Process(in, out, false);
  // Clears the unused end of out: 250 samples generated into 256 leave six zeros, and the second
  // returned count tells them from real output.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(counts.second, out.size())), out.end(), 0.0f);
  return counts;
}

std::vector<float> ZqResampler::Resample(std::span<const float> in) {
  std::vector<float> result(GetOutputSampleCount(in.size()) + kOutputMargin);
  size_t produced = 0;
  while (true) {
    // Keeps at least the margin free before each step, so the converter is not handed a full
    // buffer.
    if (result.size() - produced < kOutputMargin) {
      result.resize(result.size() + GetOutputSampleCount(in.size()) + kOutputMargin);
    }
    const auto [used, generated] = mImpl->Process(in, std::span<float>(result).subspan(produced), false);
    in = in.subspan(static_cast<size_t>(used));
    produced += static_cast<size_t>(generated);
    // The converter stops early only when its output space runs out.
    if (in.empty() && produced < result.size()) {
      break;
    }
    // A step that neither consumes nor produces would repeat forever.
    if (used == 0 && generated == 0) {
      break;
    }
  }
  result.resize(produced);
  return result;
}

std::vector<float> ZqResampler::Flush() {
  std::vector<float> result;
  std::vector<float> chunk(1024);
  while (true) {
    // Empty input with the end flag set pushes out the delayed samples; the chunk size only
    // affects how many passes that takes.
    const auto generated = mImpl->Process({}, chunk, true).second;
    if (generated == 0) {
      break;
    }
    result.insert(result.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(generated));
  }
  // After end of input the converter must be reset before it takes a new stream.
  mImpl->Reset();
  return result;
}

// Rounds up: 100 samples from 44100 to 48000 Hz are 108.84, so 109.
size_t ZqResampler::GetOutputSampleCount(size_t inputSamples) const {
  return static_cast<size_t>(
      std::ceil(static_cast<double>(inputSamples) * mImpl->mOutputSampleRateHz / mImpl->mInputSampleRateHz));
}

// Rounds down: 109 samples at 48000 Hz correspond to 100.14 at 44100 Hz, so 100.
size_t ZqResampler::GetInputSampleCount(size_t outputSamples) const {
  return static_cast<size_t>(static_cast<double>(outputSamples) * mImpl->mInputSampleRateHz /
                             mImpl->mOutputSampleRateHz);
}

double ZqResampler::GetInputSampleRate() const { return mImpl->mInputSampleRateHz; }

double ZqResampler::GetOutputSampleRate() const { return mImpl->mOutputSampleRateHz; }
