#pragma once

#include <modules/diagnostics/EngineLevelDiagnostics.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>

#include <zqf/diagnostics/ZqDiagnosticsPhase.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NodeConfigurationModule;
class RecordingManagerInterface;
class TrunnelFactorySetup;
struct QAInterruptBackup;

// The handheld unit's QA and factory set-up controller. A QA run is the platform's own tests
// (ZqPlatform::GetTests) in order, with a node also the unit's own tasks of
// EngineLevelDiagnostics placed among them (time sync, factory data, recording, mechanical test); a phase that asks for
// a reboot makes the controller write the interruption backup into "trunnel" of the folder kept across reboots and
// reboot the host, and the next run after the boot (once StageTrunnelBackup moved the backup into "trunnel" of the
// temporary folder) resumes at that phase with the earlier phases' records. A factory set-up runs the platform's
// factory tasks and stops at the first failure. Every phase change and progress report emits one update with a copy of
// the whole task.
//
// Runs block the calling thread; one run at a time (a second start throws std::runtime_error
// "A unit QA or factory setup run is already going"). The lock guards the header and the phase
// lists and is never held while a phase runs or the update signal fires.
class WduDiagnosticsController {
 public:
  struct QATestOptions {
    ZqTimeInterval timeSyncAdjustment;
    ZqTimeInterval timezoneOffset;
    ZqKeyValueList deviceProperties;
  };
  static constexpr const char* kBackupFolder = "trunnel";

  WduDiagnosticsController() = default;

  // Builds the run for the unit's hardware name, resumes from a staged backup (erased once read)
  // and runs the phases. Returns when the list is done, or right after a rebooting phase asked
  // the host to reboot. Throws the errors that end a run (a backup that does not fit the list, a
  // platform test with an unknown status).
  void StartQATests(NodeConfigurationModule* node, std::shared_ptr<RecordingManagerInterface> recordings,
                    const QATestOptions& options);
  // Whether this platform's QA run would have any phase.
  bool HasQATests(NodeConfigurationModule* node) const;
  // Ends the node's mechanical test (with a node) and erases the interruption backup, staged or
  // not, and the recordings that the recording test left behind (no other recording).
  void CleanupQATests(NodeConfigurationModule* node);
  // Moves the backup from the folder kept across reboots to the temporary folder; nothing on a
  // platform without the former.
  void StageTrunnelBackup();
  // The phase "read_pellow_factory" (the settings as the attachment "pellow_factory.json"), then
  // one phase per task of the set-up, until the first that fails; the later ones are skipped.
  void RunFactorySetup(const TrunnelFactorySetup& setup, const ZqKeyValueList& settings);

  RunningDiagnosticTaskInfo GetRunningTaskInfo() const;
  void FireDiagnosticsUpdated();
  ZqConnection OnDiagnosticsUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot);
  void SetProgress(ZqDiagnosticsPhaseInfo& info, float progress);
  bool IsRunning() const { return mRunning.load(); }

 private:
  using ProgressCallback = std::function<void(ZqDiagnosticsPhaseInfo&, double)>;

  std::vector<ZqDiagnosticsPhase> BuildQAList(NodeConfigurationModule* node,
                                              const std::shared_ptr<RecordingManagerInterface>& recordings,
                                              const ProgressCallback& progress, const QATestOptions& options,
                                              const QAInterruptBackup* backup) const;
  ProgressCallback MakeProgressCallback();
  void RunPhase(ZqDiagnosticsPhase& phase);

  mutable std::mutex mMutex;
  DiagnosticTaskInfo mHeader;
  std::vector<ZqDiagnosticsPhase> mFactoryPhases;
  std::vector<ZqDiagnosticsPhase> mQaPhases;
  ZqSignal<void(RunningDiagnosticTaskInfo)> mDiagnosticsUpdated;
  std::atomic<bool> mRunning{false};
  std::shared_ptr<EngineLevelDiagnostics::QATestRecordings> mTestRecordings =
      std::make_shared<EngineLevelDiagnostics::QATestRecordings>();
};
