/*
 * Decides whether a microphone array passes, given the quality result of each of its microphones.
 * MicrophonePassCriteria picks one rule set from the prefix of the array's serial number when it
 * is constructed and forwards its calls to it. The rule sets differ in what they weigh: plain
 * fault counts, the state of the two ends of a line, or the ring in which a fault lies. Rules that
 * look at positions match results to elements by index, so both lists must have the same order.
 */
#include <core/quality/MicrophonePassCriteria.h>

#include <zqf/array/description/ZqMicrophoneArray.h>

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

using enum MicrophoneClassification;

namespace {

constexpr int kLegacyDeadLimit = 2;
constexpr int kLegacyFaultLimit = 3;
constexpr int kMorvaneFaultLimit = 4;
constexpr int kSmallArrayFaultLimit = 1;
constexpr double kFendralOuterRingWeight = 0.4;
constexpr double kFendralMiddleRingWeight = 0.3;
constexpr double kFendralOtherWeight = 0.2;
// Ring weights are multiples of 0.1, so this limit lies midway between the sums 0.9 and 1.0, and
// rounding in the additions cannot change the outcome.
constexpr double kFendralFailingSum = 0.95;

// Both ends of a range are included. Numbers below 10 get a leading zero, so board 1 with number 7
// gives "FRONTEND::U1_MP07". The result has to equal the element names exactly, as FendralCriteria
// looks them up as text.
std::unordered_set<std::string> ElementNames(std::initializer_list<std::pair<int, std::pair<int, int>>> ranges) {
  std::unordered_set<std::string> names;
  for (const auto& [board, range] : ranges) {
    for (int number = range.first; number <= range.second; ++number) {
      names.insert("FRONTEND::U" + std::to_string(board) + "_MP" + (number < 10 ? "0" : "") + std::to_string(number));
    }
  }
  return names;
}

const std::unordered_set<std::string> kOuterRing = ElementNames({{1, {60, 80}}, {2, {60, 80}}});
const std::unordered_set<std::string> kMiddleRing = ElementNames({{1, {31, 59}}, {2, {30, 59}}});

// DEAD, EXTREME NOISY, EXTREME HIGH, EXTREME LOW, NOISY, HIGH or LOW.
bool IsFaulty(const MicrophoneQualityInfo& info) { return !info.Is(OK) && !info.Is(UNUSED) && !info.Is(GHOST); }

// Ghosts need this separate test because IsFaulty leaves them out of the fault count.
bool AnyGhost(const std::vector<MicrophoneQualityInfo>& infos) {
  for (const MicrophoneQualityInfo& info : infos) {
    if (info.Is(GHOST)) return true;
  }
  return false;
}

int FaultyCount(const std::vector<MicrophoneQualityInfo>& infos) {
  int count = 0;
  for (const MicrophoneQualityInfo& info : infos) count += IsFaulty(info) ? 1 : 0;
  return count;
}

// HIGH, LOW and NOISY are not included: at an end of the array they only add to the general fault
// count.
bool IsBrokenEnd(const MicrophoneQualityInfo& info) {
  return info.Is(EXTREME_LOW) || info.Is(DEAD) || info.Is(EXTREME_NOISY) || info.Is(EXTREME_HIGH);
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string LegacyNetworkProductsCriteria::Title() const {
  return "LegacyNetworkProductsCriteria: For network arrays gen1 and gen2";
}

std::string LegacyNetworkProductsCriteria::Description() const {
  return "Fails if (Extreme Noisy > 0) or (Extreme High > 0) or (Dead > " + std::to_string(kLegacyDeadLimit) +
         ") or (Ghost > 0) or (Extreme Low+Noisy+High+Low > " + std::to_string(kLegacyFaultLimit) + ")";
}

// Dead microphones and milder faults have separate tallies, so two dead and three noisy ones still
// pass together. An empty list passes.
bool LegacyNetworkProductsCriteria::Apply(const std::vector<MicrophoneQualityInfo>& infos) const {
  int dead = 0;
  int faults = 0;
  for (const MicrophoneQualityInfo& info : infos) {
    if (info.Is(EXTREME_NOISY) || info.Is(EXTREME_HIGH) || info.Is(GHOST)) return false;
    if (info.Is(DEAD)) {
      // Tested before counting, so two dead microphones pass and the third fails.
      if (dead == kLegacyDeadLimit) return false;
      ++dead;
    } else if (info.Is(EXTREME_LOW) || info.Is(NOISY) || info.Is(HIGH) || info.Is(LOW)) {
      if (faults == kLegacyFaultLimit) return false;
      ++faults;
    }
  }
  return true;
}

std::string MorvaneProductsCriteria::Title() const {
  return "MorvaneProductsCriteria: For normal x/y spaced Morvane arrays";
}

std::string MorvaneProductsCriteria::Description() const {
  return "Fails if (Ghost > 0) or (Masked+Extreme Low+Noisy+High+Low > " + std::to_string(kMorvaneFaultLimit) + ")";
}

bool MorvaneProductsCriteria::Apply(const std::vector<MicrophoneQualityInfo>& infos) const {
  // Four faulty microphones pass, a fifth fails, and a single ghost fails whatever the count.
  return !AnyGhost(infos) && FaultyCount(infos) <= kMorvaneFaultLimit;
}

// Finds the indices of the elements with the smallest and largest x, which Apply treats as the two
// ends of the line.
SmallArraysCriteria::SmallArraysCriteria(const ArrayDescription& description) {
  const ArrayDescription::ArrayOutline outline = description.GetArrayOutline();
  // The ends are sought along x alone, which suits only an array at least as wide as it is high.
  if (outline.enclosingRectangle.size.width < outline.enclosingRectangle.size.height) {
    throw std::runtime_error("Unexpected array geometry: width < height");
  }
  const ArrayDescription::MicrophoneElementVector& elements = description.GetMicrophoneElements();
  if (elements.empty()) return;
  float minimum = elements.front().position.x;
  float maximum = minimum;
  for (size_t i = 0; i < elements.size(); ++i) {
    const float x = elements[i].position.x;
    // Strict comparisons keep the first of several elements at the same x. For x values 0, -2, 3
    // the leftmost index becomes 1 and the rightmost 2. If the first element is itself an end,
    // that index keeps its initial value.
    if (x < minimum) {
      minimum = x;
      mLeftmostElement = i;
    } else if (x > maximum) {
      maximum = x;
      mRightmostElement = i;
    }
  }
}

std::string SmallArraysCriteria::Title() const {
  return std::string("SmallArraysCriteria: ") + MicrophonePassCriteriaModelCodes::kSmallestSmallLineArray;
}

std::string SmallArraysCriteria::Description() const {
  return "Fails if (Ghost > 0) or (Masked+Extreme Low+Noisy+High+Low > " + std::to_string(kSmallArrayFaultLimit) +
         ") or (Masked+Extreme Low on array extremity/edge of array > 0)";
}

bool SmallArraysCriteria::Apply(const std::vector<MicrophoneQualityInfo>& infos) const {
  // A shorter list than the array's elements has no entry for a missing end: it cannot pass.
  if (mLeftmostElement >= infos.size() || mRightmostElement >= infos.size()) return false;
  // One dead microphone in the middle is within the limit, but at either end it fails the array on
  // its own.
  if (IsBrokenEnd(infos[mLeftmostElement]) || IsBrokenEnd(infos[mRightmostElement])) return false;
  return !AnyGhost(infos) && FaultyCount(infos) <= kSmallArrayFaultLimit;
}

FendralCriteria::FendralCriteria(const ArrayDescription& description)
    : mMicrophoneElements(description.GetMicrophoneElements()) {}

std::string FendralCriteria::Title() const { return "FendralCriteria"; }

std::string FendralCriteria::Description() const { return "Ring-weighted system with bias towards the outer rings"; }

bool FendralCriteria::Apply(const std::vector<MicrophoneQualityInfo>& infos) const {
  // Each result is paired with the element at the same index to find its ring, so a different
  // length is an error and not a failed test.
  if (infos.size() != mMicrophoneElements.size()) {
    throw std::runtime_error("Unexpected number of microphone elements: " + std::to_string(infos.size()) +
                             ", expected " + std::to_string(mMicrophoneElements.size()));
  }
  double sum = 0.0;
  for (size_t i = 0; i < infos.size(); ++i) {
    // All other classes add weight, ghosts included; a ghost does not fail the array by itself
    // here.
    if (infos[i].Is(OK) || infos[i].Is(UNUSED)) continue;
    const std::string& name = mMicrophoneElements[i].name.GetText();
    // Two outer faults give 0.8 and pass, three give 1.2 and fail. Elsewhere it takes four
    // middle-ring faults (1.2) or five others (1.0) to fail.
    sum += kOuterRing.contains(name)    ? kFendralOuterRingWeight
           : kMiddleRing.contains(name) ? kFendralMiddleRingWeight
                                        : kFendralOtherWeight;
  }
  return sum < kFendralFailingSum;
}

std::string PerfectCriteria::Title() const { return "PerfectCriteria: Unknown array"; }

std::string PerfectCriteria::Description() const { return "All mics must be classified as OK"; }

bool PerfectCriteria::Apply(const std::vector<MicrophoneQualityInfo>& infos) const {
  for (const MicrophoneQualityInfo& info : infos) {
    // Stricter than the other rule sets: UNUSED fails as well. An empty list passes.
    if (!info.Is(OK)) return false;
  }
  return true;
}

MicrophonePassCriteria::MicrophonePassCriteria(const ZqMicrophoneArray& array) {
  std::string serial = array.GetArrayInformation().serialNumber;
  // Prefixes are compared in upper case, so a serial starting with "qra" finds the "QRA" row. Just
  // the ASCII letters a to z change.
  for (char& c : serial) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  namespace Codes = MicrophonePassCriteriaModelCodes;
  enum class Kind { Legacy, Morvane, Small, Fendral, Perfect };
  // The first matching row wins, so a longer prefix must stand before a shorter one that also
  // matches it.
  const std::vector<std::pair<std::string, Kind>> table = {
      {"QRY", Kind::Legacy},
      {"QRL810", Kind::Legacy},
      {"QRA", Kind::Legacy},
      {Codes::kFirstFurtherMorvaneUsbArray, Kind::Morvane},
      {Codes::kSecondFurtherMorvaneUsbArray, Kind::Morvane},
      {"QRD-910", Kind::Morvane},
      {Codes::kLargerSmallLineArray, Kind::Morvane},
      {Codes::kSecondLargerSmallLineArray, Kind::Morvane},
      {Codes::kThirdFurtherMorvaneArray, Kind::Morvane},
      {Codes::kSmallestSmallLineArray, Kind::Small},
      {"FNU-7", Kind::Fendral},
  };
  // A serial that matches no row gets the strictest rules.
  Kind kind = Kind::Perfect;
  for (const auto& [prefix, rowKind] : table) {
    if (StartsWith(serial, prefix)) {
      kind = rowKind;
      break;
    }
  }
  switch (kind) {
    case Kind::Legacy:
      mCriteria = std::make_unique<LegacyNetworkProductsCriteria>();
      break;
    case Kind::Morvane:
      mCriteria = std::make_unique<MorvaneProductsCriteria>();
      break;
    case Kind::Small:
      // The constructor for small arrays throws on an array higher than wide, and that exception
      // leaves this constructor too.
      mCriteria = std::make_unique<SmallArraysCriteria>(array.GetArrayDescription());
      break;
    case Kind::Fendral:
      mCriteria = std::make_unique<FendralCriteria>(array.GetArrayDescription());
      break;
    case Kind::Perfect:
      mCriteria = std::make_unique<PerfectCriteria>();
      break;
  }
}

MicrophonePassCriteria::~MicrophonePassCriteria() = default;

// Every kind in the switch above creates a criteria object, so these forwarding calls need no null
// check.
std::string MicrophonePassCriteria::Title() const { return mCriteria->Title(); }
std::string MicrophonePassCriteria::Description() const { return mCriteria->Description(); }
int32_t MicrophonePassCriteria::Version() const { return mCriteria->Version(); }
bool MicrophonePassCriteria::Apply(const std::vector<MicrophoneQualityInfo>& infos) const {
  return mCriteria->Apply(infos);
}
