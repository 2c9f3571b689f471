/*
 * Forms the common base of the subarray kinds: a node that pulls a block, lets the derived class
 * beamform it to one channel and band-filters the result. Create picks the class from the
 * configuration's variant and then runs its array set-up, which cannot happen in the base
 * constructor because the derived part does not exist yet. ProcessAudio does the work per frame,
 * and SteeringHasChanged passes a new focal point to the derived class. The band filter's order
 * also determines the delay the node reports.
 */
#include <core/listening/beamformer/Subarray.h>

#include <core/array/ArrayConfiguration.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/listening/beamformer/Beamformer.h>
#include <core/listening/beamformer/DelayAndSum.h>
#include <core/listening/beamformer/FilterAndSumBeamformer.h>
#include <core/listening/beamformer/OmniSubarray.h>

#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqVector.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdio>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace {

std::string Numbered(const char* prefix, long long index) {
  char digits[32];
  // Pads to three digits, so index 7 gives 007; longer numbers keep all their digits, and 32 bytes
  // hold any long long.
  std::snprintf(digits, sizeof(digits), "%03lld", index);
  return std::string(prefix) + digits;
}

}  // namespace

std::string Subarray::SourceName(long long index) { return Numbered("Subarray source ", index); }
std::string Subarray::SinkName(long long index) { return Numbered("Subarray sink ", index); }

// The later initializers read mArrayConfiguration, as the parameter has been moved from by then.
// It must therefore be declared before mOutputLength and mBeamformerSampleRate. 128 samples per
// channel at an upsampling factor of 2 give an output length of 256.
Subarray::Subarray(const Beamformer& beamformer, long long index,
                   std::shared_ptr<const ArrayConfiguration> configuration)
    : ZqProcessingNode(kNodeName,
                       {{SourceName(index), [this](unsigned long long frame) { return ProcessAudio(frame); }}},
                       {{SinkName(index), false}}),
      mBeamformer(beamformer),
      mArrayConfiguration(std::move(configuration)),
      mOutputLength(mArrayConfiguration->GetSamplesPerChannel() * mArrayConfiguration->GetBeamformerUpsamplingFactor()),
      mBeamformerSampleRate(mArrayConfiguration->GetBeamformerSampleRate()) {
  const auto& filter =
      beamformer.GetBeamformingConfig()->GetSubarrayFilter(mBeamformerSampleRate, static_cast<size_t>(index));
  if (!filter.filter) {
    throw std::invalid_argument("Subarray: the configuration holds no band filter for subarray " +
                                std::to_string(index));
  }
  // The node filters through a copy, so whatever the filter carries from block to block belongs to
  // this subarray's stream and not to the configuration.
  mBandFilter = std::shared_ptr<ZqFilter>(filter.filter->CleanCopy());
}

Subarray::~Subarray() = default;

std::unique_ptr<Subarray> Subarray::Create(std::size_t index, const SubarrayConfiguration& configuration,
                                           const Beamformer* beamformer,
                                           std::shared_ptr<const ArrayConfiguration> arrayConfiguration) {
  if (!beamformer) {
    throw std::invalid_argument("Subarray::Create: no beamformer");
  }
  const auto& parameters = configuration.GetParameters();
  if (parameters.valueless_by_exception()) {
    throw std::bad_variant_access();
  }
  // The branch is chosen at compile time for each alternative of the variant. A kind without a
  // branch of its own still compiles, but throws when a subarray of it is created.
  std::unique_ptr<Subarray> subarray = std::visit(
      [&](const auto& kind) -> std::unique_ptr<Subarray> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, DelayAndSumConfig>) {
          return std::make_unique<DelayAndSum>(*beamformer, static_cast<long long>(index), configuration,
                                               arrayConfiguration);
        } else if constexpr (std::is_same_v<Kind, FilterAndSumConfig>) {
          return std::make_unique<FilterAndSumBeamformer>(*beamformer, static_cast<long long>(index), kind,
                                                          arrayConfiguration);
        } else if constexpr (std::is_same_v<Kind, OmniConfig>) {
          return std::make_unique<OmniSubarray>(*beamformer, static_cast<long long>(index), arrayConfiguration);
        } else {
          throw std::invalid_argument("Capon is not a supported subarray type.");
        }
      },
      parameters);
  // If the set-up throws, the unique_ptr destroys the half-prepared subarray and the caller gets
  // only the exception.
  subarray->PerformArrayConfigSetup();
  return subarray;
}

