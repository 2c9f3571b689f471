/*
 * Turns a battery status into a key-value list and describes the same four keys as a JSON schema.
 * The state names on both sides come from BatteryStateToString, so the written values and the
 * allowed ones share one source. A key added or renamed in one function needs the same change in
 * the other.
 */
#include <zqf/handheld/ZqBatteryStatusSerialization.h>

#include <zqf/jsonschema/Builder.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Seconds truncated toward zero, held within 32 bits.
long long WholeSeconds(ZqTimeInterval interval) {
  // 59.9 s becomes 59 and -1.9 s becomes -1.
  const double seconds = std::trunc(static_cast<double>(interval.GetNanoSeconds()) * 1e-9);
  const double low = std::numeric_limits<int32_t>::min();
  const double high = std::numeric_limits<int32_t>::max();
  return static_cast<long long>(seconds < low ? low : seconds > high ? high : seconds);
}

}  // namespace

ZqKeyValueList SerializeBatteryStatus(const BatteryStatus& status) {
  ZqKeyValueList list;
  list.Add({"State", BatteryStateToString(status.state)});
  list.Add({"ChargePercent", static_cast<long long>(Scale(status.chargePercent))});
  // An absent time leaves its key out of the list; no zero or null stands in for it.
  if (status.timeToEmpty) list.Add({"TimeToEmptySeconds", WholeSeconds(*status.timeToEmpty)});
  if (status.timeToFull) list.Add({"TimeToFullSeconds", WholeSeconds(*status.timeToFull)});
  return list;
}

ZqKeyValueList GetBatteryStatusSchema() {
  using State = BatteryStatus::State;
  ZqValueList states;
  // Besides the four named states, the cast value -1 adds the name BatteryStateToString gives it.
  for (const State state :
       {State::Discharging, State::ConnectedToExternalPowerAndCharging, State::ConnectedToExternalPowerAndFullyCharged,
        State::ConnectedToExternalPowerAndDischarging, static_cast<State>(-1)}) {
    states.Add(ZqValue(BatteryStateToString(state)));
  }
  Json::Schema::InstanceWrapper<Json::Schema::Object> schema;
  schema.AddStringProperty("State", true).SetEnum(states);
  schema.AddIntegerProperty("ChargePercent", true).SetMinimum(-1).SetMaximum(100);
  schema.AddIntegerProperty("TimeToEmptySeconds", false).SetMinimum(0);
  schema.AddIntegerProperty("TimeToFullSeconds", false).SetMinimum(0);
  return schema.ToKeyValueList();
}
