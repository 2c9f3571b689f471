/*
 * Turns text commands and direct calls into one movie export and one WAV export, each fed by its
 * helper. A non-null helper pointer means that export is running. The movie's state is guarded by
 * a recursive mutex and the WAV's by a plain one, so the two run side by side. Sound reaches the
 * helpers through taps on the audio engine, and video blocks through the main source's stream,
 * which follows source and beam changes. SetupForSession must come before a movie can start;
 * SessionWillTerminate finishes what still runs, while the session pointer is still set.
 */
#include <core/export/session/ExporterSessionResource.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/export/session/AudioExporterHelper.h>
#include <core/export/session/VideoExporterHelper.h>
#include <core/graph/node/TerminatingNode.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kVideoStreamType = "VideoStream";
constexpr const char* kAudioEngineId = "com.brellix.AudioEngine";
constexpr const char* kAudioEndpointRole = "com.brellix.app.AudioEndpoint";

ZqKeyValueList Status(const char* status) { return ZqKeyValueList{{"status", std::string(status)}}; }

// A missing engine, a missing module and a module of another type all give null, so callers need a
// single check.
TerminatingNode* AudioEngineOf(ZqEngine* engine) {
  return engine == nullptr ? nullptr : dynamic_cast<TerminatingNode*>(engine->GetModule(kAudioEngineId));
}

// A null group, or one without a video stream, is accepted and adds nothing: the movie then simply
// gets no pictures. The helper is registered by reference, so Detach has to be given the same
// object.
void Attach(const std::shared_ptr<InputStreamGroup>& group, VideoExporterHelper& helper) {
  if (!group) return;
  if (const auto stream = group->GetFirstBlockInputStreamOfType(kVideoStreamType)) {
    stream->AddConsumer(helper, BlockInputStream::Lossy);
  }
}

void Detach(const std::shared_ptr<InputStreamGroup>& group, VideoExporterHelper& helper) {
  if (!group) return;
  if (const auto stream = group->GetFirstBlockInputStreamOfType(kVideoStreamType)) stream->RemoveConsumer(helper);
}

}  // namespace

ExporterSessionResource::ExporterSessionResource(ZqEngine* engine, Storage storage)
    : mEngine(engine), mStorage(std::move(storage)), mTasks(MakeBackgroundTasks()) {}

// The completion is not called here: an unfinished movie is neither renamed nor indexed. The two
// mutexes are taken one after the other, never nested, so no order between them arises.
ExporterSessionResource::~ExporterSessionResource() {
  CancelBackgroundTasks();
  // A running audio export is finished by its helper; a running movie stays in the export folder
  // for the archive's recovery.
  {
    std::lock_guard<std::mutex> audioLock(mAudioMutex);
    mAudioSoundTap = ZqScopedConnection();
  }
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  mVideoSoundTap = ZqScopedConnection();
  if (mVideoExporterHelper) Detach(mVideoStreamGroup, *mVideoExporterHelper);
}

std::shared_ptr<StorageLocationManagerInterface> ExporterSessionResource::Locations() const {
  return mStorage.locations ? mStorage.locations() : nullptr;
}

