#pragma once

#include <zqf/diagnostics/ZqDiagnosticsPhase.h>
#include <zqf/diagnostics/ZqDiagnosticsPhaseInfo.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZqEngine;
class ZqThread;

// Texts: "None", "AlreadyRunning", "NoArrayFound", "ArgumentValidationError", "RuntimeException".
enum class DiagnosticErrorType : int32_t {
  None = 0,
  AlreadyRunning = 1,
  NoArrayFound = 2,
  ArgumentValidationError = 3,
  RuntimeException = 4,
};

// The answer of a start and the payload of the error signal; the description is empty for None.
struct DiagnosticError {
  DiagnosticErrorType type = DiagnosticErrorType::None;
  std::string description;
  bool operator==(const DiagnosticError&) const = default;
};

// "errorType" (the text of the type) and "errorDescription", in this order. A type outside the
// enumeration throws std::runtime_error "DiagnosticErrorTypeToString: Unknown enum value".
ZqKeyValueList SerializeDiagnosticError(const DiagnosticError& error);

// Device set-ups are actions, camera tests are tests (texts "action" and "test").
enum class DiagnosticTaskType : int32_t {
  Action = 0,
  Test = 1,
};

struct DiagnosticTaskInfo {
  std::string name;
  std::string description;
  DiagnosticTaskType type = DiagnosticTaskType::Action;
};

// A snapshot of the current task: its description and a copy of every phase's record, in
// running order.
struct RunningDiagnosticTaskInfo {
  std::string name;
  std::string description;
  DiagnosticTaskType type = DiagnosticTaskType::Action;
  std::vector<ZqDiagnosticsPhaseInfo> phases;
};

// Runs diagnostic tasks (ordered lists of phases) one at a time on a worker thread
// "DiagnosticsModuleWorker". A start claims the controller or answers AlreadyRunning; the worker
// publishes a snapshot of the task after every change (all pending, then each phase running and
// finished). An exception of a phase is sent on the error signal (RuntimeException with its
// text), fails that phase and skips the later ones; a failed measurement fails only its phase.
// A finished task stays readable until the next start.
//
// Start operations run on the caller's thread; phases, snapshots and both signals on the worker,
// with no lock held. Lock order: the run lock before the state lock. The destructor does not stop
// a running task: it waits for it.
class ZqDiagnosticsController {
 public:
  // Texts of the external API: "frameOnlyTest", "chessboardTest".
  enum class CameraTestType : int32_t {
    FrameOnly = 0,
    Chessboard = 1,
  };
  // Full set-up (0), vitalize only (1), firmware only (2), factory settings only (3).
  enum class DeviceSetupMode : int32_t {
    Full = 0,
    VitalizeOnly = 1,
    FirmwareOnly = 2,
    FactoryOnly = 3,
  };

  // The engine is not owned; the phases reach its modules through it.
  explicit ZqDiagnosticsController(ZqEngine* engine);
  ~ZqDiagnosticsController();
  ZqDiagnosticsController(const ZqDiagnosticsController&) = delete;
  ZqDiagnosticsController& operator=(const ZqDiagnosticsController&) = delete;

  // Prepares an array for service in production: verifies and writes its factory settings,
  // vitalizes it, installs firmware of the family (the highest version whose file name contains
  // the text; empty: the array's default) and reboots it, as the mode asks. Every phase acts on
  // the array with this identifier; after a factory write the later phases find it by the
  // serial number written. A mode outside the four throws std::runtime_error "Unknown device
  // setup mode description" and leaves the controller idle.
  DiagnosticError StartDeviceSetup(std::string identifier, ZqKeyValueList factorySettings, DeviceSetupMode mode,
                                   const std::string& firmwareFamily);

  // Checks the array's cameras: the data read test (type FrameOnly) that they deliver images,
  // the focus test (Chessboard) the focus of camera `cameraIndex` (counted from 0 over the
  // camera components of the array's description) against a chessboard. One phase each; its
  // checks are measurements. A camera index past the cameras fails the focus phase with
  // "Camera index <n> is out of range".
  DiagnosticError StartCameraTest(std::string identifier, CameraTestType type, unsigned long cameraIndex);

  bool IsCurrentlyRunning() const;
  RunningDiagnosticTaskInfo GetRunningTaskInfo() const;
  ZqConnection OnTestStateUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot);
  ZqConnection OnDiagnosticError(const ZqSlot<void(DiagnosticError)>& slot);

  // The runner's parts, for the task builders. PrepareNewTask and AddPhase only while no task
  // runs (a start that has claimed the controller); LogMeasurement and SetProgress by the running
  // phase on its own record. None of them fires a snapshot.
  void PrepareNewTask(const DiagnosticTaskInfo& info);
  void AddPhase(const ZqDiagnosticsPhase& phase);
  void LogMeasurement(ZqDiagnosticsPhaseInfo& info, const ZqDiagnosticsPhaseInfo::TestMeasurement& measurement);
  void SetProgress(ZqDiagnosticsPhaseInfo& info, float progress);
  // Publishes a snapshot of the task to the task-state slots.
  void OnRunningTaskStateChanged();

  // Runs a task of the given phases (the start frame of every task): AlreadyRunning while a task
  // runs, else None once the worker has started.
  DiagnosticError StartTask(const DiagnosticTaskInfo& info, const std::vector<ZqDiagnosticsPhase>& phases);

 private:
  void StartWorkerThread();
  void WorkerThreadFn();
  void HandlePhaseException(const std::exception& exception, unsigned long phaseIndex);
  // Claims the controller; false while a task runs.
  bool Claim();

  ZqSignal<void(RunningDiagnosticTaskInfo)> mTaskStateSignal;
  ZqSignal<void(DiagnosticError)> mErrorSignal;
  mutable std::mutex mRunMutex;
  bool mRunning = false;
  mutable std::mutex mStateMutex;
  DiagnosticTaskInfo mCurrentTask;
  std::vector<ZqDiagnosticsPhase> mPhases;
  // The phase whose copy runs now; its record follows the changes made through the helpers.
  std::optional<unsigned long> mRunningPhase;
  ZqEngine* mEngine;
  std::unique_ptr<ZqThread> mWorkerThread;
  // The serial number the factory write of the running set-up gave the array; empty until then.
  std::string mSetupSerialNumber;
};
