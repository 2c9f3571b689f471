/*
 * Sums the outputs of a set of subarrays into one mono signal and steers them towards a focal
 * point. Nothing is connected until SetArrayConfiguration supplies a configuration: it builds the
 * resampling effects, then the subarrays, then the delays. Samples flow from the shared buffer
 * through each subarray into the mono sink, and the inserted effects sit at the front of the mono
 * effect chain. Changes of focal point, sound speed or array configuration end in UpdateDelays,
 * which stores new offsets for the subarrays to fetch. A recursive mutex guards this state, so
 * locked methods can call each other.
 */
#include <core/listening/beamformer/Beamformer.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/effects/CompoundEffect.h>
#include <core/audio/effects/FilterEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/antialiasing/ZqAntialiasingFirFilter.h>
#include <core/dsp/array/ZqArrayGeometry.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/beamformer/Subarray.h>
#include <core/listening/buffer/BeamformerBuffer.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

// A null buffer gives the node one of its own, while a passed one can be shared between
// beamformers. A null beamforming configuration is accepted only for the virtual omni type, which
// replaces it below.
Beamformer::Beamformer(std::size_t arrayGroupIndex, std::shared_ptr<const BeamformingConfiguration> configuration,
                       std::shared_ptr<const ArrayGroup> arrayGroup,
                       const std::vector<ArrayDescription::MicrophoneElementVector>& microphoneElementVectors,
                       AudioEndpoint* endpoint, double soundSpeed, std::shared_ptr<BeamformerBuffer> buffer,
                       int interpolationFactor, BeamformerType type)
    : MixingNode(true, false),
      mArrayGroupIndex(arrayGroupIndex),
      mConfiguration(std::move(configuration)),
      mArrayGroup(std::move(arrayGroup)),
      mMicrophoneElementVectors(microphoneElementVectors),
      mEndpoint(endpoint),
      mInterpolationFactor(interpolationFactor),
      mVirtualOmni(type == BeamformerType::VirtualOmni),
      mBuffer(buffer ? std::move(buffer) : std::make_shared<BeamformerBuffer>()),
      mSoundSpeed(soundSpeed) {
  if (interpolationFactor < 1) {
    throw std::invalid_argument("Beamformer: the interpolation factor must be at least 1, not " +
                                std::to_string(interpolationFactor));
  }
  // The checks from here on test the members, because the shared pointer parameters have already
  // been moved from.
  if (!mEndpoint) {
    throw std::invalid_argument("Beamformer: no audio endpoint");
  }
  if (!mArrayGroup) {
    throw std::invalid_argument("Beamformer: no array group");
  }
  // Must follow the array group check, since the group is dereferenced here, and precede the
  // configuration check, which the configuration created here has to pass.
  if (mVirtualOmni) {
    mConfiguration = BeamformingConfiguration::Create(BeamformingConfiguration::SimpleLiveAudio,
                                                      mMicrophoneElementVectors, mArrayGroup, {});
    mFocalPoint = ZqDsp::GetVirtualOmniElementPosition(mMicrophoneElementVectors, *mArrayGroup);
  }
  if (!mConfiguration) {
    throw std::invalid_argument("Beamformer: no beamforming configuration");
  }
}

Beamformer::~Beamformer() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // The update callback captures this, so it is disconnected before the state it uses is taken
  // down.
  mArrayConfigurationUpdate = ZqScopedConnection();
  RemoveSubarrays();
  RemoveInsertedEffects();
  // Released last because RemoveSubarrays still needs the buffer's source to disconnect from.
  mBuffer.reset();
}

// Undoes the two connections made by CreateSubarray, then destroys the subarrays. Callers hold
// mMutex. Each disconnection has its own try block, so a missing connection stops neither the
// other one nor the clearing of the list.
void Beamformer::RemoveSubarrays() {
  auto sink = GetProcessingSink(kMonoSink);
  auto bufferSource = mBuffer ? mBuffer->GetProcessingSource(BeamformerBuffer::kSourceName) : nullptr;
  for (auto& subarray : mSubarrays) {
    auto subarraySink = subarray->GetProcessingSink("");
    if (bufferSource) {
      try {
        subarraySink->DisconnectFromSource(bufferSource);
      } catch (const std::exception&) {
        // not connected
      }
    }
    try {
      sink->DisconnectFromSource(subarray->GetProcessingSource(subarray->ListProcessingSources().front()));
    } catch (const std::exception&) {
      // not connected
    }
  }
  mSubarrays.clear();
}

// Takes out just the effects this node inserted itself; other entries of mMonoEffects keep their
// place.
void Beamformer::RemoveInsertedEffects() {
  for (const auto& effect : mInsertedEffects) {
    mMonoEffects.RemoveAudioEffect(effect);
  }
  mInsertedEffects.clear();
}