ZqKeyValueList ExporterSessionResource::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (command == "GetVideoExportStatus") return Status(GetExportState() ? kExporting : kNotExporting);
  if (command == "GetAudioExportStatus") return Status(IsAudioExporting() ? kExporting : kNotExporting);
  if (command == "StartVideoExporting") {
    const auto locations = Locations();
    const std::optional<StoragePartition> partition =
        locations ? locations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::Recording)
                  : std::nullopt;
    // A movie without a partition is answered with a user message and a normal "not exporting"
    // reply, whereas the WAV command below throws.
    if (!partition) {
      if (auto* handler = mEngine == nullptr ? nullptr
                                             : dynamic_cast<UserErrorHandler*>(
                                                   mEngine->GetModuleFillingRole(UserErrorHandler::kRoleId))) {
        handler->ShowUserMessage(0, "Error", kDiskFullText, "Ok", "", "");
      }
      return Status(kNotExporting);
    }
    // The movie is written in the export folder under the time of the command. Its final name is
    // only known at the stop, because it comes from the first data's timestamp.
    const std::string temporary = GeneratePath(partition->path, true);
    const StoragePartition target = *partition;
    // The completion runs inside StopVideoExporting, long after this call has returned, so it
    // holds copies of the path and the partition. If an export is already running this call
    // throws, and no status is signalled.
    StartVideoExporting(temporary, [this, temporary, target](ZqTimeRange range) {
      std::error_code error;
      // A start still at DistantFuture marks a movie that received no data.
      if (range.GetStart() == ZqTimestamp::DistantFuture()) {
        // Nothing reached the movie: no movie and no side files.
        ZqPrintWarning("ExporterSessionResource: the export received no data; no movie is kept");
        std::filesystem::remove(temporary, error);
      } else if (std::filesystem::exists(std::filesystem::symlink_status(temporary, error))) {
        // Integer division drops the fraction of a second: 12,345,678,901 ns becomes
        // 12,000,000,000 ns. The finished file goes directly into the partition's folder, one
        // level above the temporary one, and gets a postfix if that name is taken.
        const ZqTimestamp start(range.GetStart().GetNanoSeconds() / 1000000000LL * 1000000000LL);
        std::filesystem::path final = std::filesystem::path(target.path) / ExportFileName(start, ".mp4");
        final = ZqFileSystemUtils::CreateUniquePostFixIfFileExists(final, "");
        ZqFileSystemUtils::Rename(temporary, final, true);
        // The entry is made after the rename, so the archive is given the path where the movie now
        // lies.
        if (const auto archive = mStorage.archive ? mStorage.archive() : nullptr) {
          archive->CreateOrUpdateIndexEntry(final.string());
        }
      } else {
        ZqPrintError("ExporterSessionResource: Export completed without creating a file.");
      }
      ExportStatusChanged(Status(kNotExporting));
    });
    const ZqKeyValueList reply = Status(kExporting);
    ExportStatusChanged(reply);
    return reply;
  }
  if (command == "StopVideoExporting") {
    if (!GetExportState()) throw std::runtime_error(kNotExporting);
    StopVideoExporting();
    const ZqKeyValueList reply = Status(kNotExporting);
    ExportStatusChanged(reply);
    return reply;
  }
  if (command == "StartAudioExporting") {
    const auto locations = Locations();
    const std::optional<StoragePartition> partition =
        locations ? locations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::Recording)
                  : std::nullopt;
    if (!partition) throw std::runtime_error(kNoSpaceForAudio);
    const std::string temporary = GeneratePath(partition->path, false);
    // Both paths share one file name: X.wav is written in the export folder and ends up as X.wav
    // in the partition's own folder.
    const std::string final =
        (std::filesystem::path(partition->path) / ZqFileSystemUtils::GetFileNameFromPath(temporary)).string();
    auto* endpoint =
        mEngine == nullptr ? nullptr : dynamic_cast<AudioEndpoint*>(mEngine->GetModuleFillingRole(kAudioEndpointRole));
    if (endpoint == nullptr) throw std::runtime_error("ExporterSessionResource: no audio endpoint");
    StartAudioExporting(temporary, final, endpoint->GetSampleRate());
    return Status(kExporting);
  }
  if (command == "StopAudioExporting") {
    if (!IsAudioExporting()) throw std::runtime_error(kNotExporting);
    StopAudioExporting();
    return Status(kNotExporting);
  }
  if (command == "ClipFile") {
    const std::string input = arguments.Get("inputFile").GetString();
    const std::string output = arguments.Get("outputFile").GetString();
    const ZqTimestamp start = arguments.Get("startTime").GetTimeStamp();
    const ZqTimestamp end = arguments.Get("EndTime").GetTimeStamp();
    // The reply is built only after this call returns, so an exception from it reaches the caller
    // instead of a status.
    ClipFile(input, output, start, end, {}, FileVersion::Storage_Version_4_0, BlockSourceFormat::Unknown,
             BlockSourceFormat::Unknown);
    return Status(kClipping);
  }
  throw ZqUnknownCommandError(command);
}

