/*
 * Converts a charge fraction to whole percent, clamped to 1 through 100; non-finite gives 1.
 */
#include <zqf/platform/ZqBatteryAccess.h>

#include <algorithm>
#include <cmath>

int BatteryStatus::Scale(BatteryChargePercent) const {
  const double percent = std::isfinite(charge) ? std::round(charge * 100) : 0;
  return static_cast<int>(std::clamp(percent, 1.0, 100.0));
}
