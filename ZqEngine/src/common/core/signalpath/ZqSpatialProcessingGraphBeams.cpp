#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include "SignalPathBandFilters.h"

#include <core/audio/effects/AutomaticGainControl.h>
#include <core/audio/effects/EqFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>
#include <core/audio/mixing/StereoMixingNode.h>
#include <core/audio/mixing/ZqTappableBeam.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/BeamDelayCompensator.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/listening/graph/ZqProcessingBeam.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <cmath>
#include <stdexcept>

namespace {

// The beam as the combining tap node sees it. Holds the beam weakly: the tap node keeps it as
// long as it taps the beam, and the graph decides how long the beam lives.
class TappedBeam : public ZqTappableBeam {
 public:
  explicit TappedBeam(const std::shared_ptr<ZqBeam>& beam)
      : mKey(beam->Key()),
        mBeam(beam),
        mBeamConnection(beam->ConnectToBeamformerTypeChanged([this](ZqBeam::BeamformerType) { mTypeChanged(); })) {}
  std::string Key() const override { return mKey; }
  std::shared_ptr<ZqProcessingNode> GetProcessingBeam() const override {
    const auto beam = mBeam.lock();
    return beam ? beam->GetProcessingBeam() : nullptr;
  }
  ZqConnection ConnectToBeamformerTypeChanged(std::function<void()> slot) override {
    return mTypeChanged.connect(std::move(slot));
  }

 private:
  const std::string mKey;
  const std::weak_ptr<ZqBeam> mBeam;
  ZqSignal<void()> mTypeChanged;
  ZqScopedConnection mBeamConnection;  // after the signal it fires, so it goes first
};

}  // namespace

std::shared_ptr<BeamDelayCompensator> ZqSpatialProcessingGraph::MakeDelayCompensator() {
  return std::make_shared<BeamDelayCompensator>();
}

std::shared_ptr<ZqBeam> ZqSpatialProcessingGraph::CreateNewBeam(
    const std::string& key, StreamGroupSourceIdentifier sourceId, BeamformingComplexity complexity,
    ZqBeamTypes::BeamformerType beamformerType, int interpolationFactor,
    std::shared_ptr<const BeamformingConfiguration> configuration,
    std::set<std::shared_ptr<const ZqSceneState>> states) {
  auto beam = std::make_shared<ZqBeam>(key, beamformerType, complexity, mAudioEndpoint, interpolationFactor,
                                       std::move(configuration));
  ZqReadWriteLock::AutoReadWriteLock lock(mAudioEndpoint->GetGraphLock());
  if (!mSignalPathUp) {
    throw std::runtime_error(kNotUp);
  }
  if (mBeams.count(beam->Key()) != 0) {
    throw std::runtime_error(kDuplicateKey + beam->Key());
  }
  const SyncedSource* chosen = nullptr;
  const std::vector<SyncedSource> sources = mDataSynchronizer->GetSyncedSources();
  for (const SyncedSource& synced : sources) {
    if (synced.source->GetUniqueIdentifier() == sourceId) {
      chosen = &synced;
      break;
    }
    if (sourceId == "*") {
      ZqPrintWarning("ZqSpatialProcessingGraph::CreateNewBeam Loading random source, based on legacy \"*\" parameter");
      chosen = &synced;
      break;
    }
  }
  if (chosen == nullptr) {
    throw std::runtime_error(kSourceNotPresent);
  }
  beam->SetupGraph(*chosen, *mMixer);
  if (!states.empty()) {
    beam->SetStates(states);
    const auto output = beam->GetOutputEffectNode();
    output->SetVolumeInDb(output->GetVolumeInDb(), false);
  }
  beam->GetOutputEffectNode()->SetSpeedupFactor(GetSpeedupFactor());
  {
    std::lock_guard<std::mutex> mapLock(mBeamMapMutex);
    mBeams[beam->Key()] = beam;
    mDelayCompensator->AddBeamToCompensation(beam);
  }
  if (SpeechMutingOn()) {
    mTapNode->AddTapBeam(std::make_shared<TappedBeam>(beam));
  }
  mElementAdded(beam);
  return beam;
}

