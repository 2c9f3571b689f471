/*
 * Runs WebRTC's noise suppressor over one window of float samples, set up by the model.json of a
 * model folder. The constructor reads the input and output descriptions and the suppression level;
 * after that they are only read. Invoke checks the window against the input shape, converts it to
 * 16 kHz if needed, suppresses the noise and fits the result to the output shape. Each run creates
 * its own suppressor, so nothing learned from one window carries over to the next.
 */
#include <core/audio/model/CoreMLModel.h>

#include <core/dsp/resample/ZqResampler.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

// The library's headers expect the defines of its pkg-config file.
#define WEBRTC_POSIX
#define WEBRTC_AUDIO_PROCESSING_ONLY_BUILD
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kDescriptionFile = "model.json";
constexpr const char* kWebRtcRunner = "webrtc-noise-suppressor";
// WebRTC's suppressor works on 10 ms frames and delays its output by 96 samples at 16 kHz.
constexpr double kSuppressorRateHz = 16000.0;
constexpr size_t kSuppressorFrame = 160;
constexpr size_t kSuppressorDelay = 96;

std::runtime_error ModelError(const std::string& text) { return std::runtime_error("CoreMLModel: " + text); }

// One input or output of the description.
struct Feature {
  std::string name;
  std::string type;  // "multiArray"
  // Unset when the description has no shape. That differs from an empty list, which ElementCount
  // counts as one element.
  std::optional<std::vector<uint64_t>> shape;
  std::string dataType;  // "float32"
  // 0 means that no rate was given; Invoke then takes the samples to be at the suppressor's rate
  // already.
  double sampleRateHz = 0.0;
};

// Missing keys fall back to defaults instead of failing: an empty name, "multiArray", "float32",
// no shape and a rate of 0. Values that are not supported are accepted here and rejected by the
// methods that use them.
Feature ReadFeature(const ZqKeyValueList& entry) {
  Feature feature;
  feature.name = entry.HasKey("name") ? entry.Get("name").GetString() : std::string();
  feature.type = entry.HasKey("type") ? entry.Get("type").GetString() : std::string("multiArray");
  if (entry.HasKey("shape")) {
    std::vector<uint64_t> shape;
    for (auto extent = entry.Get("shape").GetValueList().Begin(); extent != entry.Get("shape").GetValueList().End();
         ++extent) {
      shape.push_back(static_cast<uint64_t>(extent->GetInt()));
    }
    feature.shape = std::move(shape);
  }
  feature.dataType = entry.HasKey("dataType") ? entry.Get("dataType").GetString() : std::string("float32");
  feature.sampleRateHz = entry.HasKey("sampleRate") ? entry.Get("sampleRate").GetDouble() : 0.0;
  return feature;
}

// Product of the extents: {1, 16000} gives 16000, an empty shape gives 1, and a zero extent gives
// 0.
uint64_t ElementCount(const std::vector<uint64_t>& shape) {
  uint64_t count = 1;
  for (const uint64_t extent : shape) {
    count *= extent;
  }
  return count;
}

}  // namespace

// Holds the parsed description and does the suppression, which keeps the WebRTC types out of the
// public class.
class CoreMLModelImpl {
 public:
  std::vector<Feature> inputs;
  std::vector<Feature> outputs;
  webrtc::NoiseSuppression::Level level = webrtc::NoiseSuppression::kVeryHigh;

  // The feature count is checked here, on use, and not while loading, so a folder describing two
  // inputs loads but fails in Invoke. The returned reference points into the given vector and
  // holds as long as that is unchanged.
  const Feature& Single(const std::vector<Feature>& features) const {
    if (features.size() > 1) {
      throw ModelError("No support for multi input models");
    }
    if (features.empty()) {
      throw ModelError("There is no feature description for this model");
    }
    return features.front();
  }

