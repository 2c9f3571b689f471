#pragma once

#include <zqf/diagnostics/ZqDiagnosticsPhaseInfo.h>

#include <functional>
#include <string>

// One phase of a diagnostics run: an identifier, its record and the function that runs it.
// No locks: run and changed by one thread at a time; others take copies of the record.
class ZqDiagnosticsPhase {
 public:
  using Function = std::function<void(ZqDiagnosticsPhaseInfo&)>;

  // The record starts from the name (Pending, Pending).
  ZqDiagnosticsPhase(std::string identifier, std::string name, Function function);

  std::string GetIdentifier() const { return identifier_; }
  ZqDiagnosticsPhaseInfo GetPhaseStatus() const { return info_; }
  void SetPhaseStatus(const ZqDiagnosticsPhaseInfo& info) { info_ = info; }

  void SetStatusRunnning() { info_.SetRunning(); }
  void SetSkipped() { info_.SetSkipped(); }
  void SetFailed() { info_.SetFailed(); }
  void SetHumanFeedbackRequired() { info_.SetHumanFeedbackRequired(); }
  void SetWillReboot() { info_.SetWillReboot(); }

  // Runs the function on the record, then resolves the result. Exceptions of the function pass
  // through (the result is then left unresolved); an empty function throws
  // std::bad_function_call before anything changes.
  void operator()();

  bool RebootsAfterRunning() const { return info_.GetResult() == ZqDiagnosticsPhaseInfo::PhaseResult::WillReboot; }

 private:
  std::string identifier_;
  ZqDiagnosticsPhaseInfo info_;
  Function function_;
};
