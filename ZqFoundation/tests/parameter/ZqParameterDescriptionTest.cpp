/*
 * Checks the two forms of a parameter description and how AsList turns them into nested key-value
 * lists. One form carries a regex with an example and legacy regexes, the other a map from each
 * valid value to the descriptions that apply under it. Parts that are empty are left out of the
 * list, except for the values of a key.
 */
#include <zqf/parameter/ZqParameterDescription.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zq_parameter_description_test {

using Obj = ZqKeyValueList;
using Arr = ZqValueList;

TEST(ZqParameterDescriptionTest, ListsValidValuesInKeyOrderWithNestedDescriptions) {
  const auto channel = ZqParameterDescription::Create("Channel", "The radio channel", "[0-9]+", "6", {});
  // The empty example leaves out the "example" key, and the one legacy regex adds "legacyRegexes".
  // Channel shows the reverse.
  const auto password = ZqParameterDescription::Create("Password", "The key", "^.{8,}$", "", {"^.*$"});
  ZqParameterDescription::ValidValues values;
  values["wifi"] = {channel, password};
  // A key without nested descriptions is still listed, with an empty "values" array.
  values["ethernet"] = {};
  const auto mode = ZqParameterDescription::Create("Mode", "How the unit connects", values);

  EXPECT_EQ(mode->GetName(), "Mode");
  EXPECT_EQ(mode->GetSubParameterMap().size(), 2u);
  const Obj list = mode->AsList();
  const Obj expected{{"name", "Mode"},
                     {"userDescriptionText", "How the unit connects"},
                     {"validValues", Arr{Obj{{"key", "ethernet"}, {"values", Arr{}}},
                                         Obj{{"key", "wifi"},
                                             {"values", Arr{Obj{{"name", "Channel"},
                                                                {"userDescriptionText", "The radio channel"},
                                                                {"regex", "[0-9]+"},
                                                                {"example", "6"}},
                                                            Obj{{"name", "Password"},
                                                                {"userDescriptionText", "The key"},
                                                                {"regex", "^.{8,}$"},
                                                                {"legacyRegexes", Arr{"^.*$"}}}}}}}}};
  EXPECT_EQ(list, expected);
  // Order matters: ethernet sorts before wifi however the map was filled.
  EXPECT_EQ(list.Get("validValues").GetValueList()[0].GetKeyValueList().Get("key"), ZqValue("ethernet"));
}

TEST(ZqParameterDescriptionTest, PatternFormWithoutRegexHasOnlyNameAndText) {
  // An empty regex drops the whole pattern part: the example "A1" and the legacy regex "x" do not
  // appear either.
  const auto description = ZqParameterDescription::Create("Serial", "The array's serial number", "", "A1", {"x"});
  EXPECT_EQ(description->AsList(), (Obj{{"name", "Serial"}, {"userDescriptionText", "The array's serial number"}}));
  // Asking this form for its map throws instead of returning an empty map, so callers have to know
  // which form they hold.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { description->GetSubParameterMap(); }), "No valid values");
}

}  // namespace zq_parameter_description_test