std::shared_ptr<const ProcessingBlock> Subarray::ProcessAudio(unsigned long long frame) {
  auto pulled = GetProcessingSink("")->PullSources(frame, false);
  if (pulled.empty() || !pulled.front().second) {
    return nullptr;
  }
  const std::shared_ptr<const ProcessingBlock>& input = pulled.front().second;
  auto output =
      std::make_shared<ZqHeapDataBlock>(static_cast<unsigned long>(mOutputLength) * sizeof(float), std::nullopt);
  // A derived Beamform may return early without writing, as both FilterAndSumBeamformer and
  // OmniSubarray can. Zeroing first makes the filter below read silence then, not leftover memory.
  output->Zero();
  if (input->GetDataType() != AudioProcessingBlock::kAudioDataTypeInt16Interleaved) {
    throw std::runtime_error(kOnlyInt16);
  }
  // An exception from the beamformer is logged and the block still goes through the filter, so the
  // stream keeps its length and timing. The data type check above lies outside the try, so a wrong
  // format does reach the caller.
  try {
    Beamform(ProcessingBlock::As<AudioProcessingBlock>(input), output, mOutputLength);
  } catch (const std::exception& e) {
    ZqPrintError("%s, %s", "std::shared_ptr<const ProcessingBlock> Subarray::ProcessAudio(const uint64_t)", e.what());
  }
  ZqVector<float> samples(mOutputLength, output);
  mBandFilter->ApplyFilterInplace(samples);
  ZqTimestamp timestamp = input->GetTimestamp();
  // For filter type 0 of order 3 or more, the timestamp is moved back by the filter's delay, so
  // that it matches the moment the samples were captured.
  if (mBandFilter->GetFilterType() == 0 && mBandFilter->GetOrder() >= 3) {
    timestamp -= GetProcessingDelay().GetDelay();
  }
  return std::make_shared<AudioProcessingBlock>(timestamp, input->GetStreamEvent(), std::move(output),
                                                AudioProcessingBlock::kAudioDataTypeFloat, mBeamformerSampleRate, 1, 0);
}

// Needs a usable array configuration, since the derived classes read microphones and channels from
// it.
void Subarray::SteeringHasChanged() {
  if (!mArrayConfiguration->Good()) {
    throw std::runtime_error("Subarray::UpdatePhaseOffset() called too early, before SetupForArrayConfig");
  }
  PerformSteeringConfigSetup(mBeamformer.GetCorrigatedFocalPoint());
}

Subarray::ProcessingDelay Subarray::GetProcessingDelay() const {
  ProcessingDelay delay;
  // Half the filter order in whole samples, counted at the beamformer sample rate: order 64 gives
  // 32, and so does order 65.
  delay.sampleCount = mBandFilter->GetOrder() / 2;
  delay.samplePeriod = ArrayConfiguration::GetSamplePeriodForArraySampleRate(mBeamformerSampleRate);
  delay.description = kDelayDescription;
  delay.valid = true;
  return delay;
}

std::vector<Subarray::ProcessingDelay> Subarray::GetProcessingDelays() const {
  // The same order limit as for the timestamp in ProcessAudio; the filter type is not considered
  // here.
  if (mBandFilter->GetOrder() < 3) {
    return {};
  }
  return {GetProcessingDelay()};
}

double Subarray::GetSoundSpeed() const { return mBeamformer.GetSoundSpeed(); }
