/*
 * Checks how a battery status becomes a key-value list and whether that list fits the JSON schema
 * published for it. One shared table of readings feeds the tests: the first compares the
 * serialised text, the second reads the schema's fields and validates the readings with the
 * library's own validator, and the third repeats the validation with Python's jsonschema. A new
 * row in the table is therefore checked in all three places.
 */
#include <zqf/handheld/ZqBatteryStatusSerialization.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <string>
#include <vector>

namespace {

using State = BatteryStatus::State;

// The percentage is given as {value, minimum, maximum}, and the two times stay unset unless
// passed, which is how the table tells a missing time from one of zero.
BatteryStatus Reading(State state, BatteryChargePercent percent, std::optional<ZqTimeInterval> toEmpty = std::nullopt,
                      std::optional<ZqTimeInterval> toFull = std::nullopt) {
  BatteryStatus status;
  status.state = state;
  status.chargePercent = percent;
  status.timeToEmpty = toEmpty;
  status.timeToFull = toFull;
  status.chargeCurrentMilliAmpere = 420;  // never sent
  status.temperatureCelsius = 36.6;       // never sent
  return status;
}

// The interval is built from a count of nanoseconds, and the cast cuts off any smaller fraction.
ZqTimeInterval Seconds(double seconds) { return ZqTimeInterval(static_cast<long long>(seconds * 1e9)); }

// "key=value ..." with texts as they are and numbers as integers ("?" for one that is none).
std::string Described(const ZqKeyValueList& list) {
  std::string text;
  for (const auto& [key, value] : list) {
    if (!text.empty()) text += " ";
    text += key + "=";
    // The type is tested before the matching getter is used. A number counts as an integer if it
    // survives the way through GetInt, so 50.0 prints as 50 and 2.5 as "?".
    if (value.GetValueType() == ZqValue::ZqValueType::String) {
      text += value.GetString();
    } else if (value.GetValueType() == ZqValue::ZqValueType::Number && value.GetDouble() == double(value.GetInt())) {
      text += std::to_string(value.GetInt());
    } else {
      text += "?";
    }
  }
  return text;
}

// The last field holds the expected list in the form that Described produces, including the order
// of the keys.
struct Case {
  const char* what;
  BatteryStatus status;
  const char* sent;
};

const std::vector<Case>& Readings() {
  // The charge is scaled to its usable range: {50, 10, 90} is 40 / 80, so 50, and {12, 10, 90} is
  // 2.5, sent as 3. Results below 1 are sent as 1, those above 100 as 100. Times lose their
  // fraction, and a negative one becomes 0. A state outside the enumeration is sent as
  // NotSupported.
  static const std::vector<Case> cases = {
      {"at the shutdown threshold", Reading(State::Discharging, {10, 10, 90}), "State=Discharging ChargePercent=1"},
      {"below it", Reading(State::Discharging, {3, 10, 90}), "State=Discharging ChargePercent=1"},
      {"half way, emptying in 90.9 s", Reading(State::Discharging, {50, 10, 90}, Seconds(90.9)),
       "State=Discharging ChargePercent=50 TimeToEmptySeconds=90"},
      {"charging, full in 1 h",
       Reading(State::ConnectedToExternalPowerAndCharging, {12, 10, 90}, std::nullopt, Seconds(3600)),
       "State=ConnectedToExternalPowerAndCharging ChargePercent=3 TimeToFullSeconds=3600"},
      {"full", Reading(State::ConnectedToExternalPowerAndFullyCharged, {95, 10, 90}),
       "State=ConnectedToExternalPowerAndFullyCharged ChargePercent=100"},
      {"both times, one of -0.5 s",
       Reading(State::ConnectedToExternalPowerAndDischarging, {60, 0, 100}, Seconds(-0.5), Seconds(7)),
       "State=ConnectedToExternalPowerAndDischarging ChargePercent=60 TimeToEmptySeconds=0 TimeToFullSeconds=7"},
      {"an unknown state", Reading(static_cast<State>(7), {0, 0, 100}), "State=NotSupported ChargePercent=1"},
  };
  return cases;
}

TEST(ZqBatteryStatusSerialization, SendsTheStateTheScaledPercentAndTheTimesThatAreKnown) {
  for (const Case& c : Readings()) {
    EXPECT_EQ(Described(SerializeBatteryStatus(c.status)), c.sent) << c.what;
  }
  // A minimum of 60 above a maximum of 40 leaves no range to scale to and is refused with an
  // exception, whose type and text are both compared.
  EXPECT_EQ(ZqThrownText([] {
              SerializeBatteryStatus(Reading(State::Discharging, {50, 60, 40}));
            }),
            "invalid_argument: Battery charge percent max value is less than max");
}

TEST(ZqBatteryStatusSerialization, DescribesTheStatusAsAnObjectSchema) {
  const ZqKeyValueList schema = GetBatteryStatusSchema();
  EXPECT_EQ(schema.Get("type").GetString(), "object");
  // The two times are left out of the required keys because a status without them is serialised
  // without them.
  EXPECT_EQ(schema.Get("required").ToJson(false), R"(["ChargePercent","State"])");
  const ZqKeyValueList& properties = schema.Get("properties").GetKeyValueList();
  EXPECT_EQ(properties.Size(), 4u);
  const ZqKeyValueList& state = properties.Get("State").GetKeyValueList();
  EXPECT_EQ(state.Get("type").GetString(), "string");
  EXPECT_EQ(state.Get("enum").ToJson(false),
            R"(["Discharging","ConnectedToExternalPowerAndCharging","ConnectedToExternalPowerAndFullyCharged",)"
            R"("ConnectedToExternalPowerAndDischarging","NotSupported"])");
  const ZqKeyValueList& percent = properties.Get("ChargePercent").GetKeyValueList();
  EXPECT_EQ(percent.Get("type").GetString(), "integer");
  // The schema's lower bound is wider than what the table produces, where the smallest percentage
  // sent is 1.
  EXPECT_EQ(percent.Get("minimum").GetInt(), -1);
  EXPECT_EQ(percent.Get("maximum").GetInt(), 100);
  for (const char* time : {"TimeToEmptySeconds", "TimeToFullSeconds"}) {
    // The bound of 0 is why the reading with -0.5 s has to be sent as 0: a negative number would
    // break the schema.
    EXPECT_EQ(Described(properties.Get(time).GetKeyValueList()), "minimum=0 type=integer") << time;
  }
  for (const Case& c : Readings()) {
    EXPECT_TRUE(Json::Schema::Validate(SerializeBatteryStatus(c.status), GetBatteryStatusSchema()).Passed()) << c.what;
  }
}

// python3-jsonschema takes the schema as a schema and every serialised reading as valid, and
// refuses what breaks it.
TEST(ZqBatteryStatusSerialization, PythonsJsonschemaChecksTheSchemaAndTheReadings) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "schema.json", ZqValue(GetBatteryStatusSchema()).ToJson(true));
  std::string readings = "[";
  // Each reading is followed by a comma, even the last, because the invalid entries appended next
  // complete the array.
  for (const Case& c : Readings()) readings += ZqValue(SerializeBatteryStatus(c.status)).ToJson(false) + ",";
  // Each entry breaks one rule: a state that is not in the enumeration, a percentage above 100, a
  // missing state and a negative time.
  readings += R"({"State":"Charging","ChargePercent":50},{"State":"Discharging","ChargePercent":101},)"
              R"({"ChargePercent":5},{"State":"Discharging","ChargePercent":5,"TimeToFullSeconds":-1}])";
  ZqTestTempFolder::WriteFile(folder / "readings.json", readings);
  // The script prints one word per reading in input order. check_schema raises an exception for a
  // malformed schema, which ends the script with a nonzero exit code.
  ZqTestTempFolder::WriteFile(folder / "check.py",
                              "import json, sys, jsonschema\n"
                              "schema = json.load(open(sys.argv[1]))\n"
                              "jsonschema.Draft7Validator.check_schema(schema)\n"
                              "validator = jsonschema.Draft7Validator(schema)\n"
                              "for reading in json.load(open(sys.argv[2])):\n"
                              "    print('valid' if validator.is_valid(reading) else 'invalid')\n");
  const auto result = zqtest::Run("/usr/bin/python3 " + zqtest::Quoted((folder / "check.py").string()) + " " +
                                  zqtest::Quoted((folder / "schema.json").string()) + " " +
                                  zqtest::Quoted((folder / "readings.json").string()));
  // The exit code is checked first, so a failure in Python is reported with its output rather than
  // as a mismatch of the verdicts.
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::string expected;
  // The count follows the table, so new readings need no change here, whereas another invalid
  // entry above needs one more line below.
  for (size_t i = 0; i < Readings().size(); ++i) expected += "valid\n";
  expected += "invalid\ninvalid\ninvalid\ninvalid\n";
  EXPECT_EQ(result.output, expected);
}

}  // namespace
