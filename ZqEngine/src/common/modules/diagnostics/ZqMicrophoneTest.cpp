#include <modules/diagnostics/ZqMicrophoneTest.h>

#include <modules/diagnostics/DiagnosticsAudioPlayer.h>

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recordingmanager/ManualRecordingManager.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqWaitCondition.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace ZqMicrophoneTest {
namespace {

constexpr int kAttempts = 3;
constexpr long long kArchiveWaitMicroseconds = 5'000'000;
constexpr const char* kEncrypted = "ZqMicrophoneTest::TestMicrophones: Unexpected encrypted recording";
constexpr auto kLengthPoll = std::chrono::milliseconds(2);
constexpr auto kRecordingSlack = std::chrono::seconds(5);

// Shared by the test and the playback job, which may outlive the test.
struct PlaybackCompletion {
  bool done = false;
  std::mutex mutex;
  std::condition_variable condition;
};

struct ClosedRecordings {
  std::mutex mutex;
  std::condition_variable condition;
  std::vector<std::string> paths;
};

std::set<std::string> Paths(const std::vector<RecordingArchive::ListEntry>& entries) {
  std::set<std::string> paths;
  for (const auto& entry : entries) paths.insert(entry.filePath);
  return paths;
}

bool IsValidRecording(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return false;
  if (std::filesystem::is_empty(path, error) || error) return false;
  try {
    return ZqlFileUtils::FindStorageVersion(path) != FileVersion::Unknown;
  } catch (const std::exception&) {
    return false;
  }
}

// The length the source's open recording holds so far; zero before it has begun.
ZqTimeInterval RecordedLength(const RecordingManager& manager, const StreamGroupSourceIdentifier& identifier) {
  for (const RecordingSourceState& state : manager.GetRecordingSourceStates()) {
    if (state.sourceIdentifier == identifier) return state.recordedLength;
  }
  return ZqTimeInterval();
}

// Returns once the source's recording holds `recordingTime`: the recording opens on the recording
// tasks' queue a while after the start, so a sleep from the start would record less. A recording
// that does not grow is given up `kRecordingSlack` after the recording time, or after it last
// grew: a source slower than real time still records the whole length.
void RecordFor(const RecordingManager& manager, const StreamGroupSourceIdentifier& identifier,
               ZqTimeInterval recordingTime) {
  const auto wanted = std::chrono::nanoseconds(recordingTime.GetNanoSeconds());
  auto giveUp = std::chrono::steady_clock::now() + wanted + kRecordingSlack;
  std::chrono::nanoseconds heldBefore{0};
  while (wanted.count() > 0 && std::chrono::steady_clock::now() < giveUp) {
    const auto held = std::chrono::nanoseconds(RecordedLength(manager, identifier).GetNanoSeconds());
    if (held >= wanted) return;
    if (held > heldBefore) {
      heldBefore = held;
      giveUp = std::max(giveUp, std::chrono::steady_clock::now() + kRecordingSlack);
    }
    // Half the rest at a time, then a poll at a time; a late wake costs time only, the length
    // limit ends the file.
    std::this_thread::sleep_for(std::max<std::chrono::nanoseconds>(kLengthPoll, (wanted - held) / 2));
  }
}

}  // namespace

std::string CaptureRecording(const std::shared_ptr<RecordingManager>& recordingManager,
                             const std::shared_ptr<RecordingArchive>& archive,
                             const std::shared_ptr<StreamGroupSource>& source, ZqTimeInterval recordingTime,
                             std::vector<std::string>& recorded) {
  const std::shared_ptr<ManualRecordingManagerInterface> manual = recordingManager->GetManualRecordingManager();
  if (!manual) throw std::runtime_error("Failed to acquire manual recording manager");
  const StreamGroupSourceIdentifier identifier = source->GetUniqueIdentifier();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::set<std::string> before = Paths(archive->ListRecordings("*"));
    // The recordings the manager closed for this source: others (other sources, triggers,
    // users) are never taken.
    auto closed = std::make_shared<ClosedRecordings>();
    ZqConnection closing = recordingManager->ConnectToRecordingsClosed(RecordingManager::RecordingsClosedSlot(
        [closed, identifier](const StreamGroupSourceIdentifier& from, const std::vector<std::string>& paths) {
          if (from != identifier) return;
          std::lock_guard lock(closed->mutex);
          closed->paths.insert(closed->paths.end(), paths.begin(), paths.end());
          closed->condition.notify_all();
        }));
    // The slot holds the condition too: a call that began before the disconnect may still run.
    auto updated = std::make_shared<ZqWaitCondition>();
    ZqConnection connection =
        archive->ConnectToUpdateSignal(ZqSlot<void()>([updated] { updated->BroadcastAndDisableWaiting(); }));
    manual->StartManualRecording(identifier);
    // The length is the blocks' own: however late this thread wakes to stop it, the file ends
    // with the block that reaches the recording time.
    recordingManager->LimitRecordingLength(identifier, recordingTime);
    RecordFor(*recordingManager, identifier, recordingTime);
    manual->StopManualRecording(identifier);
    const bool timedOut = updated->Wait(kArchiveWaitMicroseconds);
    connection.Disconnect();
    std::vector<std::string> ours;
    {
      // The manager tells of the closed file around the archive's update, either side of it.
      std::unique_lock lock(closed->mutex);
      closed->condition.wait_for(lock, std::chrono::microseconds(timedOut ? 0 : kArchiveWaitMicroseconds),
                                 [&] { return !closed->paths.empty(); });
      ours = closed->paths;
    }
    closing.Disconnect();
    recorded.insert(recorded.end(), ours.begin(), ours.end());
    if (timedOut) continue;
    std::optional<std::string> candidate;
    for (const auto& entry : archive->ListRecordings("*")) {
      if (before.contains(entry.filePath)) continue;
      if (std::find(ours.begin(), ours.end(), entry.filePath) == ours.end()) continue;
      candidate = entry.filePath;
      break;
    }
    if (candidate && IsValidRecording(*candidate)) return *candidate;
  }
  throw std::runtime_error("Failed to generate a valid recording within " + std::to_string(kAttempts) + " attempts");
}

