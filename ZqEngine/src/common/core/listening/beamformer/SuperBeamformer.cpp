/*
 * Mixes the beams of the arrays in a group into one mono signal, with one Beamformer per input
 * stream group in mBeamformers. Setting a configuration removes the present beamformers, builds
 * one for each element of the array group and then signals the change. Focal point and sound speed
 * are stored here and passed on to the beamformers, including those added later. Where both locks
 * are needed, the endpoint's graph lock is taken before mMutex; taking them the other way round
 * could deadlock.
 */
#include <core/listening/beamformer/SuperBeamformer.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/FilterEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/thread/ZqReadWriteLock.h>

#include <stdexcept>
#include <utility>

SuperBeamformer::SuperBeamformer(AudioEndpoint* endpoint, SyncedSource source, BeamformingComplexity complexity,
                                 bool parallelPull, BufferType bufferType, int interpolationFactor,
                                 std::shared_ptr<const BeamformingConfiguration> configuration, BeamformerType type)
    : MixingNode(parallelPull, false),
      mEndpoint(endpoint),
      mSource(std::move(source)),
      mPerBeamformerBuffers(bufferType == PerBeamformer),
      mInterpolationFactor(interpolationFactor),
      mBeamformerType(type),
      mComplexity(complexity) {
  if (!mEndpoint) {
    throw std::invalid_argument("SuperBeamformer: no audio endpoint");
  }
  if (!mSource.source) {
    throw std::invalid_argument("SuperBeamformer: no source");
  }
  // The DC stop filter sits in the mono effects, after the mix, so one filter serves however many
  // beamformers there are.
  const auto [b, a] = ZqDsp::GenerateDcStopFilter();
  mMonoEffects.AppendAudioEffect(
      std::make_shared<FilterEffect>(std::shared_ptr<ZqFilter>(ZqFilter::CreateIirFilter(b, a, 1))));
  mSoundSpeedConnection = mSource.source->ConnectToSoundSpeedChanged([this](double speed) { SetSoundSpeed(speed); });
  // Must be set before the configuration below, because AddBeamformer hands the stored speed to
  // each new beamformer.
  mSoundSpeed = mSource.source->GetSoundSpeed();
  // Without an array group the node starts with no beamformers, as SetBeamformingConfiguration
  // would throw.
  if (auto group = mSource.source->GetArrayGroup()) {
    if (!configuration) {
      const auto configurations = mSource.source->GetArrayConfigurations();
      // HighQualityAudio is chosen only for at most one array configuration at full complexity.
      // Two arrays, or one at a lower complexity, give SimpleLiveAudio.
      const auto usage = configurations.size() > 1 || complexity != BeamformingComplexity::Full
                             ? BeamformingConfiguration::SimpleLiveAudio
                             : BeamformingConfiguration::HighQualityAudio;
      configuration = BeamformingConfiguration::Create(
          usage, ArrayConfiguration::ExtractMicrophoneElementVectors(configurations), group, {});
    }
    SetBeamformingConfiguration(std::move(configuration));
  }
}

SuperBeamformer::~SuperBeamformer() { Terminate(); }

// The old beamformers are removed and the new configuration is stored before the stream groups are
// checked. If that check throws, the node is left with the new configuration and no beamformers.
void SuperBeamformer::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) {
  RemoveAllBeamformers();
  {
    // Held for the assignment only. AddBeamformer runs set-up that takes the graph lock, so the
    // mutex must be free by then.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mConfiguration = configuration;
  }
  const auto group = mSource.source->GetArrayGroup();
  const auto streamGroups = mSource.source->GetSortedArrayInputStreamGroups();
  if (!group || streamGroups.size() != group->GetNumberOfArrayGroupElements()) {
    throw std::runtime_error(
        "void SuperBeamformer::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>) "
        "sortedInputStreamGroups.size() != mArrayGroup->GetNumberOfArrayGroupElements()");
  }
  for (size_t i = 0; i < group->GetNumberOfArrayGroupElements(); ++i) {
    ArrayGroup::ArrayGroupElement element = group->GetArrayGroupElementWithIndex(i);
    // The stream group is found by the element's own index, not by the loop counter, so the sorted
    // list has to follow those indices; at() throws if an index lies beyond it.
    AddBeamformer(0, configuration, element, streamGroups.at(static_cast<size_t>(element.GetIndex())));
  }
  // Sent once all beamformers are in place and with the mutex released, so a slot can query this
  // node and see the finished state.
  mConfigurationChanged();
}

