/*
 * Listens to one point in space during offline processing, through a beam of its own on a detached
 * signal path. The constructor creates the beam for the path's first source, aims it and taps the
 * left output, whose blocks go to the callback; Move aims it anew and the destructor erases it.
 * The callback sits in a shared sink with a mutex, so that destruction and delivery on another
 * thread do not collide. The factory makes such beams on one common path.
 */
#include <core/detection/classification/OfflineProcessingTargetBeam.h>

#include <core/audio/output/OutputEffectNode.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/graph/node/ProcessingBlock.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>

#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqStringUtils.h>

#include <exception>
#include <mutex>
#include <stdexcept>

// Held by the beam and only weakly by the tap slot, so a slot that outlives the beam finds nothing
// to call. The callback runs under the mutex and therefore must not destroy its own beam, which
// would wait for that same mutex.
struct OfflineProcessingTargetBeam::Sink {
  std::mutex mutex;
  OnBeamData callback;
};

OfflineProcessingTargetBeam::OfflineProcessingTargetBeam(std::shared_ptr<DetachedSignalPath> path,
                                                         const ZqPoint3<float>& position, OnBeamData callback)
    : mSink(std::make_shared<Sink>()), mPath(std::move(path)), mIdentifier(ZqStringUtils::GenerateRandomString(12)) {
  mSink->callback = std::move(callback);
  StreamDataSynchronizer* synchronizer = mPath ? mPath->GetDataSynchronizer() : nullptr;
  const std::vector<SyncedSource> sources =
      synchronizer == nullptr ? std::vector<SyncedSource>() : synchronizer->GetSyncedSources();
  // A null path, a path without a synchronizer and an empty list end in the same exception, before
  // a beam exists. Only the first source is used.
  if (sources.empty() || !sources.front().source) throw std::runtime_error("0 sources found.");
  const std::shared_ptr<StreamGroupSource>& source = sources.front().source;
  const auto configuration =
      BeamformingConfiguration::Create(BeamformingConfiguration::BroadbandPlottingHighResolution, source, nullptr);
  // The random identifier keeps several beams on one path apart; Move and the destructor find the
  // beam by it.
  const std::shared_ptr<ZqBeam> beam = mPath->CreateNewBeam(
      mIdentifier, source->GetUniqueIdentifier(), BeamformingComplexity::Full, ZqBeamTypes::DAS, 1, configuration, {});
  if (const std::shared_ptr<SpatialController> controller = beam->GetSpatialController()) {
    if (const std::shared_ptr<SpatialControllable> main = controller->GetMainControllable())
      main->SetFocalPoint(position);
  }
  const std::shared_ptr<OutputEffectNode> output = beam->GetOutputEffectNode();
  // 0 dB is a gain of 1, as 10^(0/20) = 1.
  output->SetVolumeInDb(0.0f, false);
  const std::weak_ptr<Sink> sink = mSink;
  output->GetLeftSource()->ConnectTapSignal(
      ZqSlot<void(std::shared_ptr<const ProcessingBlock>)>([sink](std::shared_ptr<const ProcessingBlock> block) {
        const std::shared_ptr<Sink> target = sink.lock();
        if (!target) return;
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->callback) target->callback(block);
      }));
}

// The beam is erased only if the path still has it, and an exception is logged because leaving a
// destructor would terminate the process. Taking the mutex waits for a callback in progress; once
// the callback is emptied, no further one runs.
OfflineProcessingTargetBeam::~OfflineProcessingTargetBeam() {
  try {
    if (mPath && mPath->HasBeam(mIdentifier)) mPath->EraseBeam(mIdentifier);
  } catch (const std::exception& error) {
    ZqPrintError("OfflineProcessingTargetBeam: could not erase beam %s: %s", mIdentifier.c_str(), error.what());
  }
  std::lock_guard<std::mutex> lock(mSink->mutex);
  mSink->callback = nullptr;
}

// Without a path, beam or controller the call does nothing. It sets the focal point on each
// controllable, while the constructor sets it on the main one only.
void OfflineProcessingTargetBeam::Move(const ZqPoint3<float>& position) {
  if (!mPath || !mPath->HasBeam(mIdentifier)) return;
  const std::shared_ptr<SpatialController> controller = mPath->GetBeam(mIdentifier)->GetSpatialController();
  if (!controller) return;
  for (const auto& controllable : controller->GetSpatialControllables()) {
    if (controllable) controllable->SetFocalPoint(position);
  }
}

OfflineProcessingTargetBeamFactory::OfflineProcessingTargetBeamFactory(std::shared_ptr<DetachedSignalPath> path)
    : mPath(std::move(path)) {}

// The beams share the factory's path. A path without sources makes this throw, as the constructor
// does.
std::unique_ptr<TargetBeam> OfflineProcessingTargetBeamFactory::Create(const ZqPoint3<float>& position,
                                                                       TargetBeam::OnBeamData callback) const {
  return std::make_unique<OfflineProcessingTargetBeam>(mPath, position, std::move(callback));
}
