#include <modules/diagnostics/WduDiagnosticsController.h>

#include <modules/diagnostics/EngineLevelDiagnostics.h>
#include <modules/diagnostics/TrunnelBackup.h>

#include <modules/node/NodeConfigurationModule.h>

#include <zqf/api/formatters/DataMessageFormatter.h>
#include <zqf/diagnostics/SemanticReport.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/TrunnelFactorySetup.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqPlatformTest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

class AwaitingHumanFeedbackTestException final : public std::exception {
 public:
  const char* what() const noexcept override { return "Test completed but human feedback is required"; }
};

class FailedTestException final : public std::exception {
 public:
  const char* what() const noexcept override { return "Failed test"; }
};

std::filesystem::path BackupFolder(ZqPlatform::SystemDirectory kind) {
  return ZqPlatform::GetInstance()->GetDirectory(kind) / WduDiagnosticsController::kBackupFolder;
}

// Claims the controller for one run.
class RunClaim {
 public:
  explicit RunClaim(std::atomic<bool>& running) : mRunning(running) {
    if (mRunning.exchange(true)) throw std::runtime_error("A unit QA or factory setup run is already going");
  }
  ~RunClaim() { mRunning = false; }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

 private:
  std::atomic<bool>& mRunning;
};

ZqDiagnosticsPhase::Function PlatformTestAction(std::shared_ptr<ZqPlatformTest> test, NodeConfigurationModule* node) {
  return [test = std::move(test), node](ZqDiagnosticsPhaseInfo& info) {
    ZqPlatformTest::TestResult result;
    try {
      result = test->test();
      if (node != nullptr && test->startsHapticTest) node->StartHapticTest();
    } catch (const std::exception& error) {
      result = ZqPlatformTest::TestResult{};
      result.measurements.push_back({false, "Error", "", error.what()});
    }
    info.SetSemanticReport(result.reports);
    info.SetAttachments(result.attachments);
    for (const ZqPlatformTest::Measurement& measurement : result.measurements) {
      info.AddMeasurement({measurement.name, measurement.measurement, measurement.validator,
                           measurement.passed ? MeasurementResult::Passed : MeasurementResult::Failed});
    }
    switch (result.status) {
      case ZqPlatformTest::TestStatus::Passed:
        return;
      case ZqPlatformTest::TestStatus::AwaitingHumanFeedback:
        throw AwaitingHumanFeedbackTestException();
      case ZqPlatformTest::TestStatus::Failed:
        throw FailedTestException();
    }
    throw std::runtime_error("Cannot interpret test result");
  };
}

ZqDiagnosticsPhase::Function PellowFactoryLogAction(ZqKeyValueList settings) {
  return [settings = std::move(settings)](ZqDiagnosticsPhaseInfo& info) {
    ZqKeyValueList copy = settings;
    try {
      for (const char* key : {"command", "id"}) {
        if (copy.HasKey(key)) copy.Remove(key);
      }
    } catch (const std::exception&) {
      copy = settings;
    }
    info.SetAttachments(
        {{"pellow_factory.json", "pellow_factory", Api::DataMessageFormatter<ZqKeyValueList>().Format(copy)}});
  };
}

}  // namespace

std::vector<ZqDiagnosticsPhase> WduDiagnosticsController::BuildQAList(
    NodeConfigurationModule* node, const std::shared_ptr<RecordingManagerInterface>& recordings,
    const ProgressCallback& progress, const QATestOptions& options, const QAInterruptBackup* backup) const {
  std::vector<ZqDiagnosticsPhase> phases;
  for (const std::shared_ptr<ZqPlatformTest>& test : ZqPlatform::GetInstance()->GetTests()) {
    if (!test) continue;
    phases.emplace_back(test->identifier, test->name, PlatformTestAction(test, node));
  }
  if (node == nullptr) {
    ZqPrintWarning("Node configuration module unavailable: Disabling engine tests");
    return phases;
  }
  using EngineLevelDiagnostics::TaskKind;
  EngineLevelDiagnostics::PlaceTasks(
      phases, EngineLevelDiagnostics::GetTasksForPlatform(ZqPlatform::GetInstance()->GetHardwareName()),
      [&](const EngineLevelDiagnostics::TaskEntry& entry) -> std::optional<ZqDiagnosticsPhase> {
        switch (entry.kind) {
          case TaskKind::FactoryDataVerification:
            return EngineLevelDiagnostics::MakeFactoryDataVerifyTestTask(options.deviceProperties);
          case TaskKind::TimeSyncWithReboot:
            if (backup != nullptr && backup->interruptedTask == "time_sync_with_reboot") {
              return EngineLevelDiagnostics::Rebooting::MakePostRebootTimeSyncTask(backup->userData);
            }
            return EngineLevelDiagnostics::Rebooting::MakePreRebootTimeSyncTask(*node, options.timeSyncAdjustment,
                                                                                options.timezoneOffset);
          case TaskKind::TimeSync:
            return EngineLevelDiagnostics::MakeTimeSyncTestTask(*node, options.timeSyncAdjustment,
                                                                options.timezoneOffset);
          case TaskKind::MechanicalTest:
            return EngineLevelDiagnostics::MakeMechanicalTestTask(*node);
          case TaskKind::RecordingTest:
            return EngineLevelDiagnostics::MakeRecordingTestTask(recordings, progress, mTestRecordings);
        }
        throw std::runtime_error("Unknown engine-level diagnostics task");
      });
  return phases;
}

