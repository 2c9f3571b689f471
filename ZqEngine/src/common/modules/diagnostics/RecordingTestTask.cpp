/*
 * Builds a diagnostics phase that makes a manual recording, stops it, waits until the closed file
 * has been inspected and turns the outcome into measurements on the phase info. The
 * closed-recordings handler and the waiting phase meet in one shared object behind a mutex, where
 * the first outcome wins and late callbacks are ignored. Closed recordings are also entered in a
 * list of kept test recordings together with the folders they may be deleted from. Deletion goes
 * through a check that the path lies inside such a folder; what could not be deleted stays listed,
 * so that a later EraseAll can try again.
 */
#include <modules/diagnostics/EngineLevelDiagnostics.h>

#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/inspection/ZqFileInspector.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/StorageRecordingStatus.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace EngineLevelDiagnostics {
namespace {

constexpr const char* kEncryptedRecording =
    "EngineLevelDiagnostics::MakeRecordingTestPhase:: Unexpected encrypted recording during test";

// What the closed-recordings handler and the inspection share with the waiting phase. It lives as
// long as any of them; once the first outcome is in (`done`) or the phase stopped waiting
// (`abandoned`), callbacks leave it alone.
struct RecordingWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;
  // Set before the inspection begins, so the phase can remove the file even when the inspection
  // fails. It stays empty when no single recording was delivered.
  std::string recordingPath;
  std::string error;
  std::string summary;
  // Borrowed from the running phase and set only while it waits for the outcome. Read or change it
  // under the mutex, because the phase may return as soon as it has been cleared.
  ZqDiagnosticsPhaseInfo* info = nullptr;

  // The first outcome: the texts are set and the waiter released; later ones are dropped.
  void Finish(const std::string* errorText, const std::string* summaryText) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done || abandoned) return;
    if (errorText != nullptr) error = *errorText;
    if (summaryText != nullptr) summary = *summaryText;
    done = true;
    changed.notify_all();
  }
};

// A source that is still starting counts as recording, so the check right after the start does not
// depend on how quickly the source gets going.
bool AnySourceRecording(const RecordingManagerInterface& recordings) {
  return recordings.IsAnySourceInRecordingState(StorageRecordingStatus::Recording()) ||
         recordings.IsAnySourceInRecordingState(StorageRecordingStatus::StartingRecording());
}

// Links and ".." are resolved as far as the path exists, and the rest is normalised as text, so a
// path that does not exist yet still gives a result. An empty result means the path could not be
// resolved, and LiesInsideFolders takes that as not inside.
std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
  if (error) return {};
  return resolved.lexically_normal();
}

void InspectClosedRecording(const std::shared_ptr<RecordingWait>& wait,
                            const std::function<void(ZqDiagnosticsPhaseInfo&, double)>& progress,
                            const std::shared_ptr<QATestRecordings>& kept,
                            const std::vector<std::filesystem::path>& folders, const std::vector<std::string>& paths) {
  {
    // A signal that comes after the outcome, or after the phase has left, touches neither the kept
    // list nor the wait.
    std::lock_guard<std::mutex> lock(wait->mutex);
    if (wait->done || wait->abandoned) return;
  }
  if (kept) {
    // Listed before the inspection, so the file can still be found by EraseAll however the
    // inspection ends.
    for (const std::string& path : paths) kept->Add(path, folders);
  }
  // An empty list ends here too. The recording path is still empty at this point, so the phase
  // itself deletes nothing.
  if (paths.size() != 1) {
    const std::string text = "Got recordings from more than one source, this is unsupported in this test.";
    wait->Finish(&text, nullptr);
    return;
  }
  try {
    const std::string path = ZqFileSystemUtils::GetCleanPath(paths.front()).string();
    {
      // The lock covers only this block. The inspection callbacks take the same mutex, which is
      // not recursive, so holding it across the analysis would deadlock a callback made on this
      // thread. The flags are checked again because the mutex was free in between.
      std::lock_guard<std::mutex> lock(wait->mutex);
      if (wait->done || wait->abandoned) return;
      wait->recordingPath = path;
    }
    // There is nobody to ask for a password during the test, so the callback throws. When that
    // exception comes up through the opening call, the catch below makes it the outcome.
    const ZqPasswordCallback noPassword = [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
      throw std::runtime_error(kEncryptedRecording);
    };
    const std::shared_ptr<MultiplexedInputStreams> streams =
        ZqlFileUtils::GetCorrectInputStreamForFile(path, noPassword, nullptr);
    ZqFileInspector inspector(streams);
    // The callbacks hold the wait by shared pointer, so it outlives the phase if they do. An issue
    // reported before the summary decides the outcome, and the summary is then dropped by Finish.
    inspector.PerformAnalysis(
        [wait](ZqTimestamp, ZqlStreamInspector::IssueType, const std::string& message) {
          const std::string text = "Got error during recording file diagnostics: " + message;
          wait->Finish(&text, nullptr);
        },
        [wait](bool, const std::string& summary) { wait->Finish(nullptr, &summary); },
        [wait, progress](double value) {
          // Held while reporting: the phase's info is not left while the report is made.
          std::lock_guard<std::mutex> lock(wait->mutex);
          if (wait->done || wait->abandoned || wait->info == nullptr || !progress) return;
          progress(*wait->info, value);
        });
  } catch (const std::exception& error) {
    // The phase waits without a time limit, so an exception has to become an outcome here. If an
    // issue was already reported, that earlier text stays.
    const std::string text = error.what();
    wait->Finish(&text, nullptr);
  }
}

