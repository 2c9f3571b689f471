#include <modules/diagnostics/ZqDiagnosticsController.h>

#include <zqf/thread/ZqThread.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

const char* DiagnosticErrorTypeToString(DiagnosticErrorType type) {
  switch (type) {
    case DiagnosticErrorType::None:
      return "None";
    case DiagnosticErrorType::AlreadyRunning:
      return "AlreadyRunning";
    case DiagnosticErrorType::NoArrayFound:
      return "NoArrayFound";
    case DiagnosticErrorType::ArgumentValidationError:
      return "ArgumentValidationError";
    case DiagnosticErrorType::RuntimeException:
      return "RuntimeException";
  }
  throw std::runtime_error("DiagnosticErrorTypeToString: Unknown enum value");
}

}  // namespace

ZqKeyValueList SerializeDiagnosticError(const DiagnosticError& error) {
  ZqKeyValueList list;
  list.Add({"errorType", std::string(DiagnosticErrorTypeToString(error.type))});
  list.Add({"errorDescription", error.description});
  return list;
}

ZqDiagnosticsController::ZqDiagnosticsController(ZqEngine* engine) : mEngine(engine) {}

ZqDiagnosticsController::~ZqDiagnosticsController() {
  if (mWorkerThread) mWorkerThread->Join();
}

bool ZqDiagnosticsController::IsCurrentlyRunning() const {
  std::lock_guard<std::mutex> lock(mRunMutex);
  return mRunning;
}

RunningDiagnosticTaskInfo ZqDiagnosticsController::GetRunningTaskInfo() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  RunningDiagnosticTaskInfo info{mCurrentTask.name, mCurrentTask.description, mCurrentTask.type, {}};
  info.phases.reserve(mPhases.size());
  for (const ZqDiagnosticsPhase& phase : mPhases) info.phases.push_back(phase.GetPhaseStatus());
  return info;
}

ZqConnection ZqDiagnosticsController::OnTestStateUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot) {
  return mTaskStateSignal.connect(slot);
}

ZqConnection ZqDiagnosticsController::OnDiagnosticError(const ZqSlot<void(DiagnosticError)>& slot) {
  return mErrorSignal.connect(slot);
}

void ZqDiagnosticsController::PrepareNewTask(const DiagnosticTaskInfo& info) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mCurrentTask = info;
  mPhases.clear();
}

void ZqDiagnosticsController::AddPhase(const ZqDiagnosticsPhase& phase) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mPhases.push_back(phase);
}

void ZqDiagnosticsController::LogMeasurement(ZqDiagnosticsPhaseInfo& info,
                                             const ZqDiagnosticsPhaseInfo::TestMeasurement& measurement) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  info.AddMeasurement(measurement);
  if (mRunningPhase) mPhases[*mRunningPhase].SetPhaseStatus(info);
}

void ZqDiagnosticsController::SetProgress(ZqDiagnosticsPhaseInfo& info, float progress) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  info.SetProgress(progress);
  if (mRunningPhase) mPhases[*mRunningPhase].SetPhaseStatus(info);
}

void ZqDiagnosticsController::OnRunningTaskStateChanged() { mTaskStateSignal(GetRunningTaskInfo()); }

bool ZqDiagnosticsController::Claim() {
  if (mRunning) return false;
  mRunning = true;
  return true;
}

DiagnosticError ZqDiagnosticsController::StartTask(const DiagnosticTaskInfo& info,
                                                   const std::vector<ZqDiagnosticsPhase>& phases) {
  {
    std::lock_guard<std::mutex> lock(mRunMutex);
    if (!Claim()) return {DiagnosticErrorType::AlreadyRunning, "A diagnostics procedure is already running."};
    PrepareNewTask(info);
    for (const ZqDiagnosticsPhase& phase : phases) AddPhase(phase);
  }
  try {
    StartWorkerThread();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mRunMutex);
    mRunning = false;
    throw;
  }
  return {};
}

void ZqDiagnosticsController::StartWorkerThread() {
  if (mWorkerThread) mWorkerThread->Join();
  mWorkerThread = std::make_unique<ZqThread>(
      [this] {
        WorkerThreadFn();
        std::lock_guard<std::mutex> lock(mRunMutex);
        mRunning = false;
      },
      "DiagnosticsModuleWorker", ZqThreadPoolType::Internal);
  mWorkerThread->Start();
}

void ZqDiagnosticsController::WorkerThreadFn() {
  OnRunningTaskStateChanged();
  // The phase list changes only while no task runs, so it is read here without the lock.
  for (unsigned long index = 0; index < mPhases.size(); ++index) {
    // The phase runs on a copy of itself, so that its own steps (the result it resolves) never
    // race a snapshot; the helpers mirror every change they make into the listed record.
    std::optional<ZqDiagnosticsPhase> runner;
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      mPhases[index].SetStatusRunnning();
      runner.emplace(mPhases[index]);
      mRunningPhase = index;
    }
    OnRunningTaskStateChanged();
    try {
      (*runner)();
    } catch (const std::exception& exception) {
      {
        std::lock_guard<std::mutex> lock(mStateMutex);
        mRunningPhase.reset();
      }
      HandlePhaseException(exception, index);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      mRunningPhase.reset();
      mPhases[index].SetPhaseStatus(runner->GetPhaseStatus());
    }
    OnRunningTaskStateChanged();
  }
}

void ZqDiagnosticsController::HandlePhaseException(const std::exception& exception, unsigned long phaseIndex) {
  mErrorSignal(DiagnosticError{DiagnosticErrorType::RuntimeException, exception.what()});
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mPhases[phaseIndex].SetFailed();
    for (unsigned long later = phaseIndex + 1; later < mPhases.size(); ++later) mPhases[later].SetSkipped();
  }
  OnRunningTaskStateChanged();
}