void ExporterSessionResource::SetupForSession(Session& session) {
  mSession = &session;
  mSignalPath = session.GetSessionResource<SignalPathSessionResource>();
  if (!mSignalPath) return;
  // The connection is kept in mSessionConnections, which SessionWillTerminate clears; until then
  // the slot may use this object.
  mSessionConnections.push_back(mSignalPath->ConnectToMainSourceChangedSignal(
      [this](std::shared_ptr<StreamGroupSource> source) { VideoSourceChanged(std::move(source)); }));
  {
    // The source is fetched before the export's lock is taken, in the same order as in
    // StartVideoExporting.
    const std::shared_ptr<StreamGroupSource> mainSource = mSignalPath->GetMainStreamGroupSource();
    std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
    mMainSource = mainSource;
  }
  if (const auto path = mSignalPath->GetSignalPath()) {
    {
      std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
      // Kept as a weak reference, so this object does not prolong the graph's life;
      // BeamformerRemoved has to lock it before use.
      mGraph = path;
    }
    mSessionConnections.push_back(ZqScopedConnection::Create(path->ConnectToProcessingElementAddedSignal(
        [this](std::shared_ptr<ZqBeam> beam) { BeamformerAdded(std::move(beam)); })));
    mSessionConnections.push_back(ZqScopedConnection::Create(path->ConnectToProcessingElementRemovedSignal(
        [this](std::shared_ptr<ZqBeam> beam) { BeamformerRemoved(std::move(beam)); })));
  }
}

// Each stop has its own try block, so a movie that fails to stop cannot keep the WAV file from
// being finished. This must precede SessionDidTerminate: once mSession is null,
// ExportStatusChanged no longer signals the end of the movie.
void ExporterSessionResource::SessionWillTerminate() {
  if (GetExportState()) {
    try {
      StopVideoExporting();
    } catch (const std::exception& error) {
      ZqPrintError("ExporterSessionResource: the video export did not stop: %s", error.what());
    }
  }
  if (IsAudioExporting()) {
    try {
      StopAudioExporting();
    } catch (const std::exception& error) {
      ZqPrintError("ExporterSessionResource: %s", error.what());
    }
  }
  CancelBackgroundTasks();
  mSessionConnections.clear();
}

void ExporterSessionResource::SessionDidTerminate() {
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  mSession = nullptr;
}

// The completion must be callable, since StopVideoExporting invokes it without a check. All checks
// and the helper's construction come before the first member is set, so a throw from them leaves
// no half-started export.
void ExporterSessionResource::StartVideoExporting(const std::string& file,
                                                  std::function<void(ZqTimeRange)> completion) {
  // The signal path's resource is asked before the export's lock is taken: it adds beams under
  // its own lock, and BeamformerAdded then takes the export's.
  const std::shared_ptr<SignalPath> signalPath = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  const std::shared_ptr<StreamGroupSource> mainSource = mSignalPath ? mSignalPath->GetMainStreamGroupSource() : nullptr;
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  if (mVideoExporterHelper) throw std::runtime_error(kVideoRunning);
  if (mSession == nullptr || !mSignalPath) throw std::runtime_error("ExporterSessionResource: no session");
  TerminatingNode* audio = AudioEngineOf(mEngine);
  if (audio == nullptr) throw std::runtime_error("ExporterSessionResource: no audio engine");
  auto helper = std::make_shared<VideoExporterHelper>(file, *mSession, signalPath);
  mCompletion = std::move(completion);
  mVideoExporterHelper = helper;
  // The slot shares ownership of the helper, so a block in progress can still use it after the
  // member has been emptied.
  mVideoSoundTap = audio->ConnectToStereoOutputSamples(
      [helper](const float* left, const float* right, long long count, ZqTimestamp time) {
        helper->AddStereoSoundData(left, right, count, time);
      });
  // Without beams the movie starts with sound only; BeamformerAdded attaches the video when the
  // first beam arrives.
  if (signalPath && signalPath->BeamCount() > 0) {
    AttachVideo(mainSource);
  } else {
    mVideoStreamGroup.reset();
  }
}

