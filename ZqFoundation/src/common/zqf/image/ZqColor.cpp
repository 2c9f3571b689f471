/*
 * Keeps a color as four float channels and converts it to and from packed 32-bit integers and
 * key-value lists. Channels are stored without clamping, and packing keeps only the low byte of
 * each scaled value.
 */
#include <zqf/image/ZqColor.h>
#include <zqf/value/ZqKeyValueList.h>

namespace {

constexpr float kByteScale = 0.00390625f;  // 1/256

uint32_t PackChannel(float component) {
  // Truncation toward zero, then the low byte; 1.5 gives 383 and so 127.
  const auto value = static_cast<int64_t>(static_cast<double>(component) * 255.5);
  return static_cast<uint32_t>(value) & 0xFFu;
}

}  // namespace

ZqColor::ZqColor() : ZqColor(1.0f, 1.0f, 1.0f, 1.0f) {}

ZqColor::ZqColor(float red, float green, float blue, float alpha)
    : mRed(red), mGreen(green), mBlue(blue), mAlpha(alpha) {}

// Red is the top byte here. Dividing by 256 puts 0xFF at 0.99609375, so no channel made this way
// reaches 1.0.
ZqColor::ZqColor(unsigned int rrggbbaa)
    : mRed(static_cast<float>((rrggbbaa >> 24) & 0xFFu) * kByteScale),
      mGreen(static_cast<float>((rrggbbaa >> 16) & 0xFFu) * kByteScale),
      mBlue(static_cast<float>((rrggbbaa >> 8) & 0xFFu) * kByteScale),
      mAlpha(static_cast<float>(rrggbbaa & 0xFFu) * kByteScale) {}

ZqColor::ZqColor(ZqKeyValueList list)
    : mRed(static_cast<float>(list.Get("r").ConvertToDouble())),
      mGreen(static_cast<float>(list.Get("g").ConvertToDouble())),
      mBlue(static_cast<float>(list.Get("b").ConvertToDouble())),
      mAlpha(static_cast<float>(list.Get("a").ConvertToDouble())) {}

ZqKeyValueList ZqColor::AsList() const {
  return ZqKeyValueList{{"r", double(mRed)}, {"g", double(mGreen)}, {"b", double(mBlue)}, {"a", double(mAlpha)}};
}

// Red goes to the lowest byte, the reverse of the order the integer constructor reads: (1, 0, 0,
// 0) gives 0x000000FF.
uint32_t ZqColor::GetRgba32() const {
  return PackChannel(mRed) | (PackChannel(mGreen) << 8) | (PackChannel(mBlue) << 16) | (PackChannel(mAlpha) << 24);
}

// Exact float comparison: a NaN channel makes a color unequal even to itself.
bool ZqColor::operator==(const ZqColor& other) const {
  return mRed == other.mRed && mGreen == other.mGreen && mBlue == other.mBlue && mAlpha == other.mAlpha;
}