// Rebuilds everything that depends on the array configuration. Passing null leaves the node
// without subarrays, inserted effects or update connection.
void Beamformer::SetArrayConfiguration(std::shared_ptr<const ArrayConfiguration> configuration,
                                       BeamformingComplexity complexity) {
  mArrayConfigurationUpdate = ZqScopedConnection();
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mArrayConfiguration = configuration;
    RemoveInsertedEffects();
    RemoveSubarrays();
    if (!configuration) {
      return;
    }
    mBeamformerSampleRate = configuration->GetBeamformerSampleRate();
    try {
      InsertResamplingEffects(*configuration, complexity);
    } catch (...) {
      // No half-built chain stays behind.
      RemoveInsertedEffects();
      // The new configuration stays stored at this point, but with no subarrays UpdateDelays
      // returns early.
      throw;
    }
  }
  // Called after the block above has released mMutex, because LoadSubarrays takes the graph lock
  // first and mMutex second; still holding mMutex here would reverse that order and risk a
  // deadlock.
  LoadSubarrays();
  // The configuration's update signal belongs to the shared configuration object, which this
  // node does not change otherwise.
  mArrayConfigurationUpdate =
      std::const_pointer_cast<ArrayConfiguration>(configuration)->ConnectToUpdateSignal([this](ArrayConfiguration*) {
        UpdateDelays();
      });
  // Has to come after LoadSubarrays, as it does nothing while there are no subarrays.
  UpdateDelays();
}

// Each effect is prepended, so the code runs from the last stage to the first and the signal meets
// upsampler, filter, downsampler. With up = 3, down = 2 and an upsampling factor of 1, the chain
// becomes upsample by 3, filter for factor 3, downsample by 2.
void Beamformer::InsertResamplingEffects(const ArrayConfiguration& configuration, BeamformingComplexity complexity) {
  const auto [up, down] = AudioEndpoint::GetResamplingFactors(mBeamformerSampleRate, mEndpoint->GetProcessingRate());
  if (down >= 2) {
    auto downsampler = std::make_shared<AudioDownsampler>(down);
    mInsertedEffects.push_back(downsampler);
    mMonoEffects.PrependAudioEffect(downsampler);
  }
  const int upsampling = configuration.GetBeamformerUpsamplingFactor();
  // The filter is also needed when up is 1 but the configuration upsamples, because the subarrays
  // then work on zero-padded rows, whose spectral images must be removed.
  if (up >= 2 || upsampling >= 2) {
    // One filter serves both directions, so the larger factor sets it: up = 1, upsampling = 2 and
    // down = 3 give max(2, 3) = 3.
    const size_t factor = static_cast<size_t>(std::max(up * upsampling, down));
    std::shared_ptr<AudioEffect> filter;
    if (complexity == BeamformingComplexity::Reduced) {
      // The IIR design comes as several coefficient pairs, one filter each in series. Wrapping
      // them in a compound makes them a single entry to insert and remove.
      auto compound = std::make_shared<CompoundEffect>();
      for (const auto& [b, a] : ZqDsp::GenerateAntialiasingIirFilter(factor)) {
        compound->GetAudioEffectsList().AppendAudioEffect(
            std::make_shared<FilterEffect>(std::shared_ptr<ZqFilter>(ZqFilter::CreateIirFilter(b, a, 1))));
      }
      filter = compound;
    } else {
      filter = std::make_shared<FilterEffect>(
          std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(ZqDsp::GenerateAntialiasingFirFilter(factor), 1)));
    }
    mInsertedEffects.push_back(filter);
    mMonoEffects.PrependAudioEffect(filter);
    if (up >= 2) {
      auto upsampler = std::make_shared<AudioUpsampler>(up);
      mInsertedEffects.push_back(upsampler);
      mMonoEffects.PrependAudioEffect(upsampler);
    }
  }
}

void Beamformer::LoadSubarrays() {
  ZqReadWriteLock::AutoReadWriteLock graphLock(mEndpoint->GetGraphLock());
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Repeated here because mMutex was free between SetArrayConfiguration's own removal and this
  // point.
  RemoveSubarrays();
  if (!mArrayConfiguration) {
    return;
  }
  const size_t count = mConfiguration->GetNumberOfSubarrays(mBeamformerSampleRate);
  for (size_t i = 0; i < count; ++i) {
    mSubarrays.push_back(CreateSubarray(static_cast<long long>(i)));
  }
}

// Connects the new subarray between the buffer and the mono sink before returning it;
// RemoveSubarrays relies on the same two connections. It needs a stored array configuration, which
// LoadSubarrays checks first.
std::unique_ptr<Subarray> Beamformer::CreateSubarray(long long index) const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  auto subarray =
      Subarray::Create(static_cast<size_t>(index),
                       mConfiguration->GetSubarrayConfiguration(mBeamformerSampleRate, static_cast<size_t>(index)),
                       this, mArrayConfiguration);
  GetProcessingSink(kMonoSink)->ConnectToSource(
      subarray->GetProcessingSource(subarray->ListProcessingSources().front()));
  subarray->GetProcessingSink("")->ConnectToSource(mBuffer->GetProcessingSource(BeamformerBuffer::kSourceName));
  return subarray;
}

