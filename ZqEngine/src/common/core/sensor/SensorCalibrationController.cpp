/*
 * Runs a sensor calibration on a thread of its own and reports it through status, progress and an
 * update signal. The run waits for the named array, then collects data first lying down and then
 * lying up, pausing for CalibrationAdvanceToNextPhase before and after each collection. A session
 * lasts from CalibrationBegin until CalibrationEnd has joined the thread, even when the run has
 * finished by itself, so the dataset must be fetched before the end. mCalibratorMutex guards the
 * session objects, mAdvanceMutex the wake-ups and mStatusMutex the status.
 */
#include <core/sensor/SensorCalibrationController.h>

#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Thirty searches with a pause of 500 ms give an array about 15 seconds to appear.
constexpr int kArraySearches = 30;
constexpr std::chrono::milliseconds kArraySearchPause(500);
constexpr std::chrono::milliseconds kPollInterval(100);
constexpr std::chrono::seconds kReadTimeout(5);

using Phase = SensorCalibrationController::Phase;
using Error = SensorCalibrationController::Error;

}  // namespace

SensorCalibrationController::SensorCalibrationController(const std::shared_ptr<SourceQueryResult>& sources)
    : mSources(sources) {}

// The thread works with this object and the calibrator it owns, so it must be joined before the
// members go.
SensorCalibrationController::~SensorCalibrationController() { CalibrationEnd(); }

void SensorCalibrationController::CalibrationBegin(const std::string& arrayIdentifier) {
  if (arrayIdentifier.empty()) {
    throw std::runtime_error("Empty array identifier provided for sensor calibration");
  }
  std::lock_guard<std::mutex> lock(mCalibratorMutex);
  // mCalibrator stays set after a run has finished, so a new one needs CalibrationEnd first.
  // mEnding covers the time in which that call joins the thread without holding this mutex.
  if (mCalibrator || mEnding) {
    throw std::runtime_error("Cannot start calibration since a session is currently active");
  }
  auto calibrator = std::make_unique<SensorCalibrator>(mSources);
  mStop = false;
  // Moving the unique_ptr below doesn't move the calibrator itself, so the pointer given to the
  // thread stays valid. The members are filled only after Start has returned: if it throws, no
  // session is left behind.
  SensorCalibrator* run = calibrator.get();
  auto thread = std::make_unique<ZqThread>([this, arrayIdentifier, run] { CalibrationFn(arrayIdentifier, *run); },
                                           "SensorCalibration", ZqThreadPoolType::Internal);
  thread->Start();
  mCalibrator = std::move(calibrator);
  mThread = std::move(thread);
}

void SensorCalibrationController::CalibrationEnd() {
  // Held throughout, so two callers can't join the same thread at once.
  std::lock_guard<std::mutex> ending(mEndMutex);
  ZqThread* thread = nullptr;
  {
    std::unique_lock<std::mutex> calibratorLock(mCalibratorMutex, std::defer_lock);
    std::unique_lock<std::mutex> advanceLock(mAdvanceMutex, std::defer_lock);
    // std::lock takes both mutexes without risk of a lock-order deadlock between them. mStop must
    // change under mAdvanceMutex: otherwise a waiter could test it, find false and fall asleep
    // just after the notification.
    std::lock(calibratorLock, advanceLock);
    mStop = true;
    advanceLock.unlock();
    mAdvanceCondition.notify_all();
    if (mThread && mThread->IsThisThread()) {
      // Asked by an update slot of the run itself: the run stops at its next check and the
      // next end or the destructor reaps it.
      return;
    }
    // New runs stay out while the thread is awaited without the lock, which the run's slots
    // may take.
    mEnding = true;
    thread = mThread.get();
  }
  if (thread != nullptr) {
    thread->Join();
  }
  // Declared outside the locked block so that thread and calibrator are destroyed after
  // mCalibratorMutex is released.
  std::unique_ptr<ZqThread> finished;
  std::unique_ptr<SensorCalibrator> calibrator;
  {
    std::lock_guard<std::mutex> lock(mCalibratorMutex);
    finished = std::move(mThread);
    calibrator = std::move(mCalibrator);
    mEnding = false;
  }
}

SensorCalibrationController::Status SensorCalibrationController::CalibrationStatus() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mStatus;
}

void SensorCalibrationController::CalibrationAdvanceToNextPhase() {
  {
    // A request that arrives while the run is not waiting is lost, since AwaitAdvanceToNextPhase
    // clears the flag before it waits.
    std::lock_guard<std::mutex> lock(mAdvanceMutex);
    mAdvance = true;
  }
  mAdvanceCondition.notify_one();
}

