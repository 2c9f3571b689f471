#pragma once

#include <cstdint>

class ZqKeyValueList;

// An RGBA colour of floats, nominally 0 to 1. Nothing is clamped: values outside that range are
// kept as given and pass through every conversion.
class ZqColor {
 public:
  // Opaque white.
  ZqColor();
  ZqColor(float red, float green, float blue, float alpha);
  // Reads 0xRRGGBBAA; each byte is scaled by 1/256, so 0xFF gives 0.99609375.
  explicit ZqColor(unsigned int rrggbbaa);
  // Reads the entries "r", "g", "b" and "a"; a missing key throws as ZqKeyValueList::Get does.
  explicit ZqColor(ZqKeyValueList list);

  // The entries "r", "g", "b", "a" as numbers.
  ZqKeyValueList AsList() const;

  float Red() const { return mRed; }
  float Green() const { return mGreen; }
  float Blue() const { return mBlue; }
  float Alpha() const { return mAlpha; }
  bool IsOpaque() const { return !(mAlpha < 1.0f); }

  // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (bytes R, G, B, A in memory): each
  // channel is the component times 255.5, truncated, low 8 bits kept. Never saturates.
  uint32_t GetRgba32() const;

  bool operator==(const ZqColor& other) const;

 private:
  float mRed;
  float mGreen;
  float mBlue;
  float mAlpha;
};
