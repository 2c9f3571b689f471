/*
 * Keeps the sources a session can select, holds the one selected and runs the signal path for it.
 * SelectResource stores the choice, SetupSignalPath builds the graph with a first beam, and
 * SourcesChanged ends the graph when the chosen source is gone. The recursive mMutex spans whole
 * operations, while mStateMutex covers short reads and writes of the fields and is taken second
 * when both are needed. Those fields are written here under both locks, so holding either one is
 * enough to read them. Volume and band filtering are passed on to the output nodes of the beams.
 */
#include <core/session/SignalPathSessionResource.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/node/TerminatingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/SourceSelection.h>
#include <core/settings/ProcessingSettings.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/SignalPathProvider.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

// Tells the slot on the selected resource's signal whether the resource is still there; the
// destructor waits for a slot that runs.
struct SignalPathSessionResource::SlotGuard {
  std::mutex mutex;
  bool alive = true;
};

float SignalPathSessionResource::GetDefaultVolumeForProduct(uint32_t productId) {
  // Indexed by product id: 0, 1 and 3 start at 40 dB, while 2, 4, 5 and 6 start at 0 dB. From 7 on
  // the id is refused.
  static constexpr std::array<float, 7> kVolumes = {40.0f, 40.0f, 0.0f, 40.0f, 0.0f, 0.0f, 0.0f};
  if (productId >= kVolumes.size()) {
    throw ZqException(ZqErrorKind::InvalidInput, kNoDefaultVolume);
  }
  return kVolumes[productId];
}

// Throws if the product has no default volume or the engine offers no SignalPathProvider; a null
// engine counts as the latter.
SignalPathSessionResource::SignalPathSessionResource(ZqEngine* engine)
    : mEngine(engine),
      mVolumeDb(GetDefaultVolumeForProduct(ZqEngine::GetMainModule().GetProductId())),
      mSlotGuard(std::make_shared<SlotGuard>()) {
  SignalPathProvider* provider = mEngine != nullptr ? FindRole<SignalPathProvider>(*mEngine) : nullptr;
  if (provider == nullptr) {
    throw ZqException(ZqErrorKind::Unavailable, kNoSignalPathProvider);
  }
  mSignalPath = provider->GetSignalPath();
}

SignalPathSessionResource::~SignalPathSessionResource() {
  {
    std::lock_guard<std::mutex> lock(mSlotGuard->mutex);
    mSlotGuard->alive = false;
  }
  // Taken only after the guard's mutex is free again. A running slot holds the guard and waits for
  // mMutex in SourcesChanged, so holding mMutex while waiting for the guard could block both
  // threads for good.
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mSourceConnections.clear();
}

std::shared_ptr<SignalPath> SignalPathSessionResource::GetSignalPath() const {
  std::lock_guard<std::mutex> state(mStateMutex);
  return mSignalPath;
}

void SignalPathSessionResource::SetSignalPath(std::shared_ptr<SignalPath> signalPath) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  {
    std::lock_guard<std::mutex> state(mStateMutex);
    // The replaced path moves into the parameter, which outlives both locks. If this was its last
    // owner, its destructor runs with neither of them held.
    std::swap(mSignalPath, signalPath);
  }
}

// Gives null without an engine, or when the module in the endpoint role is no TerminatingNode.
// SelectResource then stores the selection without building a graph.
TerminatingNode* SignalPathSessionResource::GetTerminatingNode() {
  return mEngine != nullptr ? dynamic_cast<TerminatingNode*>(mEngine->GetModuleFillingRole(AudioEndpoint::kRoleId))
                            : nullptr;
}

AudioEndpoint* SignalPathSessionResource::GetAudioEndpoint() const {
  return mEngine != nullptr ? FindRole<AudioEndpoint>(*mEngine) : nullptr;
}

// Selecting kSourceNone stops the relay and then ends the graph; with nothing selected it changes
// nothing.
void SignalPathSessionResource::SessionWillTerminate() { SelectResource(kSourceNone, "", nullptr); }

// Sources and selection.

void SignalPathSessionResource::AddResource(std::shared_ptr<SourceSelection> resource) {
  if (!resource) {
    return;
  }
  const std::string name = resource->GetSourceName();
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  {
    std::lock_guard<std::mutex> state(mStateMutex);
    // A new name gets an empty entry that the swap fills; a known name has its source replaced. If
    // the replaced source is the selected one, mSelected keeps it until the next SelectResource.
    std::swap(mResources[name], resource);
  }
}