std::shared_ptr<ZqBeam> ZqSpatialProcessingGraph::CreateNewBeamIdenticalTo(const std::string& key,
                                                                           std::shared_ptr<const ZqBeam> beam) {
  const size_t count = mBeams.size();
  std::set<std::shared_ptr<const ZqSceneState>> states;
  for (const std::string& type : beam->GetStateTypes()) {
    states.insert(beam->GetState(type));
  }
  auto copy =
      CreateNewBeam(key, beam->GetSelectedStreamGroupSource()->GetUniqueIdentifier(), beam->GetBeamformingComplexity(),
                    beam->GetBeamformerType(), beam->GetBeamformerInterpolationFactor(),
                    beam->GetCurrentBeamformingConfiguration(), states);
  // Copies made one after another land 120 degrees apart on a circle of radius z * sin(20
  // degrees) around the original's focal point, the first on the positive x side.
  const float turns = static_cast<float>(static_cast<float>(count) - 1.0f) * -2.0f;
  const float angle = static_cast<float>(static_cast<double>(turns) * 1.0471975511965976);
  constexpr float kSin20 = 0.34202012f;
  for (const auto& controllable : copy->GetSpatialController()->GetSpatialControllables()) {
    ZqPoint3<float> point = controllable->GetFocalPoint();
    point.x += point.z * kSin20 * std::cos(angle);
    point.y += point.z * kSin20 * std::sin(angle);
    controllable->SetFocalPoint(point);
  }
  return copy;
}

void ZqSpatialProcessingGraph::CloneBeamsFrom(std::shared_ptr<const ZqSpatialProcessingGraph> other) {
  for (auto it = mBeams.begin(); it != mBeams.end();) {
    const std::string key = it->first;
    ++it;
    if (!other->HasBeam(key)) {
      EraseBeam(key);
    }
  }
  for (const auto& [key, theirs] : other->GetBeams()) {
    const auto make = [&, key = key, theirs = theirs] {
      CreateNewBeam(key, theirs->GetSelectedStreamGroupSource()->GetUniqueIdentifier(),
                    theirs->GetBeamformingComplexity(), theirs->GetBeamformerType(), 1, nullptr, {});
    };
    if (!HasBeam(key)) {
      make();
    }
    if (GetBeam(key)->GetBeamformerType() != theirs->GetBeamformerType()) {
      EraseBeam(key);
      make();
    }
    GetBeam(key)->CopyStatesFrom(theirs);
  }
}

void ZqSpatialProcessingGraph::EraseBeam(std::shared_ptr<ZqBeam> beam) { EraseBeam(beam->Key()); }

void ZqSpatialProcessingGraph::EraseBeam(const std::string& key) {
  ZqReadWriteLock::AutoReadWriteLock lock(mAudioEndpoint->GetGraphLock());
  const auto found = mBeams.find(key);
  if (found == mBeams.end()) {
    throw std::invalid_argument(std::string(kEraseSignature) + " No beam with key '" + key + "'");
  }
  const std::shared_ptr<ZqBeam> beam = found->second;
  if (SpeechMutingOn()) {
    mTapNode->RemoveTapBeam(key);
  }
  mDelayCompensator->RemoveBeamFromCompensation(beam);
  mElementWillBeRemoved(beam);
  beam->TerminateGraph();
  {
    std::lock_guard<std::mutex> mapLock(mBeamMapMutex);
    mBeams.erase(key);
  }
  mElementRemoved(beam);
}

void ZqSpatialProcessingGraph::EraseAllBeams() {
  for (const auto& entry : CopyBeams()) {
    EraseBeam(entry.first);
  }
}

std::vector<ZqProcessingNode::ProcessingDelay> ZqSpatialProcessingGraph::GetProcessingDelays() const {
  if (mBeams.empty()) {
    return {};
  }
  std::vector<ZqProcessingNode::ProcessingDelay> delays = mBeams.begin()->second->GetProcessingDelays();
  if (mLimiter && mLeftLimiter != nullptr) {
    for (const auto& delay : mLeftLimiter->GetProcessingDelays()) {
      delays.push_back(delay);
    }
  }
  return delays;
}

void ZqSpatialProcessingGraph::DispatchSpeedupToAllBeams() {
  const double factor = GetSpeedupFactor();
  for (const auto& entry : CopyBeams()) {
    entry.second->GetOutputEffectNode()->SetSpeedupFactor(factor);
  }
}

void SwitchOnBandFilters(ZqBeam& beam) {
  const auto equalizer = beam.GetOutputEffectNode()->GetParametricEqualizerConfig();
  equalizer->GetHighpassFilter()->SetEnabled(true);
  equalizer->GetLowpassFilter()->SetEnabled(true);
}
