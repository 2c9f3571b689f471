/*
 * Defines the shared metric constants, each pairing a display name with the unit its values are
 * given in, grouped into namespaces by subject.
 */
#include <core/store/metrics/ZqMetric.h>

namespace ZqMetric {

namespace Battery {
const Metric BatteryVoltage{"Battery voltage", "V"};
// Capitals differ between names, as in "Level" here and "voltage" above, so code that matches on
// the text needs the exact spelling.
const Metric BatteryLevel{"Battery Level", "%"};
const Metric BatteryCharging{"Battery charging", "bool"};
const Metric BatteryCurrent{"Battery current", "mA"};
const Metric BatteryTime{"Battery time", "min"};
}  // namespace Battery

namespace Environmental {
const Metric TemperatureInCelsius{"Temperature", "C"};
}  // namespace Environmental

namespace Performance {
const Metric Datarate{"Data rate", "bytes/second"};
const Metric UtilizationInPercent{"Utilization", "%"};
const Metric CpuFrequency{"Cpu frequency", "MHz"};
const Metric DataLoss{"Data loss", "packets/s"};
const Metric Flops{"FLOPS", "GFlop/s"};
}  // namespace Performance

namespace Ruvodezus {
const Metric SoundLevel{"Sound level", "dB"};
}  // namespace Ruvodezus

}  // namespace ZqMetric
