// The background work of the exporter session resource: clips of recordings and offline renders
// of the session's beams, on the "Internal" pool.
#include <core/export/session/AudioExporterHelper.h>
#include <core/export/session/ExporterSessionResource.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/SignalPath.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr const char* kEndpointRole = "com.brellix.app.AudioEndpoint";

// One running task as the resource sees it: its cancel request and, while it renders, the
// endpoint that a cancel stops.
struct TaskState {
  // Guards both fields below, which the rendering thread and a cancelling thread share.
  std::mutex mutex;
  bool cancelled = false;
  OfflineAudioEndpoint* endpoint = nullptr;

  // Works at any stage of the task: before the rendering the flag alone is left for Run and
  // Register to find, and during it the endpoint is stopped as well.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    // Called with the lock held, so a concurrent Register(nullptr) waits until this call has
    // returned.
    if (endpoint != nullptr) endpoint->CancelWithoutWaiting();
  }
  bool Cancelled() {
    std::lock_guard<std::mutex> lock(mutex);
    return cancelled;
  }
  // False when cancelled before the endpoint could be registered.
  bool Register(OfflineAudioEndpoint* running) {
    std::lock_guard<std::mutex> lock(mutex);
    endpoint = running;
    // Storing the endpoint and reading the flag under one lock leaves no gap: an earlier cancel is
    // seen here, a later one finds the endpoint. Passing null unregisters and gives true.
    return !cancelled || running == nullptr;
  }
};

// Where a path lies among the partitions: the partition's real path it is inside (whole
// components), or nothing.
std::optional<std::filesystem::path> InsideLocations(const std::filesystem::path& real,
                                                     const std::vector<StoragePartition>& partitions) {
  // The path must already be canonical, since it is compared component by component. With the root
  // /data/rec, /data/rec/a is inside but /data/recordings/a is not, which a comparison of plain
  // text would accept.
  for (const StoragePartition& partition : partitions) {
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(partition.path, error);
    // A partition whose path cannot be resolved is passed over and the others still count.
    if (error) continue;
    auto at = real.begin();
    bool inside = true;
    for (auto part = root.begin(); part != root.end(); ++part, ++at) {
      if (at == real.end() || *at != *part) {
        inside = false;
        break;
      }
    }
    // The root itself does not count as inside: something must follow it.
    if (inside && at != real.end()) return root;
  }
  return std::nullopt;
}

}  // namespace

