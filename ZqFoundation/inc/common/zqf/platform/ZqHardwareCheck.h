#pragma once

// Facts about the host's hardware.
class ZqHardwareCheck {
 public:
  // True only on Apple silicon, and false wherever that cannot be told: on Linux always false,
  // whatever the processor. Any thread.
  static bool IsAppleSilicon();
};
