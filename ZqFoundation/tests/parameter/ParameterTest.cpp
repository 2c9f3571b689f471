/*
 * Drives the parameter kinds through their text setters, typed setters and steps, then checks the
 * stored value, the text forms, the JSON form and the number of value-changed emissions. The
 * fixture supplies one Configurator on which the test parameters are built. A test connects an
 * EmissionCounter after building the parameter, so construction itself is not counted. Take reads
 * the count and clears it, which ties each expectation to the calls made since the previous Take.
 */
#include <zqf/parameter/Configurator.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace parameter_test {

using namespace legacy;

namespace {

using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// Counts the emissions of a parameter's value-changed signal.
class EmissionCounter {
 public:
  // The slot captures this, so the counter has to stay at one address while it is connected. Tests
  // declare it after the parameter, which destroys it first.
  explicit EmissionCounter(Parameter& parameter)
      : connection_(ZqScopedConnection::Create(
            parameter.GetValueChangedSignal().connect([this](const Parameter&) { ++count_; }))) {}
  // Reading also resets to 0, so a later check does not have to add up earlier emissions.
  int Take() { return std::exchange(count_, 0); }

 private:
  int count_ = 0;
  // Declared after count_, so the number is initialised before the slot can run and the connection
  // is destroyed before the number.
  ZqScopedConnection connection_;
};

class ParameterTest : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of a test body, so the parameters are destroyed before
  // their owner.
  Configurator owner_{"com.brellix.Test", "Test", false};
};

}  // namespace

TEST_F(ParameterTest, BooleanAcceptsSixWordsAndRefusesOthers) {
  BooleanParameter flag(owner_, "Enabled", true, "Switches it on");
  EmissionCounter emitted(flag);
  // A refused word throws before anything is stored: the flag keeps its initial true, nothing is
  // emitted, and the message ends with the offending text.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { flag.SetStringValue("yes"); }),
            "BooleanParameter::SetStringValue invalid string argument: yes");
  EXPECT_TRUE(flag.GetBooleanValue());
  EXPECT_EQ(emitted.Take(), 0);
  // The whole text has to match; a trailing space is not trimmed away.
  EXPECT_THROW(flag.SetStringValue("false "), std::invalid_argument);

  // The values alternate, starting with false against the initial true. Each word therefore really
  // changes the flag, and a setter that did nothing would fail on the first row.
  const std::pair<const char*, bool> words[] = {{"FALSE", false}, {"True", true},   {"false", false},
                                                {"TRUE", true},   {"False", false}, {"true", true}};
  for (const auto& [word, value] : words) {
    flag.SetStringValue(word);
    EXPECT_EQ(flag.GetBooleanValue(), value) << word;
    // The spelling that was set is not kept; reading back gives the lower case word.
    EXPECT_EQ(flag.GetStringValue(), value ? "true" : "false");
    EXPECT_EQ(emitted.Take(), 1) << word;
  }
  // The JSON form carries a real boolean, not the text "true". The last word of the table left the
  // flag at true.
  EXPECT_EQ(flag.GetJsonRepresentation().Get("value"), ZqValue(true));
}

TEST_F(ParameterTest, BoundedDoubleReadsTextWithoutLimiting) {
  BoundedDoubleParameter gain(owner_, "Gain", 10, 0, 100, 1, "dB", "Input gain");
  EmissionCounter emitted(gain);
  // The longest leading number counts and the rest is dropped: "  -2.5xyz" gives -2.5, while "abc"
  // and "" give 0 instead of an exception. 500 and 1000 lie above the upper bound 100 and -2.5
  // below 0, yet they are stored as they are.
  const std::pair<const char*, double> cases[] = {
      {"500", 500}, {"1e3", 1000}, {"abc", 0}, {"  -2.5xyz", -2.5}, {"", 0}};
  for (const auto& [text, value] : cases) {
    gain.SetStringValue(text);
    EXPECT_EQ(gain.GetDoubleValue(), value) << text;
    EXPECT_EQ(emitted.Take(), 1) << text;
  }
  gain.SetDoubleValue(1.0 / 3);
  // The text form keeps the precision of the double and ignores the one decimal place given to the
  // constructor, which concerns formatted text.
  EXPECT_EQ(gain.GetStringValue(), "0.3333333333333333");
  EXPECT_EQ(emitted.Take(), 1);
  // The scale is a display property and not the value, so listeners hear nothing.
  gain.SetIsLogarithmic(true);
  EXPECT_EQ(emitted.Take(), 0);
}