// The set of tasks that are posted or running. A state is added before its work is posted and
// removed after the work has run, so an empty set means that nothing is left to wait for. The
// mutex guards the set only; each state has its own.
class ExporterSessionResource::BackgroundTasks {
 public:
  std::shared_ptr<TaskState> Add() {
    auto state = std::make_shared<TaskState>();
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning.insert(state);
    return state;
  }
  void Remove(const std::shared_ptr<TaskState>& state) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning.erase(state);
    mChanged.notify_all();
  }
  void CancelAll() {
    // The copy lets Cancel run without mMutex, so tasks can go on removing themselves meanwhile.
    // Its shared pointers keep the states alive.
    std::set<std::shared_ptr<TaskState>> running;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      running = mRunning;
    }
    for (const auto& state : running) state->Cancel();
  }
  // Must not be called from one of the tasks: its own state leaves the set only after its work
  // returns, so the wait would not end.
  void WaitAll() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mRunning.empty(); });
  }
  // Posts the work under the name; the state leaves the set when the work has run.
  void Post(const char* name, std::shared_ptr<TaskState> state, std::function<void()> work,
            const std::shared_ptr<BackgroundTasks>& self) {
    try {
      ZqThreadPoolSingleton::GetInstance()
          .GetThreadPool(ZqThreadPoolType::Internal)
          .RunFunction(
              [self, state, work = std::move(work)] {
                try {
                  // The exception is caught inside the posted function so that Remove is still
                  // reached; otherwise WaitAll would wait for a task that has ended.
                  work();
                } catch (const std::exception& error) {
                  ZqPrintError("ExporterSessionResource: a background task failed: %s", error.what());
                }
                self->Remove(state);
              },
              name);
    } catch (...) {
      // The work will not run if posting failed, so its state is taken out here, and the caller
      // gets the exception.
      Remove(state);
      throw;
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::set<std::shared_ptr<TaskState>> mRunning;
};

std::shared_ptr<ExporterSessionResource::BackgroundTasks> ExporterSessionResource::MakeBackgroundTasks() {
  return std::make_shared<BackgroundTasks>();
}

// Cancelling comes first so that the wait is short for renders. A clip does not read its TaskState
// and is waited for until it ends.
void ExporterSessionResource::CancelBackgroundTasks() {
  mTasks->CancelAll();
  mTasks->WaitAll();
}

void ExporterSessionResource::WaitForBackgroundTasks() { mTasks->WaitAll(); }

namespace {

// The offline render of a time range through copies of the session's beams into a WAV file.
struct ExportSoundInBackground {
  // May be null; Run then reports a failure through progress.
  std::shared_ptr<SignalPathSessionResource> signalPath;
  // Zero when no audio endpoint gave a rate, which Run refuses.
  double sampleRate = 0.0;
  ZqTimestamp start;
  ZqTimestamp end;
  bool stereo = true;
  std::string outputPath;
  ExporterSessionResource::Progress progress;
  std::shared_ptr<TaskState> state;

  // Renders through a detached signal path: the node hands its output samples to the helper, which
  // writes the file. The outcome is told through progress, as "Cancelled" or as a text that starts
  // with kFailedPrefix.
  void Run() {
    // The cancel may have come while the task was still waiting in the pool.
    if (state->Cancelled()) {
      progress(0.0, "Cancelled");
      return;
    }
    const std::filesystem::path output(outputPath);
    // For /out/mix.wav the sound is first written to /out/.mix.wav. Staying in the same folder
    // lets the final move be a plain rename.
    std::string hidden(".");
    hidden.append(output.filename().string());
    const std::filesystem::path temporary = output.parent_path() / hidden;
    // Declared outside the try block so that the error path and the normal ending can both take
    // them down in order.
    std::shared_ptr<AudioExporterHelper> helper;
    auto node = std::make_shared<DetachedTerminatingNode>();
    auto endpoint = std::make_shared<OfflineAudioEndpoint>();
    std::shared_ptr<DetachedSignalPath> path;
    ZqScopedConnection samples;
    bool rendered = false;
    try {
      if (!signalPath) throw std::runtime_error("ExportSoundInBackground: the session has no signal path resource");
      const std::shared_ptr<SourceSelection> selected = signalPath->GetSelectedResource();
      const auto synchronizer = selected ? selected->GetStreamDataSynchronizer() : nullptr;
      if (!synchronizer) throw std::runtime_error("ExportSoundInBackground: no source is selected");
      // Written as a negation so that NaN is refused too. The checks stand before the helper is
      // made, because its constructor already starts a file.
      if (!(sampleRate > 0.0)) throw std::runtime_error("ExportSoundInBackground: no audio endpoint");
      helper = std::make_shared<AudioExporterHelper>(temporary, output, sampleRate, stereo);
      if (stereo) {
        samples = node->ConnectToStereoOutputSamples(
            [helper](const float* left, const float* right, long long count, ZqTimestamp) {
              helper->AddStereoSoundData(left, right, count);
            });
      } else {
        samples = node->ConnectToOutputSamples(
            [helper](const float* values, long long count, ZqTimestamp) { helper->AddMonoSoundData(values, count); });
      }
      path = std::make_shared<DetachedSignalPath>(endpoint.get(), true, true, std::nullopt);
      path->SetupGraph(synchronizer, *node);
      // The beams are recreated in the detached path under their own keys, so the render does not
      // run through the live ones. Without a live path, no beams are added.
      if (const auto live = signalPath->GetSignalPath()) {
        for (const auto& [key, beam] : live->GetBeams()) path->CreateNewBeamIdenticalTo(key, beam);
      }
      if (!state->Register(endpoint.get())) {
        // Cancelled before the rendering began: no file.
        path->TerminateGraph();
        samples = {};
        helper->Discard();
        progress(0.0, "Cancelled");
        return;
      }
      rendered = true;
      // The endpoint, path and node are used by reference during this call, so they are taken down
      // only after it.
      endpoint->RunEndpoint(*path, *node, start, end, [this](double fraction) { progress(fraction, "Exporting"); });
      state->Register(nullptr);
    } catch (const std::exception& error) {
      // The endpoint is unregistered first so that a cancel no longer reaches it. The graph and
      // the connection then go before Discard, so that no samples arrive at a stopped writer.
      state->Register(nullptr);
      if (path) path->TerminateGraph();
      samples = {};
      if (helper) helper->Discard();
      ZqPrintError("ExportSoundInBackground: %s", error.what());
      progress(0.0, std::string(ExporterSessionResource::kFailedPrefix) + error.what());
      return;
    }
    (void)rendered;
    // The graph ends and the samples are disconnected before Finish closes the file.
    path->TerminateGraph();
    samples = {};
    path.reset();
    endpoint.reset();
    node.reset();
    // The sound is still at the temporary path in this case, so the message names it for the user.
    if (!helper->Finish()) {
      progress(0.0, std::string(ExporterSessionResource::kFailedPrefix) + "the WAV file could not be moved to " +
                        outputPath + "; it stays at " + helper->GetTemporaryPath().string());
    }
  }
};

// The clip of a time range of a recording into a new recording file.
struct ClipFileInBackground {
  std::string inputFile;
  std::string outputFile;
  ZqTimestamp start;
  ZqTimestamp end;
  ExporterSessionResource::Progress progress;
  FileVersion version = FileVersion::Storage_Version_4_0;
  BlockSourceFormat::FormatType arrayAudioFormat = BlockSourceFormat::Unknown;
  BlockSourceFormat::FormatType videoFormat = BlockSourceFormat::Unknown;
  // Must be set before Run, which calls it without a test; progress, by contrast, may be empty.
  std::function<void(const std::string&)> reportFailure;

  // SplitFile receives this as its cancel test, so a clip that has started is not interrupted.
  static bool Cancelled() { return false; }

  void Run() {
    try {
      // Nobody can be asked for a password in the background, so an encrypted input ends the clip
      // with the kEncryptedInput text.
      const ZqPasswordCallback refuseEncrypted =
          [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
        throw std::runtime_error(ExporterSessionResource::kEncryptedInput);
      };
      ZqlFileUtils::SplitFile(inputFile, outputFile, version, start, end, ZqPasswordOrDecryptionKey(refuseEncrypted),
                              progress ? progress : ExporterSessionResource::Progress([](double, std::string) {}),
                              &ClipFileInBackground::Cancelled, arrayAudioFormat, videoFormat, {});
    } catch (const std::exception& error) {
      const std::string text = std::string(ExporterSessionResource::kFailedPrefix) + error.what();
      // The output did not exist before the clip, so whatever is there now is the clip's.
      std::error_code ignored;
      // With the error code this does not throw when the removal fails, so the clip's own failure
      // is still reported below.
      std::filesystem::remove_all(outputFile, ignored);
      if (progress) progress(0.0, text);
      reportFailure(text);
    }
  }
};

}  // namespace

// Checks the paths on the caller's thread and posts the clip. A refused path throws
// std::invalid_argument and is also told to progress; later failures come only through progress or
// reportFailure.
void ExporterSessionResource::ClipFile(const std::string& inputFile, const std::string& outputFile, ZqTimestamp start,
                                       ZqTimestamp end, Progress progress, FileVersion version,
                                       BlockSourceFormat::FormatType arrayAudioFormat,
                                       BlockSourceFormat::FormatType videoFormat) {
  // Always throws, so the code after a call to it can rely on the check having passed.
  const auto refuse = [&](const std::string& reason) {
    const std::string text = std::string(kFailedPrefix) + reason;
    if (progress) progress(0.0, text);
    throw std::invalid_argument(text);
  };
  // The input must be a recording inside a storage location, the output a new file inside one.
  const auto locations = Locations();
  // Without a location manager the list is empty, and every input is refused.
  const std::vector<StoragePartition> partitions =
      locations ? locations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery)
                : std::vector<StoragePartition>();
  std::error_code error;
  // Needs an existing file and resolves links, so a link inside a location that points elsewhere
  // is judged by its target.
  const std::filesystem::path input = std::filesystem::canonical(inputFile, error);
  if (error || !InsideLocations(input, partitions)) {
    refuse("ClipFile: the input is not a recording of the storage locations: " + inputFile);
  }
  const std::filesystem::path requested(outputFile);
  // A path that ends in a separator has an empty name. "." and ".." are refused because joined to
  // the folder they would name a folder, not a new file.
  const std::string name = requested.filename().string();
  if (name.empty() || name == "." || name == "..") refuse("ClipFile: the output has no file name: " + outputFile);
  // The link itself is examined, not its target, so a dangling link also counts as existing.
  // Writing through it could put the clip outside the folder checked below.
  if (std::filesystem::exists(std::filesystem::symlink_status(requested, error))) {
    refuse("ClipFile: the output exists already: " + outputFile);
  }
  // Only the folder can be resolved, as the output does not exist yet. A bare "clip" has no parent
  // path and is taken to lie in the current folder.
  const std::filesystem::path folder = std::filesystem::canonical(
      requested.parent_path().empty() ? std::filesystem::path(".") : requested.parent_path(), error);
  if (error || !InsideLocations(folder / name, partitions)) {
    refuse("ClipFile: the output is not inside a storage location: " + outputFile);
  }
  ZqEngine* engine = mEngine;
  // The task gets the resolved paths that were checked, not the texts the caller passed.
  ClipFileInBackground task{input.string(), (folder / name).string(), start,       end, std::move(progress),
                            version,        arrayAudioFormat,         videoFormat, {}};
  // The flag is read from task.progress because the progress parameter has already been moved
  // from. The engine pointer is captured instead of this.
  task.reportFailure = [engine, hasProgress = static_cast<bool>(task.progress)](const std::string& text) {
    ZqPrintError("ClipFileInBackground: %s", text.c_str());
    if (hasProgress || engine == nullptr) return;
    // Nobody follows the clip's progress: the user is told.
    if (auto* handler = dynamic_cast<UserErrorHandler*>(engine->GetModuleFillingRole(UserErrorHandler::kRoleId))) {
      handler->ShowUserMessage(0, "Error", text, "Ok", "", "");
    }
  };
  std::shared_ptr<TaskState> state = mTasks->Add();
  mTasks->Post(
      "ClipFileInBackground", state, [task]() mutable { task.Run(); }, mTasks);
}

