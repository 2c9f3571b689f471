/*
 * Holds at most one RPM analysis of the recording being played and steers it through init, perform
 * and cancel. SetupForSession supplies the signal path and the session. InitRpmAnalysis then
 * checks the playback state and builds the processing object, PerformRpmAnalysis starts it, and
 * CancelRpmAnalysis stops and drops it. Refused calls to init or perform are reported as
 * std::runtime_error.
 */
#include <core/rpm/RpmSessionResource.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/rpm/RpmProcessing.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <stdexcept>
#include <utility>

RpmSessionResource::RpmSessionResource(ZqEngine* engine) : mEngine(engine) {}

RpmSessionResource::~RpmSessionResource() {
  if (mProcessing) {
    mProcessing->Stop();
  }
}

void RpmSessionResource::SetupForSession(Session& session) {
  mSignalPath = session.GetSessionResource<SignalPathSessionResource>();
  mSession = &session;
}

// With the signal path gone, FileSelected returns false, so init and perform throw from here on,
// while cancel still works.
void RpmSessionResource::SessionDidTerminate() {
  mSignalPath.reset();
  mSession = nullptr;
}

bool RpmSessionResource::FileSelected() const {
  return mSignalPath && mSignalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey;
}

void RpmSessionResource::InitRpmAnalysis(ZqTimestamp start, ZqTimestamp end,
                                         std::shared_ptr<SensorDescription::SensorInstance> sensor,
                                         std::string arraySerial, float lowerFrequency, float upperFrequency,
                                         float dynamicRange) {
  if (!FileSelected()) {
    throw std::runtime_error(kNotPlayingAFile);
  }
  // A finished analysis still occupies the slot; CancelRpmAnalysis must empty it before the next
  // init.
  if (mProcessing) {
    throw std::runtime_error(kAlreadyInitiated);
  }
  const auto selected = mSignalPath->GetSelectedResource();
  const auto synchronizer = selected ? selected->GetStreamDataSynchronizer() : nullptr;
  // A missing resource or synchronizer becomes an empty list, so the size check below rejects
  // those cases too.
  const auto synced = synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  if (synced.size() != 1) {
    throw std::runtime_error(kOnlyOneSource);
  }
  auto source = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.front().source);
  if (!source) {
    throw std::runtime_error("RpmSessionResource::InitRpmAnalysis: the played source cannot be read again");
  }
  AudioEndpoint* endpoint = mEngine != nullptr ? FindRole<AudioEndpoint>(*mEngine) : nullptr;
  if (endpoint == nullptr) {
    throw std::runtime_error("RpmSessionResource::InitRpmAnalysis: no audio endpoint");
  }
  // Built last, so a failed check above leaves mProcessing empty and init can be tried again.
  mProcessing = std::make_shared<RpmProcessing>(std::move(source), endpoint, mSession, start, end, std::move(sensor),
                                                std::move(arraySerial), lowerFrequency, upperFrequency, dynamicRange);
}

void RpmSessionResource::PerformRpmAnalysis() {
  if (!FileSelected()) {
    throw std::runtime_error(kPerformNotPlayingAFile);
  }
  if (!mProcessing) {
    throw std::runtime_error(kNotInitiated);
  }
  mProcessing->Start();
}

void RpmSessionResource::CancelRpmAnalysis() {
  if (!mProcessing) {
    return;
  }
  // Stop comes before reset because reset gives up just this object's share of the processing.
  mProcessing->Stop();
  mProcessing.reset();
}

void RpmSessionResource::ProgressUpdated(const ZqKeyValueList& /*progress*/) {}
