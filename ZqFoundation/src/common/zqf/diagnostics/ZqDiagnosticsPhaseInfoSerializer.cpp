#include <zqf/diagnostics/ZqDiagnosticsPhaseInfoSerializer.h>

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

using Info = ZqDiagnosticsPhaseInfo;

// Text tables indexed by the enumerations' values.
constexpr std::array<std::string_view, 3> kStatusTexts{"Pending", "Running", "Finished"};
constexpr std::array<std::string_view, 7> kResultTexts{
    "Pending", "Passed", "Failed", "Skipped", "HumanFeedbackRequired", "ManualActionRequired", "WillReboot"};
constexpr std::array<std::string_view, 3> kMeasurementTexts{"Passed", "Failed", "Warning"};
constexpr std::array<std::string_view, 5> kCriteriaTexts{"equal", "greater", "lesser", "within", "none"};

template <std::size_t N, typename Enum>
const std::string_view* TextOf(const std::array<std::string_view, N>& texts, Enum value) {
  const auto index = static_cast<int32_t>(value);
  return index >= 0 && static_cast<std::size_t>(index) < N ? &texts[index] : nullptr;
}

template <typename Enum, std::size_t N>
bool EnumOf(const std::array<std::string_view, N>& texts, const std::string& text, Enum& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

ZqValueList SerializeValues(const std::vector<SemanticValue>& values) {
  ZqValueList list;
  for (const SemanticValue& value : values) {
    ZqKeyValueList entry;
    entry.Add({"name", value.name});
    entry.Add({"unit", value.unit});
    if (const double* number = std::get_if<double>(&value.value)) {
      entry.Add({"value", *number});
    } else if (const std::string* text = std::get_if<std::string>(&value.value)) {
      entry.Add({"value", *text});
    } else {
      throw std::runtime_error("Unknown value type: cannot serialize");
    }
    list.push_back(std::move(entry));
  }
  return list;
}

ZqKeyValueList SerializeReport(const SemanticReport& report) {
  ZqKeyValueList condition;
  const std::string_view* criteria = TextOf(kCriteriaTexts, report.criteria);
  if (criteria == nullptr) throw std::runtime_error("Unknown criteria");
  condition.Add({"criteria", std::string(*criteria)});
  if (report.parameter) {
    condition.Add({"parameter", SerializeValues(*report.parameter)});
  } else if (report.criteria == Criteria::WithinRangeOf) {
    throw std::runtime_error("No value provided for criteria 'WithinRangeOf'");
  }
  return ZqKeyValueList()
      .Add({"name", report.name})
      .Add({"status", report.passed ? "Passed" : "Failed"})
      .Add({"measured", SerializeValues(report.measured)})
      .Add(
          {"expected",
           ZqKeyValueList().Add({"value", SerializeValues(report.expected)}).Add({"condition", std::move(condition)})});
}

std::vector<SemanticValue> DeserializeValues(const ZqValueList& list) {
  std::vector<SemanticValue> values;
  for (const ZqValue& item : list) {
    const ZqKeyValueList& entry = item.GetKeyValueList();
    SemanticValue value{entry.Get("name").GetString(), entry.Get("unit").GetString(), 0.0};
    const ZqValue& held = entry.Get("value");
    if (held.GetValueType() == ZqValue::ZqValueType::Number) {
      value.value = held.GetDouble();
    } else {
      value.value = held.GetString();
    }
    values.push_back(std::move(value));
  }
  return values;
}

SemanticReport DeserializeReport(const ZqKeyValueList& list) {
  SemanticReport report;
  const std::string& status = list.Get("status").GetString();
  if (status != "Passed" && status != "Failed") {
    throw std::runtime_error("Invalid status for semantic report (" + status + ")");
  }
  report.passed = status == "Passed";
  const ZqKeyValueList& expected = list.Get("expected").GetKeyValueList();
  report.name = list.Get("name").GetString();
  report.expected = DeserializeValues(expected.Get("value").GetValueList());
  report.measured = DeserializeValues(list.Get("measured").GetValueList());
  const ZqKeyValueList& condition = expected.Get("condition").GetKeyValueList();
  const std::string& criteria = condition.Get("criteria").GetString();
  if (!EnumOf(kCriteriaTexts, criteria, report.criteria)) {
    throw std::runtime_error("Unknown criteria (" + criteria + ")");
  }
  if (report.criteria == Criteria::WithinRangeOf) {
    report.parameter = DeserializeValues(condition.Get("parameter").GetValueList());
  }
  return report;
}

}  // namespace