void ExporterSessionResource::StartPostProcessingAudioExport(const std::string& outputPath, ZqTimestamp start,
                                                             ZqTimestamp end, bool stereo, Progress progress,
                                                             ZqSignal<void()>& cancel) {
  // Run calls progress without testing it, so an empty one is refused before anything is
  // registered.
  if (!progress) throw std::invalid_argument("ExporterSessionResource::StartPostProcessingAudioExport: no progress");
  auto* endpoint =
      mEngine == nullptr ? nullptr : dynamic_cast<AudioEndpoint*>(mEngine->GetModuleFillingRole(kEndpointRole));
  // Stays zero if there is no endpoint or it throws. The export is still posted, and Run reports
  // the missing endpoint through progress.
  double sampleRate = 0.0;
  if (endpoint != nullptr) {
    try {
      sampleRate = endpoint->GetSampleRate();
    } catch (const std::exception&) {
    }
  }
  // Added before the cancel signal is connected and the work is posted, so a CancelAll from here
  // on finds the task.
  std::shared_ptr<TaskState> state = mTasks->Add();
  // The cancel reaches the task from the moment it is posted; the connection goes with it.
  auto connection = std::make_shared<ZqScopedConnection>(
      ZqScopedConnection::Create(cancel.connect([weak = std::weak_ptr<TaskState>(state)] {
        if (const auto task = weak.lock()) task->Cancel();
      })));
  ExportSoundInBackground task{mSignalPath, sampleRate, start, end, stereo, outputPath, std::move(progress), state};
  mTasks->Post(
      "ExportSoundInBackground", state,
      [task, connection]() mutable {
        // Emptying the shared connection right after Run disconnects the cancel signal even if a
        // copy of this function still exists.
        task.Run();
        *connection = {};
      },
      mTasks);
}