// The digits of the summary's first "Total file length <digits> seconds", or an empty text.
std::string RecordingLengthSeconds(const std::string& summary) {
  const std::string label = "Total file length ";
  // A label without a plain number behind it is passed over and the search goes on one character
  // later. "Total file length 12 seconds" gives "12", while "Total file length 12.5 seconds" stops
  // at the point and does not match.
  for (size_t at = summary.find(label); at != std::string::npos; at = summary.find(label, at + 1)) {
    const size_t first = at + label.size();
    size_t end = first;
    while (end < summary.size() && summary[end] >= '0' && summary[end] <= '9') ++end;
    if (end > first && summary.compare(end, 8, " seconds") == 0) return summary.substr(first, end - first);
  }
  return "";
}

}  // namespace

// Each path is listed once: adding it again replaces its folders. Paths are compared as written,
// without asking the file system.
void QATestRecordings::Add(std::filesystem::path recording, std::vector<std::filesystem::path> folders) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& entry : mRecordings) {
    if (entry.first == recording) {
      entry.second = std::move(folders);
      return;
    }
  }
  mRecordings.emplace_back(std::move(recording), std::move(folders));
}

void QATestRecordings::Forget(const std::filesystem::path& recording) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::erase_if(mRecordings, [&](const auto& entry) { return entry.first == recording; });
}

std::vector<std::filesystem::path> QATestRecordings::List() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : mRecordings) paths.push_back(entry.first);
  return paths;
}

// The list is emptied under the lock and the files are deleted outside it, so slow deletion does
// not block Add. Entries leave the list even when their deletion fails, and a recording added
// meanwhile stays for the next call.
void QATestRecordings::EraseAll() {
  decltype(mRecordings) recordings;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    recordings.swap(mRecordings);
  }
  for (const auto& [path, folders] : recordings) RemoveRecording(path, folders);
}

// Without a storage manager the list is empty; LiesInsideFolders then refuses every path and
// RemoveRecording deletes nothing but reports a warning.
std::vector<std::filesystem::path> RecordingFolders() {
  std::vector<std::filesystem::path> folders;
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  if (!storage) return folders;
  for (const ZqStorageManager::Partition& partition : storage->ListPartitions(ZqStorageManager::Query::InternalOnly)) {
    if (partition.usage == ZqStorageManager::PartitionUsageType::Recording && !partition.path.empty()) {
      folders.emplace_back(partition.path);
    }
  }
  return folders;
}

// Compares whole path components after resolving both sides, so "/data/rec2/a" is not inside
// "/data/rec", although its text begins the same. For "/data/rec/a" the root, "data" and "rec"
// match and "a" is left over, which gives true.
bool LiesInsideFolders(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
  if (path.empty()) return false;
  const std::filesystem::path resolved = Resolved(path);
  if (resolved.empty()) return false;
  for (const std::filesystem::path& folder : folders) {
    if (folder.empty()) continue;
    const std::filesystem::path base = Resolved(folder);
    if (base.empty()) continue;
    auto inner = resolved.begin();
    bool inside = true;
    for (auto part = base.begin(); part != base.end(); ++part, ++inner) {
      // A trailing separator of the folder is an empty last component.
      if (part->empty() && std::next(part) == base.end()) break;
      if (inner == resolved.end() || *inner != *part) {
        inside = false;
        break;
      }
    }
    // Something must be left after the folder's own components. The folder itself is therefore not
    // inside, which keeps RemoveRecording from deleting a whole recording folder.
    if (inside && inner != resolved.end() && !inner->empty()) return true;
  }
  return false;
}