  std::vector<float> Suppress(const std::vector<float>& input) const {
    // Room for the suppressor's delay, in whole frames.
    const size_t frames = (input.size() + kSuppressorDelay + kSuppressorFrame - 1) / kSuppressorFrame;
    // Zero-padded to whole frames. An input of 16000 samples gives (16000 + 96 + 159) / 160 = 101
    // frames, or 16160 samples, enough for the 16096 that the last line reads; 100 frames would be
    // too few.
    std::vector<float> in(frames * kSuppressorFrame, 0.0f);
    std::copy(input.begin(), input.end(), in.begin());
    std::vector<float> out(in.size(), 0.0f);
    std::unique_ptr<webrtc::AudioProcessing> processing(webrtc::AudioProcessing::Create());
    // These calls report success as 0. Both have to precede the first frame, or the passes would
    // run without the wanted suppression.
    if (!processing || processing->noise_suppression()->set_level(level) != 0 ||
        processing->noise_suppression()->Enable(true) != 0) {
      throw ModelError("the noise suppressor cannot be set up");
    }
    const webrtc::StreamConfig stream(static_cast<int>(kSuppressorRateHz), 1, false);
    // The first pass learns the window's noise; the second pass's output is kept.
    for (int pass = 0; pass < 2; ++pass) {
      // Both passes use the same processor, which is what carries the noise estimate over. The
      // second pass overwrites the output of the first from the start.
      for (size_t at = 0; at < in.size(); at += kSuppressorFrame) {
        const float* source[1] = {in.data() + at};
        float* destination[1] = {out.data() + at};
        const int status = processing->ProcessStream(source, stream, stream, destination);
        if (status != 0) {
          throw ModelError("Error during prediction" + std::string("noise suppressor status ") +
                           std::to_string(status));
        }
      }
    }
    // Skipping the delay lines the output up with the input, sample for sample and with the same
    // length. An empty input gives an empty result.
    return std::vector<float>(out.begin() + kSuppressorDelay, out.begin() + kSuppressorDelay + input.size());
  }
};

CoreMLModel::CoreMLModel(const std::filesystem::path& modelFolder) : mImpl(std::make_unique<CoreMLModelImpl>()) {
  ZqKeyValueList description;
  try {
    const auto value =
        ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(modelFolder / kDescriptionFile, ZqStream::Read), 1 << 20);
    description = value->GetKeyValueList();
    const std::string runner = description.Get("runner").GetString();
    // Checked before the features are read, so a description meant for another runner fails with a
    // message that names it.
    if (runner != kWebRtcRunner) {
      throw std::runtime_error("unknown runner " + runner);
    }
    for (const char* key : {"inputs", "outputs"}) {
      auto& features = std::string(key) == "inputs" ? mImpl->inputs : mImpl->outputs;
      const ZqValueList& list = description.Get(key).GetValueList();
      for (auto entry = list.Begin(); entry != list.End(); ++entry) {
        features.push_back(ReadFeature(entry->GetKeyValueList()));
      }
    }
    if (description.HasKey("suppressionLevel")) {
      const std::string level = description.Get("suppressionLevel").GetString();
      if (level == "low") {
        mImpl->level = webrtc::NoiseSuppression::kLow;
      } else if (level == "moderate") {
        mImpl->level = webrtc::NoiseSuppression::kModerate;
      } else if (level == "high") {
        mImpl->level = webrtc::NoiseSuppression::kHigh;
      } else if (level == "veryHigh") {
        mImpl->level = webrtc::NoiseSuppression::kVeryHigh;
      } else {
        throw std::runtime_error("unknown suppression level " + level);
      }
    }
  } catch (const std::exception& error) {
    // Failures from opening, parsing and the checks above leave as one kind of error that names
    // the folder and keeps the cause, such as "unknown runner x".
    throw ModelError(std::string("cannot load the model in ") + modelFolder.string() + ": " + error.what());
  }
}

