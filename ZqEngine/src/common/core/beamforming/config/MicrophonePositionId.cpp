/*
 * Turns a microphone position, moved into a chosen frame and rounded to an integer grid, into a
 * key that can be compared, sorted and written as text. A key comes either from an element plus a
 * transform or from text in the form ToString writes, so both routes must yield the same integers
 * for a lookup to match. MassCentredTransform supplies the frame for elements of an array group.
 */
#include <core/beamforming/config/MicrophonePositionId.h>

#include <core/array/ArrayGroup.h>

#include <cmath>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace BeamformingConfig {

namespace {

constexpr const char* kTextSignature =
    "BeamformingConfig::MicrophonePositionId::MicrophonePositionId(const std::string &)";

// Metres to units of 10 micrometres, rounded half away from zero (std::round on the float).
int Quantise(float metres) { return static_cast<int>(std::round(metres * 100000.0f)); }

}  // namespace

// 0.0425 m on an axis becomes 4250. Rounding absorbs small float differences, so positions that
// fall on the same step share one id.
MicrophonePositionId::MicrophonePositionId(const ArrayDescription::MicrophoneElement& element,
                                           ZqAffineTransform<float> transform) {
  const ZqPoint3<float> position = transform.Apply(element.position);
  mPosition = ZqPoint3<int>(Quantise(position.x), Quantise(position.y), Quantise(position.z));
}

MicrophonePositionId::MicrophonePositionId(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // Empty pieces are kept: "p__5_6" still counts as four parts and then fails in std::stoi,
    // which throws std::invalid_argument.
    const size_t end = text.find('_', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4) {
    throw std::runtime_error(std::string(kTextSignature) + "Invalid microphone position id: " + text);
  }
  if (parts[0] != "p") {
    throw std::runtime_error(std::string(kTextSignature) + "Invalid microphone position id (marker): " + text);
  }
  mPosition = ZqPoint3<int>(std::stoi(parts[1]), std::stoi(parts[2]), std::stoi(parts[3]));
}

std::string MicrophonePositionId::ToString() const {
  return "p_" + std::to_string(mPosition.x) + "_" + std::to_string(mPosition.y) + "_" + std::to_string(mPosition.z);
}

bool MicrophonePositionId::operator==(const MicrophonePositionId& other) const {
  return mPosition.x == other.mPosition.x && mPosition.y == other.mPosition.y && mPosition.z == other.mPosition.z;
}

// Orders by x, then y, then z over the same fields as operator==, so a std::map keyed by ids
// treats equal ids as one key.
bool MicrophonePositionId::operator<(const MicrophonePositionId& other) const {
  return std::tie(mPosition.x, mPosition.y, mPosition.z) <
         std::tie(other.mPosition.x, other.mPosition.y, other.mPosition.z);
}

ZqAffineTransform<float> MassCentredTransform(const ArrayGroup& group, size_t array,
                                              const ZqPoint3<float>& massCenter) {
  ZqAffineTransform<float> transform = group.GetArrayGroupElementWithIndex(array).GetTransform();
  transform.Translate(massCenter * -1.0f);
  return transform;
}

}  // namespace BeamformingConfig