TEST_F(ParameterTest, BoundedDoubleStepsByItsNaturalIncrement) {
  // Two decimals make a step of 0.01. 99.995 + 0.01 would be 100.005 and is limited to 100, unlike
  // a value set as text.
  BoundedDoubleParameter level(owner_, "Level", 99.995, 0, 100, 2, "", "");
  EmissionCounter emitted(level);
  level.IncrementValue();
  EXPECT_EQ(level.GetDoubleValue(), 100);
  level.IncrementValue();
  EXPECT_EQ(level.GetDoubleValue(), 100);
  // The second step changes nothing, as the value is already at the bound, but it still emits.
  EXPECT_EQ(emitted.Take(), 2);

  // With -1 decimals the step comes from the range: 180 - (-180) = 360 gives 10. So 175 goes to
  // 180 instead of 185, and back down to 170.
  BoundedDoubleParameter angle(owner_, "Angle", 175, -180, 180, -1, "", "");
  angle.IncrementValue();
  EXPECT_EQ(angle.GetDoubleValue(), 180);
  angle.DecrementValue();
  EXPECT_EQ(angle.GetDoubleValue(), 170);

  // A range of 0.05 is so small that the derived step is 0. The value stays at 0.02, and the
  // increment is announced all the same.
  BoundedDoubleParameter tiny(owner_, "Tiny", 0.02, 0, 0.05, -1, "", "");
  EmissionCounter tinyEmitted(tiny);
  tiny.IncrementValue();
  EXPECT_EQ(tiny.GetDoubleValue(), 0.02);
  EXPECT_EQ(tinyEmitted.Take(), 1);

  // Decimals of 0 or more fix the step as a power of ten: 3 gives 0.001 and 0 gives 1, whatever
  // the range. With -1 the width of the range decides, so 360..0 and 180..-180 both give 10.
  const struct {
    double upper, lower;
    int decimals;
    double increment;
  } cases[] = {{360, 0, -1, 10},    {20, 0, -1, 1},     {10, 0, -1, 0.1}, {5, 0, -1, 0.1},
               {1, 0, -1, 0.01},    {0.5, 0, -1, 0.01}, {0.1, 0, -1, 0},  {0.05, 0, -1, 0},
               {180, -180, -1, 10}, {5, 0, 3, 0.001},   {5, 0, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Configurator::CalculateNaturalIncrement(c.upper, c.lower, c.decimals), c.increment)
        << c.upper << " " << c.lower << " " << c.decimals;
  }
}

TEST_F(ParameterTest, BoundedDoubleUsesItsStepperAndFormatter) {
  // One object plays both roles and is declared before the parameter that uses it, so it outlives
  // it. The stepper answers "250" just for the name "Zoom", which also proves that the parameter
  // passes its own name.
  struct Helper : ParameterValueStepper, ParameterValueFormatter {
    std::string GetIncrementedValue(std::string name) override { return name == "Zoom" ? "250" : "0"; }
    std::string GetDecrementedValue(std::string) override { return "-7"; }
    std::string FormatParameterValue(std::string name, double value) override {
      return name + "=" + std::to_string(static_cast<int>(value));
    }
  } helper;
  BoundedDoubleParameter zoom(owner_, "Zoom", 1, 1, 10, helper, "");
  // This constructor takes neither decimals nor a unit, so they read as -1 and empty.
  EXPECT_EQ(zoom.GetNumberOfDecimalPlaces(), -1);
  EXPECT_EQ(zoom.GetUnit(), "");
  zoom.SetParameterValueStepper(helper);
  EmissionCounter emitted(zoom);
  zoom.IncrementValue();
  EXPECT_EQ(zoom.GetDoubleValue(), 250);  // the bounds do not apply
  zoom.DecrementValue();
  EXPECT_EQ(zoom.GetDoubleValue(), -7);
  EXPECT_EQ(emitted.Take(), 2);
  // The formatter gets the name and the number and supplies the whole text, for the bounds as well
  // as for the value.
  EXPECT_EQ(zoom.GetFormattedStringValue(), "Zoom=-7");
  EXPECT_EQ(zoom.GetFormattedUpperBoundValue(), "Zoom=10");
  EXPECT_EQ(zoom.GetFormattedLowerBoundValue(), "Zoom=1");
}

