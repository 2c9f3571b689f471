/*
 * Picks the default monitor complexity from a platform capability and converts monitor stages to
 * and from text, both directions reading one table.
 */
#include <core/health/MicrophoneMonitorOptions.h>

#include <zqf/platform/ZqPlatform.h>

#include <array>
#include <stdexcept>

namespace {

// The position is the enum value: stage 1 gives "MONITOR" and "MONITOR" gives back 1, so
// reordering either the texts or the enumerators alone changes both conversions.
constexpr std::array<const char*, 4> kStageTexts = {"FULL QA", "MONITOR", "DISABLED", "AWAITING RESULT"};

}  // namespace

MicrophoneMonitorComplexity DefaultMicMonitorComplexityForPlatform() {
  return ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::MicrophoneMonitorComplexity)
             ? MicrophoneMonitorComplexity::Complex
             : MicrophoneMonitorComplexity::Simple;
}

std::string GetMicrophoneMonitorStageString(MicrophoneMonitorStage stage) {
  const auto value = static_cast<int32_t>(stage);
  if (value < 0 || value >= static_cast<int32_t>(kStageTexts.size())) {
    throw std::runtime_error(
        "std::string GetMicrophoneMonitorStageString(MicrophoneMonitorStage): Unknown enum value.");
  }
  return kStageTexts[static_cast<size_t>(value)];
}

MicrophoneMonitorStage GetMicrophoneMonitorStageFromString(std::string text) {
  for (size_t i = 0; i < kStageTexts.size(); ++i) {
    // The match is exact and case-sensitive, so "monitor" ends in the throw below.
    if (text == kStageTexts[i]) return static_cast<MicrophoneMonitorStage>(i);
  }
  throw std::runtime_error(
      "MicrophoneMonitorStage GetMicrophoneMonitorStageFromString(std::string): Unknown microphone monitor stage "
      "type (" +
      text + ")");
}