WduDiagnosticsController::ProgressCallback WduDiagnosticsController::MakeProgressCallback() {
  return [this](ZqDiagnosticsPhaseInfo& info, double progress) {
    SetProgress(info, static_cast<float>(progress));
    FireDiagnosticsUpdated();
  };
}

void WduDiagnosticsController::StartQATests(NodeConfigurationModule* node,
                                            std::shared_ptr<RecordingManagerInterface> recordings,
                                            const QATestOptions& options) {
  const RunClaim claim(mRunning);
  const std::filesystem::path staged = BackupFolder(ZqPlatform::SystemDirectory::Temporary);
  const std::optional<QAInterruptBackup> backup = TrunnelBackup::ReadQAInterruptBackup(staged);
  if (backup) TrunnelBackup::EraseQAInterruptBackup(staged);
  const std::string hardware = ZqPlatform::GetInstance()->GetHardwareName();
  size_t start = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mHeader = DiagnosticTaskInfo{hardware + " tests", "Run " + hardware + " tests", DiagnosticTaskType::Test};
    mFactoryPhases.clear();
    mQaPhases = BuildQAList(node, recordings, MakeProgressCallback(), options, backup ? &*backup : nullptr);
    if (backup) {
      if (mQaPhases.size() != backup->phases.size()) {
        throw std::runtime_error("Backup size mismatch, expected " + std::to_string(mQaPhases.size()) + " but got " +
                                 std::to_string(backup->phases.size()));
      }
      size_t interrupted = 0;
      while (interrupted < mQaPhases.size() && mQaPhases[interrupted].GetIdentifier() != backup->interruptedTask) {
        ++interrupted;
      }
      if (interrupted == mQaPhases.size()) {
        throw std::runtime_error("Found no match for interrupted task: " + backup->interruptedTask);
      }
      for (size_t k = 0; k < interrupted; ++k) {
        const std::string name = mQaPhases[k].GetPhaseStatus().GetName();
        if (name != backup->phases[k].GetName()) {
          throw std::runtime_error("Backup phase name order mismatch, expected '" + name + "' but got '" +
                                   backup->phases[k].GetName() + "'");
        }
        mQaPhases[k].SetPhaseStatus(backup->phases[k]);
      }
      start = interrupted;
    }
  }
  for (size_t index = start; index < mQaPhases.size(); ++index) {
    ZqDiagnosticsPhase& phase = mQaPhases[index];
    RunPhase(phase);
    if (phase.RebootsAfterRunning()) {
      TrunnelBackup::WriteQAInterruptBackup(BackupFolder(ZqPlatform::SystemDirectory::Staging), GetRunningTaskInfo(),
                                            phase.GetIdentifier(), phase.GetPhaseStatus().GetBackupUserData());
      FireDiagnosticsUpdated();
      ZqPlatform::GetInstance()->RebootHostMachine();
      return;
    }
    FireDiagnosticsUpdated();
  }
}

void WduDiagnosticsController::RunPhase(ZqDiagnosticsPhase& phase) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    phase.SetStatusRunnning();
  }
  FireDiagnosticsUpdated();
  try {
    phase();
  } catch (const AwaitingHumanFeedbackTestException&) {
    std::lock_guard<std::mutex> lock(mMutex);
    phase.SetHumanFeedbackRequired();
  } catch (const FailedTestException&) {
    std::lock_guard<std::mutex> lock(mMutex);
    phase.SetFailed();
  }
}

