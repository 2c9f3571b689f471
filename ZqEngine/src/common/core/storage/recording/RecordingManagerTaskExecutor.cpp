/*
 * Puts two queues of the shared processing pool around the recording tasks, one for operations and
 * one for notifications. The tasks get forwarding handlers that pass each manager signal to
 * Forward, and the caller's handler is called from there. Destruction runs from the signals
 * through the operations to the tasks.
 */
#include <core/storage/recording/RecordingManagerTaskExecutor.h>

#include <zqf/thread/ZqThreadPoolSingleton.h>

RecordingManagerTaskExecutor::RecordingManagerTaskExecutor(RecordingManagerSignalHandler managerSignalHandler,
                                                           unsigned long long memoryLimit, Recording::Options options,
                                                           RecordingSignalHandler recordingSignalHandler)
    : mManagerSignalHandler(std::move(managerSignalHandler)) {
  // Each forwarding handler is set even if the caller left its own empty, so the tasks can raise
  // signals unchecked; the check is made when the notification runs. Arguments are captured by
  // value because the references may be gone by then. The recording handlers are not wrapped but
  // go to the tasks directly.
  RecordingManagerSignalHandler forwarding;
  forwarding.RecordingClosedSignal = [this](const StreamGroupSourceIdentifier& source,
                                            const std::vector<std::string>& paths) {
    Forward([this, source, paths] {
      if (mManagerSignalHandler.RecordingClosedSignal) mManagerSignalHandler.RecordingClosedSignal(source, paths);
    });
  };
  forwarding.SourceStateChangedSignal = [this](const RecordingSourceState& state,
                                               std::vector<RecordingSourceState> states) {
    Forward([this, state, states = std::move(states)]() mutable {
      if (mManagerSignalHandler.SourceStateChangedSignal) {
        mManagerSignalHandler.SourceStateChangedSignal(state, std::move(states));
      }
    });
  };
  forwarding.MalfunctioningDriveSignal = [this](const ZqStorageManager::StorageDrive& drive) {
    Forward([this, drive] {
      if (mManagerSignalHandler.MalfunctioningDriveSignal) mManagerSignalHandler.MalfunctioningDriveSignal(drive);
    });
  };
  // The tasks raise nothing while they are made, so the queues may come after them.
  mTasks = std::make_unique<RecordingManagerTasks>(memoryLimit, options, std::move(recordingSignalHandler),
                                                   std::move(forwarding));
  ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing);
  mTaskQueue = pool.CreateQueue("RecordingManagerTasks", 1);
  mSignalQueue = ZqThreadPoolSingleton::GetInstance()
                     .GetThreadPool(ZqThreadPoolType::Processing)
                     .CreateQueue("RecordingManagerSignals", 1);
}

RecordingManagerTaskExecutor::~RecordingManagerTaskExecutor() {
  {
    std::lock_guard<std::mutex> lock(mSignalMutex);
    mSignalsStopped = true;
  }
  // Delivers what it accepted; its handlers may still queue operations and wait for them.
  mSignalQueue.reset();
  // Runs what it accepted; their notifications are dropped.
  mTaskQueue.reset();
  // Last, because queued operations work on the tasks until their queue is gone.
  mTasks.reset();
}