std::shared_ptr<const BeamformingConfiguration> SuperBeamformer::GetCurrentBeamformingConfiguration() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mConfiguration;
}

// The subscription lasts as long as the returned connection, so the caller has to keep it.
ZqScopedConnection SuperBeamformer::ConnectToBeamformerConfigurationChanged(std::function<void()> slot) {
  return ZqScopedConnection(ZqConnection(mConfigurationChanged.connect(std::move(slot))));
}

void SuperBeamformer::AddBeamformer(unsigned long /*unused*/,
                                    std::shared_ptr<const BeamformingConfiguration> configuration,
                                    ArrayGroup::ArrayGroupElement& element,
                                    std::shared_ptr<ArrayInputStreamGroup> streamGroup) {
  const auto group = mSource.source->GetArrayGroup();
  const auto elementVectors =
      ArrayConfiguration::ExtractMicrophoneElementVectors(mSource.source->GetArrayConfigurations());
  auto buffer = GetBeamformerBuffer(*streamGroup);
  // Set up before it is entered: its set-up takes the graph lock, which comes before this node's
  // mutex.
  auto beamformer = std::make_shared<Beamformer>(static_cast<size_t>(element.GetIndex()), std::move(configuration),
                                                 group, elementVectors, mEndpoint, GetSoundSpeed(), std::move(buffer),
                                                 mInterpolationFactor, mBeamformerType);
  beamformer->SetArrayConfiguration(streamGroup->GetArrayConfiguration(), mComplexity);
  // Aims the new beamformer at the current focal point before it joins the mix.
  beamformer->SetMultiArrayFocalPoint(GetFocalPoint());
  std::shared_ptr<Beamformer> replaced;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    GetProcessingSink(kMonoSink)->ConnectToSource(
        beamformer->GetProcessingSource(beamformer->ListProcessingSources().front()));
    // For a new stream group this creates an empty entry, so replaced stays null and nothing is
    // disconnected.
    auto& entry = mBeamformers[streamGroup];
    replaced = std::move(entry);
    entry = std::move(beamformer);
    if (replaced) {
      // An earlier beamformer of the same group leaves the mix.
      GetProcessingSink(kMonoSink)->DisconnectFromSource(
          replaced->GetProcessingSource(replaced->ListProcessingSources().front()));
    }
  }
  // The replaced beamformer gives up its configuration only after the mutex is released, which
  // keeps to the lock order. The local pointer keeps it alive until then.
  if (replaced) {
    replaced->SetArrayConfiguration(nullptr, mComplexity);
  }
}

// Returns null if each beamformer is to have its own buffer. Otherwise the synchronizer is asked
// for the one belonging to this source and stream. The synchronizer is held weakly, so it may be
// gone by now, which throws, as does a group without an array audio stream.
std::shared_ptr<BeamformerBuffer> SuperBeamformer::GetBeamformerBuffer(const ArrayInputStreamGroup& streamGroup) const {
  if (mPerBeamformerBuffers) {
    return nullptr;
  }
  const auto stream = streamGroup.GetFirstBlockInputStreamOfType("ArrayAudio");
  if (!stream) {
    throw std::runtime_error("Input stream group does not have array audio stream.");
  }
  const auto synchronizer = mSource.synchronizer.lock();
  if (!synchronizer) {
    throw std::runtime_error("Synchronizer object is not good.");
  }
  return synchronizer->GetBeamformerBuffer(mSource.source->GetUniqueIdentifier(), stream->GetStreamIdentifier());
}