MicrophoneTestResult TestMicrophones(const std::shared_ptr<RecordingManager>& recordingManager,
                                     const std::shared_ptr<RecordingArchive>& archive,
                                     const std::shared_ptr<StreamGroupSource>& source, AudioPlayback playback) {
  MicrophoneTestResult result;
  try {
    if (playback == AudioPlayback::Off) {
      result.recordingPath =
          CaptureRecording(recordingManager, archive, source, ZqTimeInterval::Seconds(5.0), result.recordedPaths);
    } else {
      const ZqTimeInterval recordingTime = DiagnosticsAudioPlayer::Chirp::Duration() + ZqTimeInterval::Seconds(0.2);
      auto completion = std::make_shared<PlaybackCompletion>();
      if (playback == AudioPlayback::Local) {
        ZqThreadPoolSingleton::GetInstance()
            .GetThreadPool(ZqThreadPoolType::Internal)
            .RunFunction(
                [completion] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  try {
                    DiagnosticsAudioPlayer::Chirp::Play();
                  } catch (const std::exception&) {
                    return;  // the test runs into its playback time-out
                  }
                  {
                    std::lock_guard lock(completion->mutex);
                    completion->done = true;
                  }
                  completion->condition.notify_all();
                },
                "");
      }
      result.recordingPath = CaptureRecording(recordingManager, archive, source, recordingTime, result.recordedPaths);
      if (playback == AudioPlayback::Local) {
        const auto wait = std::chrono::seconds(recordingTime.GetNanoSeconds() / 1'000'000'000 + 5);
        std::unique_lock lock(completion->mutex);
        if (!completion->condition.wait_for(lock, wait, [&] { return completion->done; })) {
          throw std::runtime_error("Playback of test signal did not complete within timeout");
        }
      }
    }
    const MultiplexedInputStreams::PasswordOrDecryptionKey refuse =
        ZqPasswordCallback([](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
          throw std::runtime_error(kEncrypted);
        });
    const std::shared_ptr<PlaybackStreamGroup> group =
        PlaybackStreamGroup::Open(result.recordingPath, refuse, {}, {}, std::nullopt);
    result.results = ZqArrayQualityAssuranceCalculator::AnalyzeMicrophones(
        group, ZqTimeInterval::Seconds(0.5), ZqTimestamp::DistantPast(), ZqTimeInterval::Seconds(10.0));
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  return result;
}

}  // namespace ZqMicrophoneTest
