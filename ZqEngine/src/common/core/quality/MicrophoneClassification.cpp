/*
 * Converts microphone classifications to and from text, merges two of them into one, and counts
 * how often each occurs. The text table ties these together: its index is the numeric enum value,
 * and its size sets the valid range and the histogram's classes.
 */
#include <core/quality/MicrophoneClassification.h>

#include <array>
#include <stdexcept>

using enum MicrophoneClassification;

namespace {

// The order must match the enum's numeric values, because both conversions use the position as the
// value.
constexpr std::array<const char*, 10> kClassificationTexts = {
    "OK", "UNUSED", "HIGH", "EXTREME HIGH", "LOW", "EXTREME LOW", "DEAD", "NOISY", "EXTREME NOISY", "GHOST"};

}  // namespace

std::string GetClassificationStr(MicrophoneClassification classification) {
  const auto value = static_cast<int32_t>(classification);
  // Checked before indexing, so a value outside the table throws instead of reading past it.
  if (value < 0 || value >= static_cast<int32_t>(kClassificationTexts.size())) {
    throw std::runtime_error("std::string GetClassificationStr(MicrophoneClassification): Unknown enum value (" +
                             std::to_string(value) + ").");
  }
  return kClassificationTexts[static_cast<size_t>(value)];
}

MicrophoneClassification GetClassificationType(std::string text) {
  for (size_t i = 0; i < kClassificationTexts.size(); ++i) {
    // The match is exact, including case and the space in "EXTREME HIGH".
    if (text == kClassificationTexts[i]) return static_cast<MicrophoneClassification>(i);
  }
  throw std::runtime_error("MicrophoneClassification GetClassificationType(std::string): Unknown string value (" +
                           text + ").");
}

MicrophoneClassification ClassificationOr(MicrophoneClassification a, MicrophoneClassification b) {
  if (a == UNUSED) return UNUSED;
  // OK is neutral, so the other value stands.
  if (a == OK) return b;
  if (b == OK) return a;
  // The first entry that either side holds wins: LOW with NOISY gives NOISY, and DEAD with LOW
  // gives LOW.
  for (const MicrophoneClassification severe :
       {EXTREME_HIGH, EXTREME_NOISY, HIGH, NOISY, EXTREME_LOW, LOW, DEAD, GHOST}) {
    if (a == severe || b == severe) return severe;
  }
  return OK;
}

void MicrophoneQualityInfo::reset() {
  // The noisy history is saved across the assignment, which puts all other fields back to their
  // defaults.
  const bool noisyHistory = hasNoisyHistory;
  *this = MicrophoneQualityInfo();
  hasNoisyHistory = noisyHistory;
}

std::map<MicrophoneClassification, int64_t> GetClassificationHistogram(
    const std::vector<MicrophoneClassification>& classifications) {
  std::map<MicrophoneClassification, int64_t> histogram;
  // Filling in zeros first gives classes that do not occur an entry too.
  for (size_t i = 0; i < kClassificationTexts.size(); ++i) histogram[static_cast<MicrophoneClassification>(i)] = 0;
  for (const MicrophoneClassification classification : classifications) ++histogram[classification];
  return histogram;
}

std::map<MicrophoneClassification, int64_t> GetClassificationHistogram(
    const std::vector<MicrophoneQualityInfo>& infos) {
  std::vector<MicrophoneClassification> classifications;
  classifications.reserve(infos.size());
  // Counts the final classification of each microphone, then shares the overload above.
  for (const MicrophoneQualityInfo& info : infos) classifications.push_back(info.finalClassification);
  return GetClassificationHistogram(classifications);
}