// Defined here, with the move operations, because destroying the unique_ptr needs the complete
// CoreMLModelImpl. A moved-from model holds no implementation, so its other methods must not be
// called until it is assigned again.
CoreMLModel::~CoreMLModel() = default;
CoreMLModel::CoreMLModel(CoreMLModel&& other) noexcept = default;
CoreMLModel& CoreMLModel::operator=(CoreMLModel&& other) noexcept = default;

ZqNDArray<float, 1> CoreMLModel::Invoke(const ZqDataBlock& input) const {
  const Feature& in = mImpl->Single(mImpl->inputs);
  if (!in.shape) {
    throw ModelError("There are no dimensions in this multiArray");
  }
  if (in.dataType != "float32") {
    throw ModelError("Unsupported MLMultiArray data type");
  }
  const uint64_t inputCount = ElementCount(*in.shape);
  // Sizes are compared in bytes and must match exactly: a shape of {1, 16000} takes 64000 bytes,
  // no more and no less.
  if (input.Size() != inputCount * sizeof(float)) {
    throw ModelError("Data size doesn't match the input shape dimensions");
  }
  const auto* samples = static_cast<const float*>(input.Data());
  const double outputRateHz = kSuppressorRateHz;
  std::vector<float> converted;
  // Suppress accepts 16 kHz only. The result of Invoke stays at that rate and is not converted
  // back.
  if (in.sampleRateHz > 0.0 && in.sampleRateHz != outputRateHz) {
    ZqResampler resampler(in.sampleRateHz, outputRateHz, ZqResampler::SincBestQuality);
    converted = resampler.Resample(std::span<const float>(samples, inputCount));
    // The resampler's remaining samples have to be appended, or the end of the window would be
    // missing.
    const std::vector<float> tail = resampler.Flush();
    converted.insert(converted.end(), tail.begin(), tail.end());
  } else {
    converted.assign(samples, samples + inputCount);
  }
  const std::vector<float> suppressed = mImpl->Suppress(converted);

  const Feature& out = mImpl->Single(mImpl->outputs);
  if (out.type != "multiArray") {
    throw ModelError("Output is not a MLMultiArray");
  }
  if (out.dataType != "float32") {
    throw ModelError("Unsupported MLMultiArray data type");
  }
  // An output without a shape yields a single element.
  const uint64_t outputCount = out.shape ? ElementCount(*out.shape) : 1;
  // Starting from zeros covers a length mismatch: 15990 suppressed samples in an output of 16000
  // leave the last 10 at 0, while surplus samples are cut off.
  ZqNDArray<float, 1> result = ZqNDArray<float, 1>::Zeros({static_cast<size_t>(outputCount)});
  std::copy_n(suppressed.begin(), std::min<size_t>(suppressed.size(), outputCount), result.Data());
  return result;
}

std::vector<uint64_t> CoreMLModel::GetInputShape() const {
  const Feature& in = mImpl->Single(mImpl->inputs);
  if (in.type != "multiArray") {
    throw ModelError("This model has an unsupported input feature type - should be a MultiArray");
  }
  if (!in.shape) {
    throw ModelError("There are no dimensions in this MultiArray");
  }
  return *in.shape;
}

// Stricter than Invoke: a missing shape throws here instead of counting as one element.
uint64_t CoreMLModel::GetOutputSize() const {
  const Feature& out = mImpl->Single(mImpl->outputs);
  if (out.type != "multiArray") {
    throw ModelError("This model has an unsupported output feature - should be a MultiArray");
  }
  if (!out.shape) {
    throw ModelError("There are no dimensions in this MultiArray");
  }
  if (out.shape->size() != 1 && out.shape->size() != 2) {
    throw ModelError("The output dimension of this model is unsupported");
  }
  // The last extent is the size, so {256} and {1, 256} both give 256. With a leading extent of 1
  // this equals the length of Invoke's result.
  return out.shape->back();
}