std::list<std::string> SignalPathSessionResource::ListAvailableResources() const {
  std::lock_guard<std::mutex> state(mStateMutex);
  std::list<std::string> names{kSourceNone};
  for (const auto& entry : mResources) {
    names.push_back(entry.first);
  }
  return names;
}

std::shared_ptr<SourceSelection> SignalPathSessionResource::GetSelectedResource() const {
  std::lock_guard<std::mutex> state(mStateMutex);
  return mSelected;
}

std::string SignalPathSessionResource::GetSelectedResourceKey() const {
  const std::shared_ptr<SourceSelection> selected = GetSelectedResource();
  return selected ? selected->GetSourceName() : kSourceNone;
}

std::string SignalPathSessionResource::GetSelectedIdentifier() const {
  std::lock_guard<std::mutex> state(mStateMutex);
  return mSelectedIdentifier;
}

std::shared_ptr<StreamGroupSource> SignalPathSessionResource::GetMainStreamGroupSource() const {
  std::shared_ptr<SourceSelection> selected;
  std::string identifier;
  {
    std::lock_guard<std::mutex> state(mStateMutex);
    selected = mSelected;
    identifier = mSelectedIdentifier;
  }
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      selected ? selected->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) {
    return nullptr;
  }
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    // kAnySource takes the first entry, any other identifier the first source that carries it. A
    // null result can mean no selection, no synchronizer or no match.
    if (identifier == kAnySource || (synced.source && synced.source->GetUniqueIdentifier() == identifier)) {
      return synced.source;
    }
  }
  return nullptr;
}

void SignalPathSessionResource::SelectResource(std::string name, StreamGroupSourceIdentifier identifier,
                                               TerminatingNode* node) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // The one it replaces ends outside the state lock.
  std::shared_ptr<SourceSelection> previous;
  if (name == kSourceNone) {
    if (mSelected) {
      mSelected->StopRelay();
      TearDownSignalPath();
      std::lock_guard<std::mutex> state(mStateMutex);
      previous = std::exchange(mSelected, nullptr);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> state(mStateMutex);
    mSelectedIdentifier = identifier;
  }
  const auto found = mResources.find(name);
  if (found == mResources.end()) {
    throw ZqException(ZqErrorKind::NotFound, "SignalPathSessionResource::SelectResource " + name + " not found");
  }
  {
    std::lock_guard<std::mutex> state(mStateMutex);
    previous = std::exchange(mSelected, found->second);
  }
  ZqPrintMessage("Selected resource: %s", name.c_str());
  // Without a node or a definite identifier the selection stands, but neither a graph nor the
  // relay is started for it.
  if (node == nullptr || mSelectedIdentifier == kAnySource) {
    ZqPrintError("no StreamGroupsource with id: %s", mSelectedIdentifier.c_str());
    return;
  }
  // Graph and beam come before the relay, so a SetupSignalPath that throws leaves the relay
  // unstarted.
  SetupSignalPath(identifier, *node);
  mSelected->StartRelay();
}

void SignalPathSessionResource::SetupSignalPath(StreamGroupSourceIdentifier identifier, TerminatingNode& node) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // An older graph and its connection go first, also when the check below then throws.
  TearDownSignalPath();
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      mSelected ? mSelected->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer || !mSignalPath) {
    throw ZqException(ZqErrorKind::Unavailable,
                      "SignalPathSessionResource::SetupSignalPath: the selected resource has no sources");
  }
  mSignalPath->SetupGraph(synchronizer, node);
  const std::shared_ptr<StreamGroupSource> source =
      synchronizer->GetSyncedSourceWithUniqueIdentifier(identifier).source;
  // An array group is preferred to an OmniAudio stream. If the source has neither, or is not
  // found, the type stays empty and the graph is set up without a beam.
  std::optional<ZqBeam::BeamformerType> type;
  if (source && source->GetArrayGroup()) {
    type = ZqBeam::DAS;
  } else if (source && source->GetInputStreamFor("Type", "OmniAudio")) {
    type = ZqBeam::STEREO;
  }
  if (type) {
    mSignalPath->CreateNewBeam(mSignalPath->GenerateUniqueBeamIdentifier(), identifier,
                               DefaultBeamformingComplexityForPlatform(), *type, 1, nullptr, {});
  }
  std::shared_ptr<SlotGuard> guard = mSlotGuard;
  // The slot owns a share of the guard because it may be called after the resource is destroyed:
  // the guard is then still there and alive reads false, so the captured this is not touched.
  mSourceConnections.push_back(ZqScopedConnection::Create(mSelected->sourcesChangedSignal.connect([this, guard] {
    std::lock_guard<std::mutex> alive(guard->mutex);
    if (guard->alive) {
      SourcesChanged();
    }
  })));
}

