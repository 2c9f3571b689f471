#pragma once

#include <zqf/platform/ZqBatteryStatus.h>
#include <zqf/value/ZqKeyValueList.h>

// The battery status as the external API sends it: "State" (the state's text), "ChargePercent"
// (Scale of the reading), then "TimeToEmptySeconds" and "TimeToFullSeconds" where the reading has
// them, in whole seconds truncated toward zero. The current and the temperature are not sent.
// Throws what Scale throws.
ZqKeyValueList SerializeBatteryStatus(const BatteryStatus& status);

// The JSON schema of what SerializeBatteryStatus gives: an object with "State" (one of the five
// state texts) and "ChargePercent" (an integer from -1 to 100) required, and the two times
// (integers from 0) optional.
ZqKeyValueList GetBatteryStatusSchema();
