#pragma once

#include <zqf/diagnostics/SemanticReport.h>
#include <zqf/platform/ZqPlatformTest.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The verdict of one measurement. Texts: "Passed", "Failed", "Warning".
enum class MeasurementResult : int32_t {
  Passed = 0,
  Failed = 1,
  Warning = 2,
};

// What one diagnostics, quality-assurance or factory-test phase recorded while it ran: state,
// result, measurements, semantic reports, attachments, progress and saved user data.
// A plain value without locks: one thread changes it, others work on copies.
class ZqDiagnosticsPhaseInfo {
 public:
  // Texts: "Pending", "Running", "Finished".
  enum class PhaseStatus : int32_t {
    Pending = 0,
    Running = 1,
    Finished = 2,
  };
  // Texts: the names as written.
  enum class PhaseResult : int32_t {
    Pending = 0,
    Passed = 1,
    Failed = 2,
    Skipped = 3,
    HumanFeedbackRequired = 4,
    ManualActionRequired = 5,
    WillReboot = 6,
  };

  struct TestMeasurement {
    std::string name;
    std::string measurement;  // the measured value as text
    std::string validator;    // the acceptance rule as text
    MeasurementResult result = MeasurementResult::Passed;
    bool operator==(const TestMeasurement&) const = default;
  };

  using Measurements = std::vector<TestMeasurement>;

  // State and result Pending, no progress, empty lists and user data.
  explicit ZqDiagnosticsPhaseInfo(std::string name);
  ZqDiagnosticsPhaseInfo(std::string name, PhaseStatus state, PhaseResult result);

  const std::string& GetName() const { return name_; }
  PhaseStatus GetState() const { return state_; }
  PhaseResult GetResult() const { return result_; }
  std::optional<float> GetProgress() const { return progress_; }
  void SetProgress(float progress) { progress_ = progress; }

  // Appends the measurement and returns a copy of the whole updated record.
  ZqDiagnosticsPhaseInfo AddMeasurement(const TestMeasurement& measurement);
  Measurements::const_iterator begin() const { return measurements_.begin(); }
  Measurements::const_iterator end() const { return measurements_.end(); }

  void SetSemanticReport(const std::vector<SemanticReport>& reports) { semanticReport_ = reports; }
  std::vector<SemanticReport> GetSemanticReport() const { return semanticReport_; }
  void SetAttachments(const std::vector<ZqPlatformTest::TestAttachment>& attachments) { attachments_ = attachments; }
  std::vector<ZqPlatformTest::TestAttachment> GetAttachments() const { return attachments_; }
  void SetBackupUserData(const ZqKeyValueList& data) { backupUserData_ = data; }
  const ZqKeyValueList& GetBackupUserData() const { return backupUserData_; }

  // Running with result Pending; progress and measurements cleared.
  void SetRunning();
  // Finished with that result; progress cleared.
  void SetFailed();
  void SetSkipped();
  void SetHumanFeedbackRequired();
  void SetManualActionRequired();
  // Running with result WillReboot; progress cleared.
  void SetWillReboot();

  // The final result: WillReboot stays as it is. Otherwise the phase is Finished without
  // progress; Failed, Skipped, HumanFeedbackRequired and ManualActionRequired stay, and any
  // other result becomes Failed when a measurement failed (warnings do not), else Passed.
  void ResolveResult();

  bool operator==(const ZqDiagnosticsPhaseInfo&) const = default;

 private:
  void Finish(PhaseResult result);

  std::string name_;
  PhaseStatus state_ = PhaseStatus::Pending;
  PhaseResult result_ = PhaseResult::Pending;
  Measurements measurements_;
  std::vector<SemanticReport> semanticReport_;
  std::vector<ZqPlatformTest::TestAttachment> attachments_;
  std::optional<float> progress_;
  ZqKeyValueList backupUserData_;
};
