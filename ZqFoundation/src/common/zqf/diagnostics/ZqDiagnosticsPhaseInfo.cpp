#include <zqf/diagnostics/ZqDiagnosticsPhaseInfo.h>

#include <algorithm>
#include <utility>

ZqDiagnosticsPhaseInfo::ZqDiagnosticsPhaseInfo(std::string name) : name_(std::move(name)) {}

ZqDiagnosticsPhaseInfo::ZqDiagnosticsPhaseInfo(std::string name, PhaseStatus state, PhaseResult result)
    : name_(std::move(name)), state_(state), result_(result) {}

ZqDiagnosticsPhaseInfo ZqDiagnosticsPhaseInfo::AddMeasurement(const TestMeasurement& measurement) {
  measurements_.push_back(measurement);
  return *this;
}

void ZqDiagnosticsPhaseInfo::SetRunning() {
  state_ = PhaseStatus::Running;
  result_ = PhaseResult::Pending;
  progress_.reset();
  measurements_.clear();
}

void ZqDiagnosticsPhaseInfo::Finish(PhaseResult result) {
  state_ = PhaseStatus::Finished;
  result_ = result;
  progress_.reset();
}

void ZqDiagnosticsPhaseInfo::SetFailed() { Finish(PhaseResult::Failed); }
void ZqDiagnosticsPhaseInfo::SetSkipped() { Finish(PhaseResult::Skipped); }
void ZqDiagnosticsPhaseInfo::SetHumanFeedbackRequired() { Finish(PhaseResult::HumanFeedbackRequired); }
void ZqDiagnosticsPhaseInfo::SetManualActionRequired() { Finish(PhaseResult::ManualActionRequired); }

void ZqDiagnosticsPhaseInfo::SetWillReboot() {
  state_ = PhaseStatus::Running;
  result_ = PhaseResult::WillReboot;
  progress_.reset();
}

void ZqDiagnosticsPhaseInfo::ResolveResult() {
  if (result_ == PhaseResult::WillReboot) return;
  state_ = PhaseStatus::Finished;
  progress_.reset();
  if (result_ != PhaseResult::Pending && result_ != PhaseResult::Passed) return;
  const bool anyFailed = std::any_of(measurements_.begin(), measurements_.end(), [](const TestMeasurement& m) {
    return m.result != MeasurementResult::Passed && m.result != MeasurementResult::Warning;
  });
  result_ = anyFailed ? PhaseResult::Failed : PhaseResult::Passed;
}