SensorCalibrator::Progress SensorCalibrationController::GetProgress() const {
  // The lock is held during the call, which keeps CalibrationEnd from taking the calibrator away
  // in the middle.
  std::lock_guard<std::mutex> lock(mCalibratorMutex);
  if (!mCalibrator) {
    throw std::runtime_error("Failed to get progress: calibration is not running");
  }
  return mCalibrator->GetProgress();
}

std::shared_ptr<SensorCalibrationDataset> SensorCalibrationController::GetCalibrationDataset() const {
  const Status status = CalibrationStatus();
  // Null means that there is no result yet. The status is not reset by an end, so asking after a
  // finished session has been ended still reads Finished and runs into the exception below.
  if (status.phase != Phase::Finished || status.error != Error::NoError) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mCalibratorMutex);
  if (!mCalibrator) {
    throw std::runtime_error("Sensor calibration is not active");
  }
  return mCalibrator->GetCalibrationDataset();
}

ZqConnection SensorCalibrationController::ConnectToUpdates(
    const ZqSlot<void(Status, SensorCalibrator::Progress)>& slot) {
  return mUpdate.connect(slot);
}

bool SensorCalibrationController::PauseUnlessStopped(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mAdvanceMutex);
  // A stop ends the pause early; an advance merely wakes the wait, which then goes on because the
  // predicate looks at mStop alone.
  return mAdvanceCondition.wait_for(lock, time, [this] { return mStop.load(); });
}

void SensorCalibrationController::CalibrationFn(const std::string& arrayIdentifier, SensorCalibrator& calibrator) {
  try {
    if (!AwaitArrayReady(arrayIdentifier) && !mStop) {
      throw std::runtime_error("Unable to find array with identifier '" + arrayIdentifier + "' within timeout");
    }
    calibrator.SelectArray(arrayIdentifier);
    LayingDownFn(calibrator, arrayIdentifier);
    LayingUpFn(calibrator, arrayIdentifier);
    UpdateStatus(Phase::Finished, Error::NoError, false);
  } catch (const std::exception& error) {
    ZqPrintError("An exception occured during sensor calibration: %s", error.what());
  }
}

bool SensorCalibrationController::AwaitArrayReady(const std::string& arrayIdentifier) {
  const ZqValue wanted(arrayIdentifier);
  for (int search = 0; search < kArraySearches; ++search) {
    if (mStop) {
      return false;
    }
    if (mSources) {
      for (const auto& source : mSources->GetStreamGroupSources()) {
        if (!source) continue;
        for (const auto& group : source->GetInputStreamGroups()) {
          // A group without the attribute counts as "", which can't match because CalibrationBegin
          // refuses an empty identifier.
          if (group && group->GetInputStreamGroupAttributes().GetDefault("ArrayIdentifier", ZqValue("")) == wanted) {
            return true;
          }
        }
      }
    }
    PauseUnlessStopped(kArraySearchPause);
  }
  return false;
}

void SensorCalibrationController::AwaitAdvanceToNextPhase() {
  std::unique_lock<std::mutex> lock(mAdvanceMutex);
  // Clearing first makes an old request void. The wait also ends on a stop, which is why the loop
  // in CollectionPhase tests mStop.
  mAdvance = false;
  mAdvanceCondition.wait(lock, [this] { return mAdvance || mStop.load(); });
}

void SensorCalibrationController::UpdateStatus(Phase phase, Error error, bool waiting) {
  Status status;
  {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    mStatus = Status{phase, error, waiting};
    status = mStatus;
  }
  // The signal fires after mStatusMutex is released, so a slot may call CalibrationStatus without
  // deadlock.
  mUpdate(status, SensorCalibrator::Progress{});
}

// Returns true once the calibrator has left the requested state, false on a stop or when more than
// five seconds have passed and the sample count is still zero. With a nonzero count there is no
// time limit on the collection. The state is tested before mStop, so a change that has already
// happened is still reported.
bool SensorCalibrationController::PollUntilStateChange(SensorCalibrator& calibrator, const std::string& arrayIdentifier,
                                                       SensorCalibrator::State requested) {
  calibrator.SwitchToState(arrayIdentifier, requested);
  const auto start = std::chrono::steady_clock::now();
  const bool collecting =
      requested == SensorCalibrator::ArrayLayingUpRunning || requested == SensorCalibrator::ArrayLayingDownRunning;
  while (true) {
    if (calibrator.GetCurrentState(arrayIdentifier) != requested) {
      return true;
    }
    if (mStop) {
      return false;
    }
    if (collecting) {
      // The calibrator's own progress, without the controller's lock: an end may hold it.
      const SensorCalibrator::Progress progress = calibrator.GetProgress();
      if (std::chrono::steady_clock::now() - start > kReadTimeout && progress.numSamples == 0) {
        return false;
      }
      mUpdate(CalibrationStatus(), progress);
    }
    PauseUnlessStopped(kPollInterval);
  }
}

