/*
 * Starts recording again after a boot or power loss, trying several times because sources may not
 * be ready at once. The two entry points choose which sources to start and hand them to a task on
 * the shared thread pool, which goes through the manual recording manager. An empty source list
 * means all live sources. The returned future becomes ready when the task has given up or found a
 * source recording, and does not tell which.
 */
#include <core/recordingmanager/RecordOnBoot.h>

#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/PersistedRecordingStates.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kRetries = 3;
constexpr auto kRetryPause = std::chrono::seconds(5);

bool AnySourceRecording(const RecordingManagerInterface& manager) {
  // A start still under way counts too, so it is not requested a second time.
  return manager.IsAnySourceInRecordingState(StorageRecordingStatus::Recording()) ||
         manager.IsAnySourceInRecordingState(StorageRecordingStatus::StartingRecording());
}

void RetryStarts(const std::weak_ptr<RecordingManagerInterface>& weak,
                 const std::vector<StreamGroupSourceIdentifier>& sources) {
  // With kRetries at 3 there are four attempts and three pauses, so the loop gives up after about
  // 15 seconds.
  for (int left = kRetries;; --left) {
    {
      // The strong reference lives only in this inner block, so the manager can be destroyed
      // during the pause; the next lock then fails and the task ends.
      const std::shared_ptr<RecordingManagerInterface> manager = weak.lock();
      if (!manager) return;
      if (AnySourceRecording(*manager)) return;
      // While recording is temporarily disabled nothing is started, but the attempt is still used
      // up.
      if (!manager->IsAnySourceInRecordingState(StorageRecordingStatus::TemporarilyDisabled())) {
        try {
          const auto manual = manager->GetManualRecordingManager();
          if (!manual) {
            ZqPrintWarning("Recording on boot failed: No manual recording manager");
          } else if (sources.empty()) {
            manual->StartManualRecording(StreamGroupSourceIdentifier());
          } else {
            for (const StreamGroupSourceIdentifier& source : sources) manual->StartManualRecording(source);
          }
        } catch (const std::exception& error) {
          ZqPrintWarning("Recording on boot failed: %s", error.what());
        }
        if (AnySourceRecording(*manager)) return;
      }
    }
    if (left == 0) {
      ZqPrintError("Recording on boot failed and timed out after %d attempts.", kRetries + 1);
      return;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::future<void> StartRetryTask(const std::shared_ptr<RecordingManagerInterface>& manager,
                                 std::vector<StreamGroupSourceIdentifier> sources) {
  auto task =
      std::make_shared<std::packaged_task<void()>>([weak = std::weak_ptr<RecordingManagerInterface>(manager),
                                                    sources = std::move(sources)] { RetryStarts(weak, sources); });
  std::future<void> done = task->get_future();
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction([task] { (*task)(); }, "Record on boot loop");
  return done;
}

}  // namespace

std::future<void> StartRecordingIfRecordOnBootEnabled(std::shared_ptr<RecordingManagerInterface> manager,
                                                      const RecordOnBootController* controller) {
  if (controller != nullptr && controller->SupportsRecordOnBoot() && controller->GetRecordOnBootEnabled()) {
    return StartRetryTask(manager, {});
  }
  std::vector<StreamGroupSourceIdentifier> sources = PersistedRecordingStates::GetSourcesInRecordingState();
  // Nothing to resume: this future is valid but deferred, so wait_for reports deferred, not ready,
  // until get or wait is called.
  if (sources.empty()) return std::async(std::launch::deferred, [] {});
  return StartRetryTask(manager, std::move(sources));
}

std::future<void> StartRecordingAfterPowerLoss(std::shared_ptr<RecordingManagerInterface> manager) {
  // Requests all live sources without looking at the boot setting or the stored states.
  return StartRetryTask(manager, {});
}
