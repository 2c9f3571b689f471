#pragma once

#include <zqf/diagnostics/ZqDiagnosticsPhaseInfo.h>
#include <zqf/value/ZqKeyValueList.h>

#include <vector>

// The key-value form of diagnostics phase records, in which other subsystems hand them on.
// The saved user data is not part of it. Failures are std::runtime_error with the texts below;
// a missing key or a value of the wrong kind fails as ZqKeyValueList::Get and the ZqValue
// getters do.
class ZqDiagnosticsPhaseInfoSerializer {
 public:
  // "phaseName", "phaseStatus", "phaseResult", "measurements", "reports", "attachments" and,
  // when set, "phaseProgress". Throws "Unknown testPhaseStatus encountered when serializing
  // ZqDiagnosticsPhaseInfo", "Unknown testPhaseResult encountered when serializing
  // ZqDiagnosticsPhaseInfo", "Unknown MeasurementResult value encountered (<n>)",
  // "No value provided for criteria 'WithinRangeOf'", "Unknown criteria" or
  // "Unknown value type: cannot serialize".
  static ZqKeyValueList SerializeDiagnosticsPhase(const ZqDiagnosticsPhaseInfo& info);
  static ZqValueList SerializeDiagnosticsPhaseVector(const std::vector<ZqDiagnosticsPhaseInfo>& infos);

  // Throws "Unknown phase status encountered (<text>)", "Unknown phase result encountered
  // (<text>)", "Invalid status for semantic report (<text>)", "Unknown criteria (<text>)" or
  // "Unknown measurement result encountered (<text>)".
  static ZqDiagnosticsPhaseInfo DeserializeDiagnosticsPhase(const ZqKeyValueList& list);
};