// Needs mVideoMutex held and a helper present, because the helper is dereferenced unchecked. It
// overwrites mVideoStreamGroup, so an earlier group must be detached first or the helper would
// remain a consumer of its stream.
void ExporterSessionResource::AttachVideo(const std::shared_ptr<StreamGroupSource>& source) {
  mVideoStreamGroup = source ? source->GetMainVideoInputStreamGroup() : nullptr;
  Attach(mVideoStreamGroup, *mVideoExporterHelper);
}

void ExporterSessionResource::DetachVideo() {
  if (!mVideoStreamGroup) return;
  Detach(mVideoStreamGroup, *mVideoExporterHelper);
  mVideoStreamGroup.reset();
}

void ExporterSessionResource::StopVideoExporting() {
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  if (!mVideoExporterHelper) throw std::runtime_error(kNoVideoToStop);
  // The group is null when the movie has no video at this moment, for example after the last beam
  // left; only the sound is then disconnected.
  if (mVideoStreamGroup) {
    const auto stream = mVideoStreamGroup->GetFirstBlockInputStreamOfType(kVideoStreamType);
    if (!stream) throw std::runtime_error("No video from soucre");
    stream->RemoveConsumer(*mVideoExporterHelper);
  }
  // The movie's sound alone: a WAV export keeps its own.
  mVideoSoundTap = ZqScopedConnection();
  // Emptying the member makes GetExportState return false already while the completion and its
  // listeners run.
  std::shared_ptr<VideoExporterHelper> helper = std::move(mVideoExporterHelper);
  mVideoStreamGroup.reset();
  // The movie is complete once the helper has finished; a sound block still being handed in
  // holds its own reference and no longer reaches the movie.
  helper->Finish();
  // Read after Finish and before the helper is released, so the range describes the completed
  // movie.
  const ZqTimeRange range(helper->GetStartTimestamp(), helper->GetEndTimestamp());
  helper.reset();
  // Taken out of the member before the call, and the member set to null because a moved-from
  // std::function has no specified content. The call happens with mVideoMutex held;
  // ExportStatusChanged locks it again on the same thread, which is why the mutex is recursive.
  std::function<void(ZqTimeRange)> completion = std::move(mCompletion);
  mCompletion = nullptr;
  completion(range);
}

void ExporterSessionResource::StartAudioExporting(const std::string& temporaryFile, const std::string& finalFile,
                                                  double sampleRate) {
  std::lock_guard<std::mutex> lock(mAudioMutex);
  if (mAudioExporterHelper) throw std::runtime_error(kAudioRunning);
  TerminatingNode* audio = AudioEngineOf(mEngine);
  if (audio == nullptr) throw std::runtime_error("ExporterSessionResource: no audio engine");
  auto helper = std::make_shared<AudioExporterHelper>(temporaryFile, finalFile, sampleRate, true);
  mAudioExporterHelper = helper;
  mAudioSoundTap = audio->ConnectToStereoOutputSamples(
      [helper](const float* left, const float* right, long long count, ZqTimestamp) {
        // A write error costs this one block and is logged; it does not travel into the audio
        // engine that delivers the samples.
        try {
          helper->AddStereoSoundData(left, right, count);
        } catch (const std::exception& error) {
          ZqPrintError("ExporterSessionResource: a sound block was not written: %s", error.what());
        }
      });
}