void Beamformer::UpdateDelays() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A focal point or sound speed set this early is kept and takes effect once subarrays exist.
  if (mSubarrays.empty() || !mArrayConfiguration) {
    return;
  }
  const auto& elements = mArrayConfiguration->GetMicrophoneElements();
  const float arrayRate = static_cast<float>(mArrayConfiguration->GetArraySampleRate());
  const auto& transform = mArrayGroup->GetArrayGroupElementWithIndex(mArrayGroupIndex).GetTransform();
  // This branch leaves mTimeDelays untouched, so GetTimeDelays returns an empty list for a virtual
  // omni.
  if (mVirtualOmni) {
    mBufferSteeringOffsets = ZqDsp::CalculateVirtualOmniElementIndexDelays(
        elements, static_cast<float>(mBeamformerSampleRate), arrayRate, mFocalPoint, transform,
        static_cast<float>(mSoundSpeed), mInterpolationFactor);
  } else {
    mTimeDelays =
        ZqDsp::CalculateTimeDelays(elements, mFocalPoint, transform, static_cast<float>(mSoundSpeed), arrayRate);
    mBufferSteeringOffsets =
        ZqDsp::CalculateIndexDelays(elements, static_cast<float>(mBeamformerSampleRate), arrayRate, mFocalPoint,
                                    transform, static_cast<float>(mSoundSpeed), mInterpolationFactor);
  }
  // Runs after the offsets are stored, since DelayAndSum reads them back through
  // GetBufferSteeringOffsets when it sets up its steering.
  for (auto& subarray : mSubarrays) {
    subarray->SteeringHasChanged();
  }
}

void Beamformer::SetSoundSpeed(double soundSpeed) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mSoundSpeed = soundSpeed;
  UpdateDelays();
}

double Beamformer::GetSoundSpeed() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mSoundSpeed;
}

void Beamformer::SetMultiArrayFocalPoint(ZqPoint3<float> point) {
  // A virtual omni keeps the position computed in the constructor, so the request is silently
  // ignored.
  if (mVirtualOmni) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mFocalPoint = point;
  UpdateDelays();
}

ZqPoint3<float> Beamformer::GetMultiArrayFocalPoint() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mFocalPoint;
}

// Applies the inverse of this array's transform to the focal point, giving its position relative
// to the array itself.
ZqPoint3<float> Beamformer::GetCorrigatedFocalPoint() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A copy: Reverse fills the transform's cache.
  const ZqAffineTransform<float> transform =
      mArrayGroup->GetArrayGroupElementWithIndex(mArrayGroupIndex).GetTransform();
  return transform.Reverse(mFocalPoint);
}

std::vector<float> Beamformer::GetTimeDelays() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mTimeDelays;
}

// Offsets count samples at the padded rate, upsampling times interpolation, so DelayAndSum divides
// by that product before asking IsInsideBuffer.
std::vector<int> Beamformer::GetBufferSteeringOffsets() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mBufferSteeringOffsets;
}

// Takes an offset in unpadded samples and accepts one period either way, bounds included. With 512
// samples per channel and a pad factor of 8, a steering offset of 4096 becomes 512 and passes,
// while 4104 becomes 513 and its channel is left out.
bool Beamformer::IsInsideBuffer(int offset) const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mArrayConfiguration) {
    return false;
  }
  const int period = mArrayConfiguration->GetSamplesPerChannel();
  return -period <= offset && offset <= period;
}

std::size_t Beamformer::GetNumberOfSubarrays() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mSubarrays.size();
}

std::vector<std::shared_ptr<AudioEffect>> Beamformer::GetInsertedEffects() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mInsertedEffects;
}

std::vector<Beamformer::ProcessingDelay> Beamformer::GetProcessingDelays() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::vector<ProcessingDelay> delays = mBuffer->GetProcessingDelays();
  // The subarrays run side by side, not in series, so the first one stands for them all.
  if (!mSubarrays.empty()) {
    const auto subarrayDelays = mSubarrays.front()->GetProcessingDelays();
    delays.insert(delays.end(), subarrayDelays.begin(), subarrayDelays.end());
  }
  // These follow insertion order, downsampler first, which is the reverse of the order in which
  // the signal passes them.
  for (const auto& effect : mInsertedEffects) {
    const auto effectDelays = effect->GetProcessingDelays();
    delays.insert(delays.end(), effectDelays.begin(), effectDelays.end());
  }
  return delays;
}