bool WduDiagnosticsController::HasQATests(NodeConfigurationModule* node) const {
  return !BuildQAList(
              node, nullptr, [](ZqDiagnosticsPhaseInfo&, double) {}, QATestOptions{}, nullptr)
              .empty();
}

void WduDiagnosticsController::CleanupQATests(NodeConfigurationModule* node) {
  if (node != nullptr) node->EndMechanicalTest();
  // The recordings the recording test left behind; no other recording.
  mTestRecordings->EraseAll();
  // A backup left by an interrupted run, staged or not, is not resumed after a cleanup.
  TrunnelBackup::EraseQAInterruptBackup(BackupFolder(ZqPlatform::SystemDirectory::Temporary));
  std::filesystem::path surviving;
  try {
    surviving = BackupFolder(ZqPlatform::SystemDirectory::Staging);
  } catch (const std::exception&) {
    return;
  }
  TrunnelBackup::EraseQAInterruptBackup(surviving);
}

void WduDiagnosticsController::StageTrunnelBackup() {
  std::filesystem::path surviving;
  try {
    surviving = BackupFolder(ZqPlatform::SystemDirectory::Staging);
  } catch (const std::exception&) {
    return;
  }
  TrunnelBackup::MoveQAInterruptBackup(surviving, BackupFolder(ZqPlatform::SystemDirectory::Temporary));
}

void WduDiagnosticsController::RunFactorySetup(const TrunnelFactorySetup& setup, const ZqKeyValueList& settings) {
  const RunClaim claim(mRunning);
  const ProgressCallback progress = MakeProgressCallback();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mHeader = DiagnosticTaskInfo{"Factory setup", "Perform factory writing and setup", DiagnosticTaskType::Action};
    mQaPhases.clear();
    std::vector<ZqDiagnosticsPhase> phases;
    phases.emplace_back("read_pellow_factory", "Read pellow factory data", PellowFactoryLogAction(settings));
    for (FactorySetupTask& task : setup.GetSetupTasks(settings)) {
      phases.emplace_back(task.name, task.name,
                          [action = std::move(task.action), progress](ZqDiagnosticsPhaseInfo& info) {
                            try {
                              const auto pairs = action([&info, &progress](double value) { progress(info, value); });
                              for (const auto& [name, value] : pairs)
                                info.AddMeasurement({name, value, "", MeasurementResult::Passed});
                            } catch (const std::exception& error) {
                              info.AddMeasurement({"Error", error.what(), "", MeasurementResult::Failed});
                            }
                          });
    }
    mFactoryPhases = std::move(phases);
  }
  for (size_t index = 0; index < mFactoryPhases.size(); ++index) {
    ZqDiagnosticsPhase& phase = mFactoryPhases[index];
    RunPhase(phase);
    if (phase.GetPhaseStatus().GetResult() == ZqDiagnosticsPhaseInfo::PhaseResult::Failed) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        for (size_t later = index + 1; later < mFactoryPhases.size(); ++later) mFactoryPhases[later].SetSkipped();
      }
      FireDiagnosticsUpdated();
      return;
    }
    FireDiagnosticsUpdated();
  }
}

RunningDiagnosticTaskInfo WduDiagnosticsController::GetRunningTaskInfo() const {
  std::lock_guard<std::mutex> lock(mMutex);
  RunningDiagnosticTaskInfo info{mHeader.name, mHeader.description, mHeader.type, {}};
  for (const std::vector<ZqDiagnosticsPhase>* list : {&mFactoryPhases, &mQaPhases}) {
    for (const ZqDiagnosticsPhase& phase : *list) info.phases.push_back(phase.GetPhaseStatus());
  }
  return info;
}

void WduDiagnosticsController::FireDiagnosticsUpdated() { mDiagnosticsUpdated(GetRunningTaskInfo()); }

ZqConnection WduDiagnosticsController::OnDiagnosticsUpdated(const ZqSlot<void(RunningDiagnosticTaskInfo)>& slot) {
  return mDiagnosticsUpdated.connect(slot);
}

void WduDiagnosticsController::SetProgress(ZqDiagnosticsPhaseInfo& info, float progress) {
  std::lock_guard<std::mutex> lock(mMutex);
  info.SetProgress(progress);
}