// True means that nothing is left to keep track of: the path was empty, was deleted, or did not
// exist, which remove_all does not treat as an error.
bool RemoveRecording(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
  if (path.empty()) return true;
  if (!LiesInsideFolders(path, folders)) {
    ZqPrintWarning("Left the test recording %s: it is not inside the recording folder", path.c_str());
    return false;
  }
  std::error_code error;
  std::filesystem::remove_all(Resolved(path), error);
  if (error) {
    ZqPrintWarning("Could not remove the test recording %s: %s", path.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

ZqDiagnosticsPhase MakeRecordingTestTask(std::shared_ptr<RecordingManagerInterface> recordings,
                                         std::function<void(ZqDiagnosticsPhaseInfo&, double)> progress,
                                         std::shared_ptr<QATestRecordings> kept, std::function<void()> whileRecording) {
  return ZqDiagnosticsPhase(
      "test_recording", "Check recording from the array",
      [recordings = std::move(recordings), progress = std::move(progress), kept = std::move(kept),
       whileRecording = std::move(whileRecording)](ZqDiagnosticsPhaseInfo& info) {
        const auto wait = std::make_shared<RecordingWait>();
        // Declared before the Release object that refers to it, so it is still alive when that
        // destructor runs.
        ZqConnection connection;
        // Whatever ends the phase, the handlers are cut off from it.
        struct Release {
          std::shared_ptr<RecordingWait> wait;
          ZqConnection& connection;
          ~Release() {
            // The mutex is taken only after disconnecting, so a handler still at work can get it
            // in the meantime.
            connection.Disconnect();
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->abandoned = true;
            wait->info = nullptr;
          }
        } release{wait, connection};
        try {
          if (!recordings) throw std::runtime_error("No recording manager");
          // Must come before the start: the same check afterwards could not tell an earlier
          // recording from the one started here.
          if (AnySourceRecording(*recordings)) {
            throw std::runtime_error("A recording is already ongoing. Please stop any ongoing recording before QA.");
          }
          const std::shared_ptr<ManualRecordingManagerInterface> manual = recordings->GetManualRecordingManager();
          if (!manual) throw std::runtime_error("ManualRecordingManager is not available");
          const std::vector<std::filesystem::path> folders = RecordingFolders();
          manual->StartManualRecording("");
          if (!AnySourceRecording(*recordings)) {
            throw std::runtime_error("Could not start recording. Is a microphone array connected to the uWDU?");
          }
          // A supplied function decides how long the recording runs and must last at least ten
          // seconds for the duration check to pass. The default sleep is just that long.
          if (whileRecording) {
            whileRecording();
          } else {
            std::this_thread::sleep_for(std::chrono::nanoseconds(10'000'000'000LL));
          }
          {
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->info = &info;
          }
          // Connected before the stop, since a closing signal sent earlier would be missed and the
          // wait below would not end. The handler holds copies and shared pointers, and reaches
          // the phase's info only through the wait.
          connection = recordings->ConnectToRecordingsClosed(
              [wait, progress, kept, folders](const StreamGroupSourceIdentifier&,
                                              const std::vector<std::string>& paths) {
                InspectClosedRecording(wait, progress, kept, folders, paths);
              });
          manual->StopManualRecording("");
          std::string path;
          std::string error;
          std::string summary;
          {
            std::unique_lock<std::mutex> lock(wait->mutex);
            // The predicate also covers an outcome that arrived before the wait began, for example
            // when the handler runs inside the stop call.
            wait->changed.wait(lock, [&] { return wait->done; });
            wait->abandoned = true;
            wait->info = nullptr;
            path = wait->recordingPath;
            error = wait->error;
            summary = wait->summary;
          }
          connection.Disconnect();
          // Forgets the recording only when its deletion succeeded. With an empty path nothing is
          // deleted and no entry matches.
          const auto removed = [&] {
            if (RemoveRecording(path, folders) && kept) kept->Forget(path);
          };
          if (!error.empty()) {
            removed();
            throw std::runtime_error(error);
          }
          ZqPrintMessage("Got file diagnostics: %s", summary.c_str());
          info.SetAttachments({{"recording_diagnostics.txt", "File diagnostics summary", summary}});
          const std::string secondsText = RecordingLengthSeconds(summary);
          if (secondsText.empty()) {
            throw std::runtime_error("Could not diagnostics recording length");
          }
          // A digit run too large for the type makes stoll throw, which ends as an "Error"
          // measurement. A length of 9 fails as "9s", and 10 passes.
          const long long seconds = std::stoll(secondsText);
          info.AddMeasurement({"Duration", std::to_string(seconds) + "s", ">=10s",
                               seconds < 10 ? MeasurementResult::Failed : MeasurementResult::Passed});
          removed();
        } catch (const std::exception& error) {
          // Failures are reported as a measurement instead of leaving the phase as an exception.
          info.AddMeasurement({"Error", error.what(), "", MeasurementResult::Failed});
        }
      });
}

}  // namespace EngineLevelDiagnostics
