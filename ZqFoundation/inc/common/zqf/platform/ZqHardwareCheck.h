#pragma once

// Facts about the processor that decide which processing the engine offers.
class ZqHardwareCheck {
 public:
  // True when the platform reports a 64-bit Arm processor (hardware name "aarch64" or "arm64");
  // false otherwise or when the platform cannot tell. Any thread.
  static bool IsAppleSilicon();
};