void SuperBeamformer::RemoveBeamformer(std::shared_ptr<ArrayInputStreamGroup> streamGroup) {
  // Declared outside the locked scope, so if this is the last reference, the beamformer is
  // destroyed after both locks are released.
  std::shared_ptr<Beamformer> removed;
  {
    ZqReadWriteLock::AutoReadWriteLock graphLock(mEndpoint->GetGraphLock());
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const auto found = mBeamformers.find(streamGroup);
    if (found == mBeamformers.end()) {
      return;
    }
    removed = found->second;
    // Leaves the mix before its configuration is taken away, so the sink has no connection to a
    // beamformer without one.
    GetProcessingSink(kMonoSink)->DisconnectFromSource(
        removed->GetProcessingSource(removed->ListProcessingSources().front()));
    removed->SetArrayConfiguration(nullptr, mComplexity);
    mBeamformers.erase(found);
  }
}

void SuperBeamformer::RemoveAllBeamformers() {
  // The mutex is not held across RemoveBeamformer, which takes the graph lock first.
  while (true) {
    // The first key is fetched anew in each round, because the map may change while the mutex is
    // free. The copied pointer also keeps the stream group alive while its entry is erased.
    std::shared_ptr<ArrayInputStreamGroup> first;
    {
      std::lock_guard<std::recursive_mutex> lock(mMutex);
      if (mBeamformers.empty()) {
        return;
      }
      first = mBeamformers.begin()->first;
    }
    RemoveBeamformer(first);
  }
}

// The sound speed connection is dropped first, so that later changes no longer call into a node
// being taken down. A second call, such as the destructor's, finds an empty map and does nothing
// more.
void SuperBeamformer::Terminate() {
  mSoundSpeedConnection = ZqScopedConnection();
  RemoveAllBeamformers();
}

// Runs as the slot of the source's signal as well as on direct calls. The stored value also serves
// beamformers that are added later.
void SuperBeamformer::SetSoundSpeed(double soundSpeed) {
  ZqReadWriteLock::AutoReadLock graphLock(mEndpoint->GetGraphLock());
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mSoundSpeed = soundSpeed;
  for (auto& [group, beamformer] : mBeamformers) {
    beamformer->SetSoundSpeed(soundSpeed);
  }
}

double SuperBeamformer::GetSoundSpeed() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mSoundSpeed;
}

void SuperBeamformer::SetFocalPoint(const ZqPoint3<float>& point) {
  bool changed = false;
  {
    ZqReadWriteLock::AutoReadLock graphLock(mEndpoint->GetGraphLock());
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // The point is passed on even if it is unchanged; the comparison only decides whether the
    // signal is sent.
    changed = !(point == mFocalPoint);
    mFocalPoint = point;
    for (auto& [group, beamformer] : mBeamformers) {
      beamformer->SetMultiArrayFocalPoint(point);
    }
  }
  // Sent after both locks are released, so a slot can call back into this node or take the graph
  // lock without breaking the lock order.
  if (changed) {
    mFocalPointChanged(*this);
  }
}

ZqPoint3<float> SuperBeamformer::GetFocalPoint() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mFocalPoint;
}

ZqPoint3<float> SuperBeamformer::GetFocalPointCopy() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mFocalPoint;
}

std::vector<SuperBeamformer::ProcessingDelay> SuperBeamformer::GetProcessingDelays() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mBeamformers.empty()) {
    return {};
  }
  // The first beamformer in map order stands for the whole mix; the delays of the others are not
  // compared with it.
  return mBeamformers.begin()->second->GetProcessingDelays();
}

// Returns a snapshot. Its shared pointers keep the beamformers alive, so the caller can walk the
// list without the mutex, even if some are removed meanwhile.
std::vector<std::shared_ptr<Beamformer>> SuperBeamformer::GetBeamformers() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::vector<std::shared_ptr<Beamformer>> beamformers;
  for (const auto& [group, beamformer] : mBeamformers) {
    beamformers.push_back(beamformer);
  }
  return beamformers;
}
