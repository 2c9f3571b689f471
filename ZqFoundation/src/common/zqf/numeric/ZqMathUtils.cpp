/*
 * Compares floating point numbers by the count of representable steps between them, and widens
 * 24-bit little-endian integers to 32 bits.
 */
#include <zqf/numeric/ZqMathUtils.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Without the sign bit, the bits of an IEEE number grow with its magnitude, so their difference
// counts steps: 1.0f is 0x3F800000 and the next float 0x3F800001, a distance of 1.
template <typename Float, typename Bits>
bool AlmostEqual(Float a, Float b, int maxUlps, const char* signature) {
  Bits ia = 0, ib = 0;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  constexpr Bits kSign = Bits{1} << (sizeof(Bits) * 8 - 1);
  // Magnitudes on opposite sides of zero cannot be subtracted this way; == still makes +0 and -0
  // equal.
  if ((ia & kSign) != (ib & kSign)) {
    return a == b;
  }
  if (maxUlps <= 0) {
    throw std::runtime_error(std::string(signature) + " maxUpls must be larger than 0");
  }
  const Bits ma = ia & ~kSign;
  const Bits mb = ib & ~kSign;
  const Bits distance = ma > mb ? ma - mb : mb - ma;
  return distance <= static_cast<Bits>(maxUlps);
}

}  // namespace

bool ZqMathUtils::FloatsAreAlmostEqual(float a, float b, int maxUlps) {
  return AlmostEqual<float, uint32_t>(a, b, maxUlps,
                                      "static bool ZqMathUtils::FloatsAreAlmostEqual(float, float, int)");
}

bool ZqMathUtils::DoublesAreAlmostEqual(double a, double b, int maxUlps) {
  return AlmostEqual<double, uint64_t>(a, b, maxUlps,
                                       "static bool ZqMathUtils::DoublesAreAlmostEqual(double, double, int)");
}

int32_t ZqMathUtils::ConvertThreeByteSignedIntegerToFourByteSignedInteger(uint8_t* bytes, size_t length) {
  if (length < 3) {
    throw std::runtime_error(
        "static int32_t ZqMathUtils::ConvertThreeByteSignedIntegerToFourByteSignedInteger(uint8_t *, size_t)"
        " length is to short");
  }
  // Bytes FE FF FF give 0x00FFFFFE, which becomes 0xFFFFFE00 after the left shift and -2 after the
  // arithmetic shift back.
  const uint32_t raw = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16);
  // Sign-extend bit 23.
  return static_cast<int32_t>(raw << 8) >> 8;
}