// Ends the graph once the chosen source is no longer among the synced ones. TearDownSignalPath
// empties mSourceConnections, so a slot that waited for mMutex during a teardown finds nothing to
// do.
void SignalPathSessionResource::SourcesChanged() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Only a graph of this selection: a newer one has replaced the connection.
  if (!mSourceConnections.empty() && !GetMainStreamGroupSource() && mSignalPath) {
    mSignalPath->TerminateGraph();
  }
}

void SignalPathSessionResource::TearDownSignalPath() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mSourceConnections.clear();
  if (mSignalPath && mSignalPath->IsSignalPathUp()) {
    mSignalPath->TerminateGraph();
  }
}

// Listening settings.

void SignalPathSessionResource::SetVolume(float volumeInDb) {
  // Checked first because std::min would hand back a NaN given as its first argument.
  if (!std::isfinite(volumeInDb)) {
    throw ZqException(ZqErrorKind::InvalidInput, kVolumeNotFinite);
  }
  const float maximum = static_cast<float>(ProcessingSettings::Current().maximumListeningVolumeDb);
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  {
    std::lock_guard<std::mutex> state(mStateMutex);
    // Only the top is limited: with a maximum of 20, 30 becomes 20 and -60 stays -60. The value is
    // kept even without a signal path, and UpdateWithLastSelectedValues can hand it to beams made
    // later.
    mVolumeDb = std::min(volumeInDb, maximum);
  }
  if (!mSignalPath) {
    return;
  }
  for (const auto& [key, beam] : mSignalPath->GetBeams()) {
    if (const auto output = beam->GetOutputEffectNode()) {
      output->SetVolumeInDb(mVolumeDb, true);
    }
  }
}

float SignalPathSessionResource::GetVolume() const {
  std::lock_guard<std::mutex> state(mStateMutex);
  return mVolumeDb;
}

void SignalPathSessionResource::UpdateWithLastSelectedValues() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mSignalPath) {
    return;
  }
  for (const auto& [key, beam] : mSignalPath->GetBeams()) {
    if (const auto output = beam->GetOutputEffectNode()) {
      output->SetVolumeInDb(mVolumeDb, false);
    }
  }
}

// Reaches the beams that exist now. The choice itself is not stored, so it has no effect on a beam
// made later.
void SignalPathSessionResource::SetBandFiltering(bool enabled) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mSignalPath) {
    return;
  }
  for (const auto& [key, beam] : mSignalPath->GetBeams()) {
    const auto output = beam->GetOutputEffectNode();
    if (const auto equalizer = output ? output->GetParametricEqualizerConfig() : nullptr) {
      equalizer->SetEnabled(enabled);
    }
  }
}

// Signals.

ZqScopedConnection SignalPathSessionResource::ConnectToMainSourceChangedSignal(
    std::function<void(std::shared_ptr<StreamGroupSource>)> slot) {
  return ZqScopedConnection::Create(mMainSourceChanged.connect(std::move(slot)));
}

ZqScopedConnection SignalPathSessionResource::ConnectToSelectedSourceChangedSignal(
    std::function<void(ZqKeyValueList)> slot) {
  return ZqScopedConnection::Create(mSelectedSourceChanged.connect(std::move(slot)));
}

void SignalPathSessionResource::SourceChanged(ZqKeyValueList description) { mSelectedSourceChanged(description); }

// Sends the main source again without a new selection. Slots must accept null, which stands for no
// source.
void SignalPathSessionResource::DistributeVideoSource() { mMainSourceChanged(GetMainStreamGroupSource()); }
