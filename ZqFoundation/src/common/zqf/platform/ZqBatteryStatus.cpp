/*
 * Rescales a raw battery charge to the span between its shutdown and maximum thresholds, and
 * prints a battery status as aligned text. The report shows both the raw and the scaled charge, so
 * it calls Scale and passes on its exception when the thresholds are not in order. Optional
 * readings add a line only when they hold a value.
 */
#include <zqf/platform/ZqBatteryStatus.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

std::string BatteryStateToString(BatteryStatus::State state) {
  switch (state) {
    case BatteryStatus::State::Discharging:
      return "Discharging";
    case BatteryStatus::State::ConnectedToExternalPowerAndCharging:
      return "ConnectedToExternalPowerAndCharging";
    case BatteryStatus::State::ConnectedToExternalPowerAndFullyCharged:
      return "ConnectedToExternalPowerAndFullyCharged";
    case BatteryStatus::State::ConnectedToExternalPowerAndDischarging:
      return "ConnectedToExternalPowerAndDischarging";
  }
  // Reached for a state that matches none of the cases above.
  return "NotSupported";
}

int32_t Scale(const BatteryChargePercent& percent) {
  // The 64-bit copies keep the subtractions below from overflowing when the inputs are 32-bit.
  const int64_t low = percent.shutdownThreshold;
  const int64_t high = percent.maxThreshold;
  const int64_t value = percent.chargeValue;
  // Equal thresholds are rejected too, as they would make the divisor below zero.
  if (high <= low) throw std::invalid_argument("Battery charge percent max value is less than max");
  if (value <= low) return 1;
  if (value >= high) return 100;
  // With thresholds 20 and 90, a charge of 37 gives 17 * 100 / 70, about 24.29, which returns 24.
  const float scaled = static_cast<float>(value - low) * 100.0f / static_cast<float>(high - low);
  // Halves away from zero: the largest float below one half keeps x.4999... from rounding up.
  return static_cast<int32_t>(scaled + std::copysign(0.49999997f, scaled));
}

namespace {

void Line(std::ostringstream& out, const char* label, const std::string& value) {
  char padded[40];
  // Pads the label to 32 columns so that the colons line up. The buffer holds 39 characters and
  // the terminator, and snprintf cuts off a longer label.
  std::snprintf(padded, sizeof padded, "%-32s", label);
  out << padded << ": " << value << "\n";
}

template <typename T>
std::string Text(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

std::string BatteryStatusToString(const BatteryStatus& status) {
  std::ostringstream out;
  out << "Device battery status:\n";
  out << "----------------------\n";
  Line(out, "  state", BatteryStateToString(status.state));
  Line(out, "  chargePercent [%]", Text(status.chargePercent.chargeValue));
  Line(out, "  Scaled chargePercent [%]", Text(Scale(status.chargePercent)));
  Line(out, "  Shutdown threshold [%]", Text(status.chargePercent.shutdownThreshold));
  Line(out, "  Max threshold [%]", Text(status.chargePercent.maxThreshold));
  if (status.chargeCurrentMilliAmpere)
    Line(out, "  chargeCurrentInMilliAmpere", Text(*status.chargeCurrentMilliAmpere));
  if (status.temperatureCelsius) Line(out, "  temperature [C]", Text(*status.temperatureCelsius));
  const auto minutes = [](ZqTimeInterval interval) {
    // One minute is 60000000000 nanoseconds, so 90 seconds prints as 1.5; the stream's default
    // precision keeps six significant digits.
    return Text(static_cast<double>(interval.GetNanoSeconds()) * (1.0 / 60000000000.0));
  };
  if (status.timeToEmpty) Line(out, "  timeToEmpty [min]", minutes(*status.timeToEmpty));
  if (status.timeToFull) Line(out, "  timeToFull [min]", minutes(*status.timeToFull));
  return out.str();
}