TEST_F(ParameterTest, BoundedDoubleFormatsWithDecimalsAndUnit) {
  BoundedDoubleParameter heading(owner_, "Heading", 5, 0, 360, 2, "deg", "");
  // Formatting pads to the decimals and puts a space before the unit.
  EXPECT_EQ(heading.FormatValue(5), "5.00 deg");
  EXPECT_EQ(heading.GetFormattedStringValue(), "5.00 deg");
  EXPECT_EQ(heading.GetFormattedUpperBoundValue(), "360.00 deg");
  // With -1 decimals the number is written in its short form, with an exponent when large, and an
  // empty unit leaves no trailing space.
  BoundedDoubleParameter plain(owner_, "Plain", 0.1, 0, 1, -1, "", "");
  EXPECT_EQ(plain.FormatValue(0.1), "0.1");
  EXPECT_EQ(plain.FormatValue(1e20), "1e+20");

  BoundedDoubleParameter focus(owner_, "Focus", 67, 5, 89.9, 1, "", "Focal length");
  // "value" is the formatted text with its one decimal, while "nonformattedvalue" and the bounds
  // are numbers.
  EXPECT_EQ(focus.GetJsonRepresentation(), (Obj{{"id", "com.brellix.parameter.BoundedDouble"},
                                                {"name", "Focus"},
                                                {"value", "67.0"},
                                                {"tooltip", "Focal length"},
                                                {"visible", true},
                                                {"actions", Arr{}},
                                                {"logarithmic", false},
                                                {"lowerbound", 5},
                                                {"upperbound", 89.9},
                                                {"nonformattedvalue", 67},
                                                {"decimals", 1},
                                                {"unit", ""}}));
}

TEST_F(ParameterTest, DateTimeEmitsOnlyForText) {
  DateTimeParameter when(owner_, "When", ZqDateTime(1700000000));
  EmissionCounter emitted(when);
  // The typed setter is silent; a listener hears of a new time only when it arrives as text.
  when.SetDateTimeValue(ZqDateTime(1700000001));
  EXPECT_EQ(emitted.Take(), 0);
  // The text is seconds since 1970, fraction included. The formatted form is in UTC and drops the
  // half second, and the JSON form stays a number.
  when.SetStringValue("1700000002.5");
  EXPECT_EQ(emitted.Take(), 1);
  EXPECT_EQ(when.GetDateTimeValue(), ZqDateTime(1700000002.5));
  EXPECT_EQ(when.GetStringValue(), "1700000002.5");
  EXPECT_EQ(when.GetFormattedStringValue(), "2023-Nov-14 22:13:22");
  EXPECT_EQ(when.GetJsonRepresentation().Get("value"), ZqValue(1700000002.5));
}

