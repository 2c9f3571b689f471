/*
 * Mixes simulated 16-bit audio into the blocks of array streams, or replaces the recorded signal
 * with it when the original gain is close to zero. The constructors set up a list of sources, and
 * ManipulateStreamAttr assigns a set of them to each stream, so it has to run for a stream before
 * that stream's blocks arrive. ManipulateArrayData then passes a scaled copy of the block through
 * the stream's sources one after the other. A source advances its simulator by one block per
 * injection, which is why streams get separate copies instead of sharing one.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/manipulators/StreamBlockManipulators.h>
#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ZqDsp::StreamBlockManipulators {

using Json::Schema::Object;

namespace {

// Clamps before the cast, because converting an out-of-range double to int16_t is undefined. 40000
// becomes 32767 and -40000 becomes -32768; a fraction is cut toward zero.
int16_t Saturated(double value) {
  return static_cast<int16_t>(std::clamp(value, static_cast<double>(std::numeric_limits<int16_t>::min()),
                                         static_cast<double>(std::numeric_limits<int16_t>::max())));
}

}  // namespace

ArrayDataInjector::AudioSource::~AudioSource() = default;

// Adds the source's next simulated block to data in place and returns the same buffer, so the
// caller must pass one it may alter; ManipulateArrayData passes its own copy. With null data the
// simulated block itself becomes the buffer.
std::shared_ptr<ZqDataBlock> ArrayDataInjector::AudioSource::InjectData(
    std::shared_ptr<ZqDataBlock> data, ZqTimeInterval offset, std::shared_ptr<const ArrayConfiguration> configuration,
    const ZqAffineTransform<float>& transform, double soundSpeed, double temperature) {
  // Fetched before the insert point is checked, so the simulator is requested with the values of
  // the first block even if injection starts later.
  const auto simulator = GetSimulator(configuration, transform, soundSpeed, temperature);
  // No simulated block is consumed before the insert point, so the signal starts with its first
  // block. It starts on a block boundary: with offsets 0.0, 0.4 and 0.8 s, an insert point of 0.5
  // s takes effect at 0.8 s. Once the simulator runs out, data passes through unchanged, null
  // included.
  if (offset < mInsertPoint || !simulator->HasNextBlock()) return data;
  std::shared_ptr<ZqDataBlock> simulated = simulator->GetNextBlock();
  if (!data) return simulated;
  // The loop below indexes both buffers with one counter, so their byte sizes have to agree.
  if (simulated->Size() != data->Size())
    throw std::runtime_error(
        std::string(__PRETTY_FUNCTION__) + ": Simulated block size did not match given block size (was " +
        std::to_string(simulated->Size()) + " bytes, expected " + std::to_string(data->Size()) + " bytes).");
  auto* samples = static_cast<int16_t*>(data->Data());
  const auto* added = static_cast<const int16_t*>(simulated->Data());
  // The sum is formed as int, so it cannot wrap at 16 bits: 30000 + 10000 gives 40000 and is then
  // limited to 32767.
  for (size_t i = 0; i < data->Size() / 2; ++i) samples[i] = Saturated(static_cast<int>(samples[i]) + added[i]);
  return data;
}

// Keeps just the parameters of the simulator; building it also needs the array configuration,
// which first arrives with a block.
ArrayDataInjector::AudioPointSource::AudioPointSource(const ZqKeyValueList& parameters)
    : AudioSource(ZqTimeInterval::Seconds(parameters.Get("insertPoint").GetDouble())),
      mSimulatorParameters(parameters.Get("simulator").GetKeyValueList()) {}

ArrayDataInjector::AudioPointSource::~AudioPointSource() = default;

ZqKeyValueList ArrayDataInjector::AudioPointSource::DefaultParameters() {
  return {{"insertPoint", 0.0}, {"simulator", ZqSimulation::PointSourceSimulator::DefaultParameters()}};
}

Json::Schema::Schema<Object> ArrayDataInjector::AudioPointSource::ParameterSchema() {
  Json::Schema::Schema<Object> schema("");
  schema.AddNumberProperty("insertPoint", true).SetDescription("Time in seconds for where to insert the given source");
  schema.AddNumberProperty("originalSignalGain", false).SetDescription("Gain original array signal");
  schema.AddSchemaProperty("simulator", ZqSimulation::PointSourceSimulator::Schema(), true);
  return schema;
}

std::shared_ptr<ArrayDataInjector::AudioSource> ArrayDataInjector::AudioPointSource::Clone() const {
  return std::make_shared<AudioPointSource>(*this);
}

// Builds the simulator on the first call and returns the same one afterwards, so that successive
// blocks continue one signal. The arguments of later calls have no effect.
std::shared_ptr<ZqSimulation::PointSourceSimulator> ArrayDataInjector::AudioPointSource::GetSimulator(
    std::shared_ptr<const ArrayConfiguration> configuration, const ZqAffineTransform<float>& transform,
    double soundSpeed, double temperature) {
  if (!mSimulator) {
    SpeedType<double> speed = soundSpeed;
    mSimulator = std::make_shared<ZqSimulation::PointSourceSimulator>(mSimulatorParameters, std::move(configuration),
                                                                      speed, transform, temperature);
  }
  return mSimulator;
}

// The gain parameter is in decibels and is stored as a linear factor: 0 dB gives 1, -20 dB gives
// 0.1. Without the parameter the original signal keeps its level.
ArrayDataInjector::ArrayDataInjector(const ZqKeyValueList& parameters)
    : ArrayAudioDataManipulator(BlockSourceFormat::ArrayAudio::PcmSignedInt16),
      mOriginalSignalGain(
          std::pow(10.0, parameters.GetDefault("originalSignalGain", ZqValue(0.0)).GetDouble() * 0.05)) {
  for (const ZqValue& element : parameters.Get("sources").GetValueList()) {
    const ZqKeyValueList& source = element.GetKeyValueList();
    const std::string& type = source.Get("type").GetString();
    if (type != "AudioPointSource") throw std::runtime_error("Unknown source type " + type);
    mSources.push_back(std::make_shared<AudioPointSource>(source.Get("params").GetKeyValueList()));
  }
}

// Takes the gain as a linear factor, unlike the constructor above: 1.0 leaves the original signal
// as it is and 0.0 drops it.
ArrayDataInjector::ArrayDataInjector(std::vector<std::shared_ptr<AudioSource>> sources, double originalSignalGain)
    : ArrayAudioDataManipulator(BlockSourceFormat::ArrayAudio::PcmSignedInt16),
      mSources(std::move(sources)),
      mOriginalSignalGain(originalSignalGain) {}

ArrayDataInjector::~ArrayDataInjector() = default;

std::string ArrayDataInjector::Id() { return "Array data injector"; }

ZqKeyValueList ArrayDataInjector::DefaultParameters() {
  ZqValueList sources;
  sources.push_back(ZqKeyValueList{{"type", "AudioPointSource"}, {"params", AudioPointSource::DefaultParameters()}});
  return {{"sources", std::move(sources)}, {"originalSignalGain", 0.0}};
}

Json::Schema::RootSchema<Object> ArrayDataInjector::ParameterSchema() {
  Json::Schema::RootSchema<Object> root(kParameterMetaSchema, "");
  auto& sources = root.AddArrayProperty("sources", true);
  sources.SetDescription("List of audio sources");
  auto& item = sources.AddItem<Json::Schema::OneOf>();
  auto& pointSource = item.AddAlternative<Object>();
  pointSource.AddStringProperty("type", true).SetConst("AudioPointSource");
  pointSource.AddSchemaProperty("params", AudioPointSource::ParameterSchema(), true);
  root.AddNumberProperty("originalSignalGain", false).SetDescription("Gain applied to original signal");
  return root;
}

// Returns the attributes unchanged; the call matters for the sources it assigns to the stream. A
// stream that already has sources keeps them when called again.
std::optional<ZqKeyValueList> ArrayDataInjector::ManipulateStreamAttr(uint64_t groupIndex, uint64_t streamIndex,
                                                                      std::optional<ZqKeyValueList> attributes,
                                                                      const BlockSourceFormat::FormatType&) {
  const StreamIdentifier id{groupIndex, streamIndex};
  // The first stream takes the original sources, so a single stream also works with sources that
  // cannot be cloned.
  if (mStreamSources.empty()) {
    mStreamSources[id] = mSources;
  } else if (mStreamSources.count(id) == 0) {
    std::vector<std::shared_ptr<AudioSource>> copies;
    for (const auto& source : mSources) {
      if (!source->IsCloneable())
        throw std::runtime_error(
            "Multi-tile data injection is currently not supported by non-kvl api (deep-copy-ctors needed).");
      copies.push_back(source->Clone());
    }
    mStreamSources[id] = std::move(copies);
  }
  return attributes;
}

// Returns null if neither the original signal nor a source supplies data for this block.
std::shared_ptr<const MultiplexedStreamBlock> ArrayDataInjector::ManipulateArrayData(
    std::shared_ptr<const MultiplexedStreamBlock> block, std::shared_ptr<const ArrayConfiguration> configuration,
    std::shared_ptr<const ArrayGroup> arrayGroup, ZqTimeInterval& offset) {
  std::shared_ptr<ZqDataBlock> data;
  // Below a factor of 1e-6, about -120 dB, the original is dropped and data stays null, so the
  // first source that yields a block provides the buffer.
  if (mOriginalSignalGain >= 1e-6 && block->data) {
    auto copy = ZqHeapDataBlock::CreateByCopyingData(block->data->Data(), block->data->Size());
    // 0 dB converts to exactly 1.0, so the untouched signal skips this pass.
    if (mOriginalSignalGain != 1.0) {
      auto* samples = static_cast<int16_t*>(copy->Data());
      for (size_t i = 0; i < copy->Size() / 2; ++i)
        samples[i] = Saturated(std::trunc(samples[i] * mOriginalSignalGain));
    }
    data = std::move(copy);
  }
  const auto sources = mStreamSources.find(block->blockIdentifier.streamIdentifier);
  if (sources != mStreamSources.end() && !sources->second.empty()) {
    if (!arrayGroup) throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + ": the recording has no array group");
    // The array's pose is looked up by serial number, so it does not depend on the order of the
    // elements in the group.
    const ZqAffineTransform<float> transform =
        arrayGroup->GetArrayGroupElementWithSerialNumber(configuration->GetArrayDescription().GetArraySerial())
            .GetTransform();
    // Each source adds to the result of the one before and saturates at once, so order matters
    // near full scale: 30000 + 10000 - 10000 ends at 22767.
    for (const auto& source : sources->second)
      data = source->InjectData(std::move(data), offset, configuration, transform, mSoundSpeed, mTemperature);
  }
  if (!data) return nullptr;
  auto injected = std::make_shared<MultiplexedStreamBlock>();
  injected->blockIdentifier = block->blockIdentifier;
  injected->data = std::move(data);
  return injected;
}

}  // namespace ZqDsp::StreamBlockManipulators