void ExporterSessionResource::StopAudioExporting() {
  std::shared_ptr<AudioExporterHelper> helper;
  {
    std::lock_guard<std::mutex> lock(mAudioMutex);
    if (!mAudioExporterHelper) throw std::runtime_error(kNoAudioToStop);
    // The WAV file's sound alone: a movie exported meanwhile keeps its own.
    mAudioSoundTap = ZqScopedConnection();
    // Moved out under the lock but finished outside it, so IsAudioExporting does not wait for the
    // file work. If Finish then reports failure, the export still counts as ended and the
    // exception names both paths.
    helper = std::move(mAudioExporterHelper);
  }
  if (!helper->Finish()) {
    throw std::runtime_error(std::string(kAudioNotMoved) + helper->GetFinalPath().string() + "; it stays at " +
                             helper->GetTemporaryPath().string());
  }
}

bool ExporterSessionResource::GetExportState() const {
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  return mVideoExporterHelper != nullptr;
}

bool ExporterSessionResource::IsAudioExporting() const {
  std::lock_guard<std::mutex> lock(mAudioMutex);
  return mAudioExporterHelper != nullptr;
}

ZqScopedConnection ExporterSessionResource::ConnectToExportStateChangedSignal(std::function<void(bool)> slot) {
  return ZqScopedConnection::Create(mExportStateSignal.connect(std::move(slot)));
}

// Builds a name without colons, which Windows forbids in file names: a time text ending in
// 12:34:56Z becomes 123456-UTC, followed by the given ending. The time is first cut to the whole
// second.
std::string ExporterSessionResource::ExportFileName(ZqTimestamp time, const std::string& ending) {
  std::string name = ZqTimestamp(time.GetNanoSeconds() / 1000000000LL * 1000000000LL).ToIso8601(0);
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  if (!name.empty() && name.back() == 'Z') name.pop_back();
  return name + "-UTC" + ending;
}

std::string ExporterSessionResource::GeneratePath(const std::string& folder, bool video) {
  const std::filesystem::path exportFolder = std::filesystem::path(folder) / kExportFolder;
  // create_directory makes only this last level, so the partition's folder must already exist;
  // otherwise it throws.
  if (!std::filesystem::exists(exportFolder)) std::filesystem::create_directory(exportFolder);
  return (exportFolder / ExportFileName(ZqTimestamp::Now(), video ? ".mp4" : ".wav")).string();
}

// Dropped without a signal when no session is set. A missing status, one that is not a string, or
// any text other than kExporting counts as false. Slots are called with mVideoMutex held.
void ExporterSessionResource::ExportStatusChanged(ZqKeyValueList status) {
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  if (mSession == nullptr) return;
  const bool exporting = status.HasKey("status") &&
                         status.Get("status").GetValueType() == ZqValue::ZqValueType::String &&
                         status.Get("status").GetString() == kExporting;
  mExportStateSignal(exporting);
}

void ExporterSessionResource::VideoSourceChanged(std::shared_ptr<StreamGroupSource> source) {
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  // Remembered even when no movie is running, because BeamformerAdded attaches from this member
  // later.
  mMainSource = source;
  if (!mVideoExporterHelper) return;
  // The old stream is left before the new one is joined. A null source leaves the movie running
  // with sound only.
  DetachVideo();
  if (source) AttachVideo(source);
}

void ExporterSessionResource::BeamformerAdded(std::shared_ptr<ZqBeam> /*beam*/) {
  // Called under the graph's lock: the main source is the one the signal path last reported.
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  if (!mVideoExporterHelper) return;
  // With a further beam the video is already attached; detaching first keeps the helper from being
  // added to the same stream twice.
  DetachVideo();
  if (mSignalPath) AttachVideo(mMainSource);
}

void ExporterSessionResource::BeamformerRemoved(std::shared_ptr<ZqBeam> /*beam*/) {
  // Called under the graph's lock, once the beam has left it.
  std::lock_guard<std::recursive_mutex> lock(mVideoMutex);
  if (!mVideoExporterHelper) return;
  // The movie has video while the graph has beams, as at its start: it loses it with the last.
  if (const auto graph = mGraph.lock(); graph && graph->BeamCount() > 0) return;
  // The removed beam is no longer counted: going from two beams to one returns above, going from
  // one to zero arrives here. An expired graph is treated like one without beams. The sound tap
  // stays, so the movie continues.
  DetachVideo();
}