TEST_F(ParameterTest, EnumeratedKeepsEntriesButAcceptsAnyText) {
  EnumeratedParameterList mode(owner_, "Mode", "Operating mode");
  mode.AddEnumeratedParameterEntry("Fast");
  mode.AddEnumeratedParameterEntry("Slow");
  // A repeated name is kept as a third entry, so the indexes 0 to 2 are valid and 3 throws.
  mode.AddEnumeratedParameterEntry("Fast");
  EXPECT_EQ(mode.GetEnumeratedValueListLength(), 3u);
  EXPECT_EQ(mode.GetEnumeratedValueAtIndex(2), "Fast");
  EXPECT_THROW(mode.GetEnumeratedValueAtIndex(3), std::out_of_range);
  // The entries are not a constraint on the value: "Medium" is none of them and is stored.
  mode.SetStringValue("Medium");
  EXPECT_EQ(mode.GetStringValue(), "Medium");
  EXPECT_EQ(mode.GetJsonRepresentation().Get("entries"),
            ZqValue(Arr{Obj{{"name", "Fast"}}, Obj{{"name", "Slow"}}, Obj{{"name", "Fast"}}}));
}

TEST_F(ParameterTest, KindsAnswerTheirTypeAndPersistence) {
  struct Factory : CustomUiFactory {
    UiElementHandle CreateUiElement(std::string) override { return nullptr; }
  } factory;
  // Declared before the table, as is the factory, so both outlive the parameters that were given
  // references to them.
  Configurator sub("com.brellix.Sub", "Sub", false);
  const std::pair<std::unique_ptr<Parameter>, const char*> kinds[] = {
      {std::make_unique<BooleanParameter>(owner_, "a", false, ""), "Boolean"},
      {std::make_unique<BoundedDoubleParameter>(owner_, "b", 0, 0, 1, 0, "", ""), "BoundedDouble"},
      {std::make_unique<DateTimeParameter>(owner_, "c", ZqDateTime(0)), "DateTime"},
      {std::make_unique<EnumeratedParameterList>(owner_, "d", ""), "Enumerated"},
      {std::make_unique<StringParameter>(owner_, "e", ""), "String"},
      {std::make_unique<StatusParameter>(owner_, "f", ""), "Status"},
      {std::make_unique<TextParameter>(owner_, "g", ""), "Text"},
      {std::make_unique<DirectoryPathParameter>(owner_, "h", ""), "DirectoryPath"},
      {std::make_unique<FilePathParameter>(owner_, "i", ""), "FilePath"},
      {std::make_unique<PathParameter>(owner_, "j", ""), "Path"},
      {std::make_unique<CustomUiElementParameter>(owner_, "k", factory), "CustomUiElement"},
      {std::make_unique<SubConfigurableParameter>(owner_, "l", sub, true), "SubConfigurable"},
  };
  for (const auto& [parameter, kind] : kinds) {
    EXPECT_EQ(parameter->GetParameterType(), std::string("com.brellix.parameter.") + kind);
    // The custom element is the one kind in the table that is not persistent.
    EXPECT_EQ(parameter->IsPersistent(), std::string(kind) != "CustomUiElement") << kind;
    EXPECT_TRUE(parameter->IsVisible());
  }
  // Row 11 is the SubConfigurable parameter, built with true as its last argument. A row inserted
  // before it would shift this index.
  EXPECT_TRUE(kinds[11].first->ShouldBeDeletedOnReload());
  // Building that parameter hung sub below owner_. Its module id joins "Test" from the owner and
  // the parameter's name "l".
  EXPECT_EQ(sub.GetParent(), &owner_);
  EXPECT_EQ(sub.GetTreeModuleId(), "Test/l");
}

TEST_F(ParameterTest, TextKindsStoreAndEmitEvenWhenUnchanged) {
  PathParameter path(owner_, "Folder", "/tmp");
  EmissionCounter emitted(path);
  // The same text as in the constructor still counts as a set, so both calls emit.
  path.SetStringValue("/tmp");
  path.SetStringValue("/var");
  EXPECT_EQ(emitted.Take(), 2);
  EXPECT_EQ(path.GetFormattedStringValue(), "/var");
  EXPECT_EQ(path.GetJsonRepresentation(), (Obj{{"id", "com.brellix.parameter.Path"},
                                               {"name", "Folder"},
                                               {"value", "/var"},
                                               {"tooltip", ""},
                                               {"visible", true},
                                               {"actions", Arr{}}}));
}

}  // namespace parameter_test
