/*
 * Turns the first live source that has an array group into sound. Start subscribes to the source
 * list, OnSourcesChanged builds the synchroniser, signal path, trigger connection and beam in that
 * order, and Stop undoes it. One mutex guards the members that the list callback and Stop share,
 * and mStopped turns away callbacks that come after Stop. While mPath is set, further list changes
 * do nothing.
 */
#include "ProgramListeningBeam.h"

#include <core/engine/ZqEngine.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/SignalPath.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/StreamGroupSource.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>

#include <zqf/log/ZqLog.h>

#include <exception>

namespace {

constexpr const char* kBeamKey = "Program listening beam";

}  // namespace

ProgramListeningBeam::ProgramListeningBeam(ZqEngine& engine) : mEngine(engine) {}

ProgramListeningBeam::~ProgramListeningBeam() { Stop(); }

void ProgramListeningBeam::Start() {
  SourceDiscoveryModule* discovery = FindModule<SourceDiscoveryModule>(mEngine);
  if (discovery == nullptr || !discovery->GetSourceDiscovery() || FindModule<AudioEngine>(mEngine) == nullptr) {
    ZqPrintWarning("Listening beam: no source discovery or audio engine; nothing is played");
    return;
  }
  DiscoveryOptions options;
  options.discoverArrays = true;
  options.discoverSimulatedArrays = true;
  std::shared_ptr<SourceQueryResult> live = discovery->GetSourceDiscovery()->AskForLiveSources(options);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = false;
    mLiveSources = live;
    mListConnection = live->ConnectToListUpdated([this] { OnSourcesChanged(); });
  }
  // Covers sources that were listed before the subscription. It must come after the lock's scope,
  // since OnSourcesChanged takes the same non-recursive mutex.
  OnSourcesChanged();
}

void ProgramListeningBeam::OnSourcesChanged() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mStopped || mPath || !mLiveSources) {
    return;
  }
  std::shared_ptr<StreamGroupSource> source;
  for (const auto& candidate : mLiveSources->GetStreamGroupSources()) {
    // In a list of one source without a group followed by two that have one, the second entry is
    // taken and the third is not looked at.
    if (candidate->GetArrayGroup()) {
      source = candidate;
      break;
    }
  }
  if (!source) {
    return;
  }
  AudioEngine* engine = FindModule<AudioEngine>(mEngine);
  if (engine == nullptr) {
    return;
  }
  try {
    auto synchronizer = StreamDataSynchronizer::Create({source});
    auto path = std::make_shared<SignalPath>(engine, SignalPath::LimiterOn, SignalPath::MuteOnSpeechOff,
                                             SignalPath::UsageModeNoSpeechMuting, SignalPath::BandFilterOff);
    path->SetupGraph(synchronizer, *engine);
    // After the simulated array's own trigger slot: its blocks of the range are published first.
    const std::weak_ptr<StreamDataSynchronizer> weak = synchronizer;
    // The slot holds the synchroniser weakly, so the connection does not keep it alive; once its
    // last owner has let go, lock() gives null and a late trigger does nothing.
    mTriggerConnection = engine->ConnectToTrigger(
        [weak](ZqTimeRange range) {
          if (const auto synced = weak.lock()) {
            synced->TriggerTimerange(range, BeamformerBuffer::ByTimeRange);
          }
        },
        source->GetAudioEndpointProcessingSamplerate());
    path->CreateNewBeam(kBeamKey, source->GetUniqueIdentifier(), DefaultBeamformingComplexityForPlatform(), ZqBeam::DAS,
                        1, nullptr, {});
    // Stored only after every step has succeeded: a throw above leaves mPath empty, so the next
    // list change tries again.
    mSynchronizer = std::move(synchronizer);
    mPath = std::move(path);
    ZqPrintMessage("Listening beam: a delay-and-sum beam plays source %s", source->GetUniqueIdentifier().c_str());
  } catch (const std::exception& error) {
    mTriggerConnection.Disconnect();
    ZqPrintError("Listening beam: cannot listen to source %s: %s", source->GetUniqueIdentifier().c_str(), error.what());
  }
}

void ProgramListeningBeam::Stop() {
  std::shared_ptr<SignalPath> path;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
    mListConnection.Disconnect();
    mTriggerConnection.Disconnect();
    path = std::move(mPath);
    mSynchronizer.reset();
    mLiveSources.reset();
  }
  // Works on the moved-out path with the mutex released, so the teardown does not hold up a list
  // callback. A second Stop, such as the destructor's after an explicit one, finds no path and
  // skips this.
  if (path) {
    try {
      path->TerminateGraph();
    } catch (const std::exception& error) {
      ZqPrintError("Listening beam: %s", error.what());
    }
  }
}