ZqKeyValueList ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhase(const ZqDiagnosticsPhaseInfo& info) {
  const std::string_view* status = TextOf(kStatusTexts, info.GetState());
  if (status == nullptr) {
    throw std::runtime_error("Unknown testPhaseStatus encountered when serializing ZqDiagnosticsPhaseInfo");
  }
  const std::string_view* result = TextOf(kResultTexts, info.GetResult());
  if (result == nullptr) {
    throw std::runtime_error("Unknown testPhaseResult encountered when serializing ZqDiagnosticsPhaseInfo");
  }
  ZqValueList measurements;
  for (const Info::TestMeasurement& measurement : info) {
    const std::string_view* verdict = TextOf(kMeasurementTexts, measurement.result);
    if (verdict == nullptr) {
      throw std::runtime_error("Unknown MeasurementResult value encountered (" +
                               std::to_string(static_cast<int32_t>(measurement.result)) + ")");
    }
    measurements.push_back(ZqKeyValueList()
                               .Add({"measurementName", measurement.name})
                               .Add({"measurementMeasurement", measurement.measurement})
                               .Add({"measurementValidator", measurement.validator})
                               .Add({"measurementResult", std::string(*verdict)}));
  }
  ZqValueList reports;
  for (const SemanticReport& report : info.GetSemanticReport()) reports.push_back(SerializeReport(report));
  ZqValueList attachments;
  for (const ZqPlatformTest::TestAttachment& attachment : info.GetAttachments()) {
    attachments.push_back(ZqKeyValueList()
                              .Add({"filename", attachment.filename})
                              .Add({"key", attachment.key})
                              .Add({"value", attachment.value}));
  }
  ZqKeyValueList list;
  list.Add({"phaseName", info.GetName()});
  list.Add({"phaseStatus", std::string(*status)});
  list.Add({"phaseResult", std::string(*result)});
  list.Add({"measurements", std::move(measurements)});
  list.Add({"reports", std::move(reports)});
  list.Add({"attachments", std::move(attachments)});
  if (const auto progress = info.GetProgress()) list.Add({"phaseProgress", *progress});
  return list;
}

ZqValueList ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhaseVector(
    const std::vector<ZqDiagnosticsPhaseInfo>& infos) {
  ZqValueList list;
  for (const ZqDiagnosticsPhaseInfo& info : infos) list.push_back(SerializeDiagnosticsPhase(info));
  return list;
}

ZqDiagnosticsPhaseInfo ZqDiagnosticsPhaseInfoSerializer::DeserializeDiagnosticsPhase(const ZqKeyValueList& list) {
  const std::string& name = list.Get("phaseName").GetString();
  const std::string& statusText = list.Get("phaseStatus").GetString();
  const std::string& resultText = list.Get("phaseResult").GetString();
  Info::PhaseStatus status{};
  if (!EnumOf(kStatusTexts, statusText, status)) {
    throw std::runtime_error("Unknown phase status encountered (" + statusText + ")");
  }
  Info::PhaseResult result{};
  if (!EnumOf(kResultTexts, resultText, result)) {
    throw std::runtime_error("Unknown phase result encountered (" + resultText + ")");
  }
  ZqDiagnosticsPhaseInfo info(name, status, result);
  if (list.HasKey("phaseProgress")) info.SetProgress(static_cast<float>(list.Get("phaseProgress").GetDouble()));

  std::vector<SemanticReport> reports;
  for (const ZqValue& report : list.Get("reports").GetValueList()) {
    reports.push_back(DeserializeReport(report.GetKeyValueList()));
  }
  info.SetSemanticReport(reports);

  std::vector<ZqPlatformTest::TestAttachment> attachments;
  for (const ZqValue& item : list.Get("attachments").GetValueList()) {
    const ZqKeyValueList& entry = item.GetKeyValueList();
    attachments.push_back(
        {entry.Get("filename").GetString(), entry.Get("key").GetString(), entry.Get("value").GetString()});
  }
  info.SetAttachments(attachments);

  for (const ZqValue& item : list.Get("measurements").GetValueList()) {
    const ZqKeyValueList& entry = item.GetKeyValueList();
    const std::string& verdictText = entry.Get("measurementResult").GetString();
    Info::TestMeasurement measurement{entry.Get("measurementName").GetString(),
                                      entry.Get("measurementMeasurement").GetString(),
                                      entry.Get("measurementValidator").GetString(), MeasurementResult::Passed};
    if (!EnumOf(kMeasurementTexts, verdictText, measurement.result)) {
      throw std::runtime_error("Unknown measurement result encountered (" + verdictText + ")");
    }
    info.AddMeasurement(measurement);
  }
  return info;
}