void SensorCalibrationController::LayingDownFn(SensorCalibrator& calibrator, const std::string& arrayIdentifier) {
  CollectionPhase(calibrator, arrayIdentifier, true);
}

void SensorCalibrationController::LayingUpFn(SensorCalibrator& calibrator, const std::string& arrayIdentifier) {
  CollectionPhase(calibrator, arrayIdentifier, false);
}

// Takes one collection from the waiting status to the confirmed result. An undisturbed run needs
// four advances: one to start and one to leave the downward collection, and the same for the
// upward one.
void SensorCalibrationController::CollectionPhase(SensorCalibrator& calibrator, const std::string& arrayIdentifier,
                                                  bool down) {
  const Phase pending = down ? Phase::LayingDownPending : Phase::LayingUpPending;
  const Phase running = down ? Phase::LayingDown : Phase::LayingUp;
  const auto requested = down ? SensorCalibrator::ArrayLayingDownRunning : SensorCalibrator::ArrayLayingUpRunning;
  const auto completing =
      down ? SensorCalibrator::ArrayLayingDownFinished : SensorCalibrator::CalibrationDoneWaitingForWrite;
  const auto wrongWay = down ? SensorCalibrator::ArrayWrongDirectionIsUp : SensorCalibrator::ArrayWrongDirectionIsDown;
  const char* unexpected =
      down ? "Unexpected state following ArrayLayingDownRunning" : "Unexpected state following ArrayLayingUpRunning";

  UpdateStatus(pending, Error::NoError, true);
  AwaitAdvanceToNextPhase();
  while (!mStop) {
    UpdateStatus(running, Error::NoError, false);
    if (!PollUntilStateChange(calibrator, arrayIdentifier, requested)) {
      if (calibrator.GetCurrentState(arrayIdentifier) != requested) {
        return;
      }
      UpdateStatus(running, Error::ReadTimeout, true);
    }
    bool done = false;
    const SensorCalibrator::State state = calibrator.GetCurrentState(arrayIdentifier);
    // Rejected data or a wrong orientation doesn't end the phase: after the next advance the loop
    // requests the same state again.
    if (state == SensorCalibrator::CalibrationAccGyroNotAccepted) {
      UpdateStatus(running, Error::AccGyroNotAccepted, true);
    } else if (state == wrongWay) {
      UpdateStatus(pending, Error::WrongOrientation, true);
    } else if (state == completing) {
      UpdateStatus(running, Error::NoError, true);
      done = true;
    } else {
      throw std::runtime_error(unexpected);
    }
    AwaitAdvanceToNextPhase();
    if (done) {
      return;
    }
  }
}

namespace SensorCalibrationSerialize {

ZqKeyValueList Serialize(SensorCalibrationController::Status status) {
  // The switch has no default, so phase stays null for a value outside the enumeration and the
  // check below throws instead of writing it.
  const char* phase = nullptr;
  switch (status.phase) {
    case Phase::Idle:
      phase = "Idle";
      break;
    case Phase::LayingUpPending:
      phase = "LayingUpPending";
      break;
    case Phase::LayingUp:
      phase = "LayingUp";
      break;
    case Phase::LayingDownPending:
      phase = "LayingDownPending";
      break;
    case Phase::LayingDown:
      phase = "LayingDown";
      break;
    case Phase::Finished:
      phase = "Finished";
      break;
  }
  if (phase == nullptr) {
    throw std::runtime_error("Unknown enumeration in SerializePhase()");
  }
  const char* error = nullptr;
  switch (status.error) {
    case Error::NoError:
      error = "NoError";
      break;
    case Error::WrongOrientation:
      error = "WrongOrientation";
      break;
    case Error::AccGyroNotAccepted:
      error = "AccGyroNotAccepted";
      break;
    case Error::ReadTimeout:
      error = "ReadTimeout";
      break;
  }
  if (error == nullptr) {
    throw std::runtime_error("Unknown enumeration in SerializeError()");
  }
  return ZqKeyValueList{{"phase", ZqValue(phase)}, {"error", ZqValue(error)}, {"waiting", ZqValue(status.waiting)}};
}

ZqKeyValueList Serialize(SensorCalibrator::Progress progress) {
  // 2147483647 samples still fit the int written below; 2147483648 throws instead of wrapping to a
  // negative number.
  if (progress.numSamples > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    throw std::runtime_error("bad numeric conversion: positive overflow");
  }
  return ZqKeyValueList{{"numSamples", ZqValue(static_cast<int>(progress.numSamples))},
                        {"percentage", ZqValue(static_cast<int>(progress.percentage))}};
}

}  // namespace SensorCalibrationSerialize
