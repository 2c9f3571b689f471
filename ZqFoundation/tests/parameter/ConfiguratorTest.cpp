/*
 * Exercises a Configurator through its public calls: each test adds parameters, acts on them, then
 * compares the values and the exact list of notifications that came out. A fixture hands every
 * test a fresh, non-nested Configurator and one recorder that listens in three observer roles, so
 * the order between different kinds of event is checked as well. Adding parameters raises events
 * too, so tests empty the recorder before the step they want to examine. Refused calls are checked
 * by their error text, which makes the wording of those messages part of the tested behaviour.
 * Later tests cover nested configurators, providers, custom elements and calls from several
 * threads.
 */
#include <zqf/parameter/Configurator.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace configurator_test {

using namespace legacy;

namespace {

using Obj = ZqKeyValueList;
using Arr = ZqValueList;
using Events = std::vector<std::string>;

// Records every notification as one text.
class Recorder : public ConfigurableParameterObserver, public ConfigurableObserver, public ParameterActionObserver {
 public:
  // This one callback belongs to ConfigurableParameterObserver; the added, removal, visibility and
  // enabled callbacks come from ConfigurableObserver, and the two action callbacks from
  // ParameterActionObserver. A recorder registered in one role therefore sees just part of the
  // events.
  void ParameterChanged(const std::string& name, Configurable&) override { events.push_back("changed " + name); }
  void ParameterAdded(const std::string& name, Configurable&) override { events.push_back("added " + name); }
  void ParameterWillBeRemoved(const std::string& name, Configurable&) override { events.push_back("removing " + name); }
  void ParameterRemoved(const std::string& name, Configurable&) override { events.push_back("removed " + name); }
  void ParameterVisibilityChanged(const std::string& name, bool visible, Configurable&) override {
    events.push_back((visible ? "shown " : "hidden ") + name);
  }
  void ParameterEnabledChanged(const std::string& name, bool enabled, Configurable&) override {
    events.push_back((enabled ? "enabled " : "disabled ") + name);
  }
  void ParameterActionAdded(const std::string& name, const std::string& action, Configurable&) override {
    events.push_back("action added " + name + " " + action);
  }
  void ParameterActionRemoved(const std::string& name, const std::string& action, Configurable&) override {
    events.push_back("action removed " + name + " " + action);
  }
  // Hands over the texts so far and leaves the list empty, so the next check sees only what
  // happened in between. A check that expects an empty result proves that the calls since the last
  // Take() notified nobody.
  Events Take() { return std::exchange(events, {}); }

  // Written without a lock, so a recorder must not be registered while several threads change
  // parameters.
  Events events;
};

// Collects the names in index order rather than sorted, which lets tests see that the profile
// parameter is moved to the front.
std::vector<std::string> Names(const Configurable& configurable) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < configurable.GetParameterCount(); ++i)
    names.push_back(configurable.GetParameterNameAtIndex(i));
  return names;
}

class ConfiguratorTest : public ::testing::Test {
 protected:
  // Registers the same recorder once per role. Tests that drop a role, or expect events from one
  // role only, rely on these three registrations being independent of each other.
  void SetUp() override {
    mount_.AddParameterObserver(recorder_);
    mount_.AddConfigurableObserver(recorder_);
    mount_.AddParameterActionObserver(recorder_);
  }

  // The last argument decides what happens when a value is loaded for an unknown name: with false,
  // as here, LoadParameter() returns false and adds nothing; with true it creates a string
  // parameter.
  Configurator mount_{"com.brellix.CameraLens", "Camera mount", false};
  Recorder recorder_;
};

}  // namespace

TEST_F(ConfiguratorTest, AddsNotifiesAndRefusesANameTwice) {
  mount_.AddBoundedDoubleParameter("Gain", 1, 0, 10, 1, "dB", "Gain of the input");
  mount_.AddStringParameter("Label", "front");
  // Adding announces the parameter first and its initial value second, so an observer hears of the
  // name before it hears of a change to it.
  EXPECT_EQ(recorder_.Take(), (Events{"added Gain", "changed Gain", "added Label", "changed Label"}));
  // The second add uses another kind on purpose: the name alone decides the clash. The refusal
  // must leave the list as it was and send no event, which the next two checks confirm.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { mount_.AddBooleanParameter("Gain", true, ""); }),
            "Configurator::AddParameter() Tried to add parameter 'Gain' twice.");
  EXPECT_EQ(Names(mount_), (std::vector<std::string>{"Gain", "Label"}));
  EXPECT_EQ(recorder_.Take(), Events{});
  mount_.SetDoubleParameterValue("Gain", 20);  // not limited
  EXPECT_EQ(mount_.GetDoubleParameterValue("Gain"), 20);
  EXPECT_EQ(recorder_.Take(), Events{"changed Gain"});
  EXPECT_EQ(mount_.GetParameterTooltipText("Gain"), "Gain of the input");
  EXPECT_EQ(mount_.GetParameterTypeAtIndex(1), "com.brellix.parameter.String");
  // Two parameters give the valid indices 0 and 1, so 2 is the first index past the end.
  EXPECT_THROW(mount_.GetParameterNameAtIndex(2), std::out_of_range);
  EXPECT_THROW(mount_.GetParameterTypeAtIndex(2), std::out_of_range);
}

TEST_F(ConfiguratorTest, RemovesWithNotifications) {
  mount_.AddStringParameter("Label", "front");
  recorder_.Take();
  mount_.RemoveParameter("Label");
  // The two events frame the removal, one before and one after. Observers that need warning in
  // advance depend on this order.
  EXPECT_EQ(recorder_.Take(), (Events{"removing Label", "removed Label"}));
  EXPECT_FALSE(mount_.HasParameter("Label"));
  // Removal reports a missing name with its own text, unlike the calls in the next test, which
  // share the text of GetParameter.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { mount_.RemoveParameter("Label"); }),
            "Configurator::RemoveParameter() Could not find parameter 'Label'");
}

// Getters, setters, action calls and the JSON call all fail with one common message when the name
// is unknown. A new call that looks a parameter up by name can be added to the array to hold it to
// the same rule.
TEST_F(ConfiguratorTest, RefusesNamesWithoutParameter) {
  struct : ParameterActionReciever {
    void ReceiveParameterAction(std::string, std::string) override {}
  } receiver;
  const std::function<void()> lookups[] = {
      [&] { mount_.GetStringParameterValue("Nope"); }, [&] { mount_.SetStringParameterValue("Nope", "1"); },
      [&] { mount_.GetParameterIsEnabled("Nope"); },   [&] { mount_.SetParameterVisible("Nope", false); },
      [&] { mount_.GetDoubleParameterValue("Nope"); }, [&] { mount_.AddParameterAction("Nope", "a", receiver); },
      [&] { mount_.GetParameterActionCount("Nope"); }, [&] { mount_.GetJsonRepresentationOfParameter("Nope"); },
  };
  for (const auto& lookup : lookups) {
    EXPECT_EQ(ZqErrorText<std::exception>(lookup), "Configurator::GetParameter could not find parameter 'Nope'");
  }
  // None of the failed calls, setters included, may have created the parameter as a side effect.
  EXPECT_FALSE(mount_.HasParameter("Nope"));
  // Performing an action is the exception: for an unknown name it returns quietly. A throw here
  // would fail the test.
  mount_.PerformParameterAction("Nope", "reset");
}

// The parameter exists here, so the lookup succeeds and the check of its kind has to refuse the
// call. A path parameter serves as the example because it supports none of the operations listed.
TEST_F(ConfiguratorTest, RefusesParametersOfTheWrongKind) {
  mount_.AddPathParameter("Path", "/");
  // Pairs each call with its full message. The wordings differ: some name the parameter, others
  // only the kind they need, so each must be compared on its own.
  const struct {
    std::function<void()> action;
    const char* error;
  } cases[] = {
      {[&] { mount_.AddEnumeratedListParameterEntry("Path", "x"); },
       "AddEnumeratedListParameterEntry not supported for parameter 'Path'"},
      {[&] {
         struct : ParameterValueStepper {
           std::string GetIncrementedValue(std::string) override { return ""; }
           std::string GetDecrementedValue(std::string) override { return ""; }
         } stepper;
         mount_.SetParameterValueStepper("Path", stepper);
       },
       "SetParameterValueStepper not supported for parameter 'Path'"},
      {[&] { mount_.GetDoubleParameterValue("Path"); },
       "GetDoubleParameterValue called for parameter of non-double type"},
      {[&] { mount_.GetBooleanParameterValue("Path"); },
       "GetBooleanParameterValue called for parameter of non-boolean type"},
      {[&] { mount_.GetDateTimeParameterValue("Path"); },
       "GetDateTimeParameterValue called for parameter of non-date type"},
      {[&] { mount_.GetFormattedParameterUpperValue("Path"); },
       "GetFormattedParameterUpperValue called for parameter of invalid type"},
      {[&] { mount_.GetFormattedParameterLowerValue("Path"); },
       "GetFormattedParameterLowerValue called for parameter of invalid type"},
      {[&] { mount_.SetDoubleParameterValue("Path", 1); },
       "SetDoubleParameterValue only supported for BoundedDouble parameters"},
      {[&] { mount_.SetBooleanParameterValue("Path", true); },
       "Configurator::SetBooleanParameterValue not supported for non-boolean parameter 'Path'"},
      {[&] { mount_.SetStatusParameterIcon("Path", "i"); },
       "SetStatusParameterIcon only supported for StatusString parameters"},
      {[&] { mount_.GetStatusParameterIcon("Path"); },
       "GetStatusParameterIcon only supported for StatusString parameters"},
      {[&] { mount_.IncrementValue("Path"); }, "Configurator::IncrementValue not supported for parameter 'Path'"},
      {[&] { mount_.DecrementValue("Path"); }, "Configurator::DecrementValue not supported for parameter 'Path'"},
      {[&] { mount_.GetParameterUpperBound("Path"); },
       "GetParameterUpperBound can only be called for parameters of type BoundedDoubleParameter"},
      {[&] { mount_.GetParameterLowerBound("Path"); },
       "GetParameterLowerBound can only be called for parameters of type BoundedDoubleParameter"},
      {[&] { mount_.GetParameterIsLogaritmic("Path"); },
       "GetParameterIsLogaritmic can only be called for parameters of type BoundedDoubleParameter"},
      {[&] { mount_.SetParameterIsLogaritmic("Path", true); },
       "SetParameterIsLogaritmic can only be called for parameters of type BoundedDoubleParameter"},
      {[&] { mount_.GetParameterEnumeratedListLength("Path"); },
       "GetParameterEnumeratedListLength can only be called for parameters of type EnumeratedListParameter"},
      {[&] { mount_.GetParameterEnumeratedListEntryAtIndex("Path", 0); },
       "GetParameterEnumeratedListEntryAtIndex can only be called for parameters of type EnumeratedListParameter"},
      {[&] { mount_.GetSubConfigurable("Path"); },
       "GetSubConfigurable can only be called for parameters of type SubConfigurable"},
      {[&] { mount_.CreateCustomUiElement("Path"); },
       "CreateCustomUiElement can only be called for parameters of type CustomUiElement"},
  };
  for (const auto& c : cases) {
    // Asks for std::invalid_argument, a narrower type than the std::exception used for unknown
    // names, so callers can rely on the type when the kind is wrong.
    EXPECT_EQ(ZqErrorText<std::invalid_argument>(c.action), c.error);
  }
}

TEST_F(ConfiguratorTest, ReadsAndWritesValuesOfEachKind) {
  mount_.AddBooleanParameter("On", false, "");
  mount_.AddBoundedDoubleParameter("Tilt", 0, -90, 90, 1, "deg", "");
  mount_.AddDateTimeParameter("Calibrated", ZqDateTime(1700000000));
  mount_.AddStatusParameter("State", "ok");
  recorder_.Take();

  mount_.SetBooleanParameterValue("On", true);
  EXPECT_TRUE(mount_.GetBooleanParameterValue("On"));
  // A boolean takes text only if it can be read as a boolean. The refused text sends no event,
  // which is why the final list holds a single change for this parameter.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { mount_.SetStringParameterValue("On", "maybe"); }),
            "BooleanParameter::SetStringValue invalid string argument: maybe");
  // Changing this flag sends no change event; the three events for Tilt below come from the three
  // steps alone.
  mount_.SetParameterIsLogaritmic("Tilt", true);
  EXPECT_TRUE(mount_.GetParameterIsLogaritmic("Tilt"));
  // Starting at 0, one step up reads 0.1 and two steps down then read -0.1. Stepping must
  // therefore be able to reach and cross zero even with the logarithmic flag set, where plain
  // scaling of the value would stay stuck at 0.
  mount_.IncrementValue("Tilt");
  EXPECT_EQ(mount_.GetFormattedParameterValue("Tilt"), "0.1 deg");
  mount_.DecrementValue("Tilt");
  mount_.DecrementValue("Tilt");
  EXPECT_EQ(mount_.GetStringParameterValue("Tilt"), "-0.1");
  EXPECT_EQ(mount_.GetParameterUpperBound("Tilt"), 90);
  EXPECT_EQ(mount_.GetParameterLowerBound("Tilt"), -90);
  // The bounds are formatted like the value, with one decimal and the unit, so 90 becomes "90.0
  // deg"; the plain getters above return the bare numbers.
  EXPECT_EQ(mount_.GetFormattedParameterUpperValue("Tilt"), "90.0 deg");
  EXPECT_EQ(mount_.GetFormattedParameterLowerValue("Tilt"), "-90.0 deg");

  // The fraction .25 has to survive the round trip, so times must not be cut to whole seconds.
  mount_.SetDateTimeParameterValue("Calibrated", ZqDateTime(1700000100.25));
  EXPECT_EQ(mount_.GetDateTimeParameterValue("Calibrated"), ZqDateTime(1700000100.25));
  // The setter is more lenient than its getter: GetDateTimeParameterValue refuses a parameter that
  // isn't a date, while this call stores 12.5 in a status parameter as the text "12.5".
  mount_.SetDateTimeParameterValue("State", ZqDateTime(12.5));  // any kind takes the text
  EXPECT_EQ(mount_.GetStringParameterValue("State"), "12.5");

  // A new icon counts as a change even though the text stays the same, hence the second "changed
  // State" at the end of the list below.
  mount_.SetStatusParameterIcon("State", "warning");
  EXPECT_EQ(mount_.GetStatusParameterIcon("State"), "warning");
  EXPECT_EQ(recorder_.Take(), (Events{"changed On", "changed Tilt", "changed Tilt", "changed Tilt",
                                      "changed Calibrated", "changed State", "changed State"}));
  EXPECT_EQ(mount_.GetJsonRepresentationOfParameter("State").Get("icon"), ZqValue("warning"));
}

TEST_F(ConfiguratorTest, FirstEnumeratedEntryBecomesTheValue) {
  mount_.AddEnumeratedListParameter("Mode", "Operating mode");
  recorder_.Take();
  // An enumerated parameter starts without entries, so the first entry also sets the value and
  // triggers a change event. Later entries only extend the list: "Manual" leaves "Auto" selected
  // and notifies nobody.
  mount_.AddEnumeratedListParameterEntry("Mode", "Auto");
  EXPECT_EQ(mount_.GetStringParameterValue("Mode"), "Auto");
  EXPECT_EQ(recorder_.Take(), Events{"changed Mode"});
  mount_.AddEnumeratedListParameterEntry("Mode", "Manual");
  EXPECT_EQ(mount_.GetStringParameterValue("Mode"), "Auto");
  EXPECT_EQ(recorder_.Take(), Events{});
  EXPECT_EQ(mount_.GetParameterEnumeratedListLength("Mode"), 2u);
  EXPECT_EQ(mount_.GetParameterEnumeratedListEntryAtIndex("Mode", 1), "Manual");
  // With two entries, index 2 is one past the end.
  EXPECT_THROW(mount_.GetParameterEnumeratedListEntryAtIndex("Mode", 2), std::out_of_range);
}

TEST_F(ConfiguratorTest, HidesAllButTheProfileParameter) {
  // The profile parameter may be named before it exists. Hiding is off while its value equals the
  // second argument, here "Custom", and on for other values.
  mount_.SetProfileAutoHiding("Mode", "Custom");
  mount_.AddBoundedDoubleParameter("Gain", 1, 0, 10, 1, "", "");
  mount_.AddBoundedDoubleParameter("Offset", 0, -1, 1, 2, "", "");
  mount_.AddBoundedDoubleParameter("Delay", 0, 0, 1, 2, "", "");
  // Gives Delay a visibility flag of its own that differs from the others, to show that profile
  // hiding is laid over these flags and doesn't overwrite them.
  mount_.SetParameterVisible("Delay", false);
  mount_.AddStringParameter("Mode", "Custom");
  // Mode was added last yet is listed first, while the others keep the order in which they were
  // added.
  EXPECT_EQ(Names(mount_), (std::vector<std::string>{"Mode", "Gain", "Offset", "Delay"}));
  recorder_.Take();

  mount_.SetStringParameterValue("Mode", "Preset");
  // Events follow what an observer can see: Delay was hidden already, so switching the hiding on
  // reports only Gain and Offset.
  EXPECT_EQ(recorder_.Take(), (Events{"changed Mode", "hidden Gain", "hidden Offset"}));
  // "Unknown" has no parameter at all, yet the query answers false here instead of throwing like
  // the lookups tested earlier.
  for (const char* name : {"Gain", "Offset", "Delay", "Unknown"})
    EXPECT_FALSE(mount_.GetParameterIsVisible(name)) << name;
  EXPECT_TRUE(mount_.GetParameterIsVisible("Mode"));

  // While hidden, a new flag takes effect only when the hiding ends.
  mount_.SetParameterVisible("Delay", true);
  mount_.SetDoubleParameterValue("Gain", 2);  // only the text setter checks the profile
  EXPECT_EQ(recorder_.Take(), Events{"changed Gain"});
  mount_.SetStringParameterValue("Mode", "Custom");
  // Ending the hiding announces each parameter whose own flag is set. That includes Mode, which
  // had never been hidden, and Delay, whose flag was set during the hiding and sent no event then.
  EXPECT_EQ(recorder_.Take(), (Events{"changed Mode", "shown Mode", "shown Gain", "shown Offset", "shown Delay"}));
  EXPECT_TRUE(mount_.GetParameterIsVisible("Gain"));
}

TEST_F(ConfiguratorTest, ProfileHidingStartsFromTheCurrentValue) {
  mount_.AddStringParameter("Gain", "1");
  mount_.AddStringParameter("Mode", "Preset");
  recorder_.Take();
  // The parameter already holds "Preset", so the hiding must begin at once, without waiting for
  // the next change of value. Moving Mode to the front sends no event of its own.
  mount_.SetProfileAutoHiding("Mode", "Custom");
  EXPECT_EQ(recorder_.Take(), Events{"hidden Gain"});
  EXPECT_EQ(Names(mount_), (std::vector<std::string>{"Mode", "Gain"}));
  // The hiding is already on, so asking for it again must change nothing and stay silent.
  mount_.SetAllButProfileParameterHidden(true);
  EXPECT_EQ(recorder_.Take(), Events{});
}

TEST_F(ConfiguratorTest, FlagsNotifyOnlyWhenTheyChange) {
  mount_.AddStringParameter("Label", "x");
  recorder_.Take();
  // New parameters start out visible and enabled, so these two calls set what is already set.
  mount_.SetParameterVisible("Label", true);
  mount_.SetParameterEnabled("Label", true);
  EXPECT_EQ(recorder_.Take(), Events{});
  mount_.SetParameterVisible("Label", false);
  mount_.SetParameterEnabled("Label", false);
  // Persistence is changed silently: the list below holds events for the visible and enabled flags
  // only.
  mount_.SetParameterIsPersistent("Label", false);
  EXPECT_EQ(recorder_.Take(), (Events{"hidden Label", "disabled Label"}));
  EXPECT_FALSE(mount_.GetParameterIsEnabled("Label"));
  EXPECT_FALSE(mount_.GetParameterIsPersistent("Label"));
  EXPECT_EQ(mount_.GetJsonRepresentationOfParameter("Label").Get("visible"), ZqValue(false));
}

TEST_F(ConfiguratorTest, OffersActionsToReceivers) {
  // Keeps the calls per receiver, so the test can tell which of the two an action was sent to.
  struct Receiver : ParameterActionReciever {
    void ReceiveParameterAction(std::string name, std::string action) override { calls.push_back(name + " " + action); }
    Events calls;
  } first, second;
  mount_.AddStringParameter("Lens", "wide");
  recorder_.Take();
  mount_.AddParameterAction("Lens", "Reset", first);
  mount_.AddParameterAction("Lens", "Calibrate", first);
  mount_.AddParameterAction("Lens", "Reset", second);  // replaces the receiver, lists the name twice
  // Names and receivers follow different rules: three adds list three names, but each name leads
  // to one receiver, the latest. "Reset" therefore reaches only the second receiver, while
  // "Calibrate" still reaches the first.
  EXPECT_EQ(mount_.GetParameterActionCount("Lens"), 3u);
  EXPECT_EQ(mount_.GetParameterActionNameAtIndex("Lens", 2), "Reset");
  EXPECT_THROW(mount_.GetParameterActionNameAtIndex("Lens", 3), std::out_of_range);
  mount_.PerformParameterAction("Lens", "Reset");
  mount_.PerformParameterAction("Lens", "Calibrate");
  EXPECT_EQ(first.calls, Events{"Lens Calibrate"});
  EXPECT_EQ(second.calls, Events{"Lens Reset"});
  EXPECT_EQ(mount_.GetJsonRepresentationOfParameter("Lens").Get("actions"),
            ZqValue(Arr{Obj{{"actionname", "Reset"}}, Obj{{"actionname", "Calibrate"}}, Obj{{"actionname", "Reset"}}}));

  // Takes away one of the two "Reset" listings, so the count falls from 3 to 2, and drops the
  // receiver for that name as well.
  mount_.RemoveParameterAction("Lens", "Reset");
  // An action that was never added doesn't alter the count, but the removal is still announced.
  mount_.RemoveParameterAction("Lens", "Never");
  EXPECT_EQ(mount_.GetParameterActionCount("Lens"), 2u);
  EXPECT_EQ(recorder_.Take(),
            (Events{"action added Lens Reset", "action added Lens Calibrate", "action added Lens Reset",
                    "action removed Lens Reset", "action removed Lens Never"}));
  mount_.PerformParameterAction("Lens", "Reset");  // no receiver any more
  // Still one call from before: performing an action that has no receiver does nothing and raises
  // no error.
  EXPECT_EQ(second.calls.size(), 1u);
}

// Separates two policies. Exceptions from the removal, visibility and enabled callbacks are caught
// and logged, so the operation goes on; one thrown while a parameter is being added reaches the
// caller.
TEST_F(ConfiguratorTest, CatchesAndLogsObserverFailuresExceptAddedAndChanged) {
  struct Throwing : ConfigurableObserver {
    void ParameterAdded(const std::string&, Configurable&) override {
      if (throwOnAdd) throw std::runtime_error("add refused");
    }
    void ParameterWillBeRemoved(const std::string&, Configurable&) override { throw std::runtime_error("busy"); }
    void ParameterRemoved(const std::string&, Configurable&) override { throw std::runtime_error("gone"); }
    void ParameterVisibilityChanged(const std::string&, bool, Configurable&) override { throw std::runtime_error("v"); }
    void ParameterEnabledChanged(const std::string&, bool, Configurable&) override { throw std::runtime_error("e"); }
    bool throwOnAdd = false;
  } throwing;
  Configurator configurator("com.brellix.X", "X", false);
  Recorder recorder;
  // The throwing observer is registered ahead of the recorder, so the recorder's full list shows
  // that a failure in one observer doesn't stop the dispatch to those after it.
  configurator.AddConfigurableObserver(throwing);
  configurator.AddConfigurableObserver(recorder);
  configurator.AddStringParameter("A", "1");
  // Starts capturing after the parameter is added, just before the calls that are expected to log.
  ZqLogCapture log;
  configurator.SetParameterVisible("A", false);
  configurator.SetParameterEnabled("A", false);
  configurator.RemoveParameter("A");
  EXPECT_EQ(recorder.Take(), (Events{"added A", "hidden A", "disabled A", "removing A", "removed A"}));
  const char* expected[] = {
      "Configurator::AnnounceParameterVisibilityChange() WARNING: Caught exception when dispatching "
      "ParameterVisibilityChanged callback: v",
      "Configurator::AnnounceParameterEnabledChange() WARNING: Caught exception when dispatching "
      "ParameterEnabledChanged callback: e",
      "Configurator::AnnounceParameterWillBeRemoved() WARNING: Caught exception when dispatching "
      "ParameterWillBeRemoved callback: busy",
      "Configurator::AnnounceParameterRemoved() WARNING: Caught exception when dispatching ParameterRemoved "
      "callback: gone"};
  // Each line must appear exactly once, since one throwing observer fails once per event.
  for (const char* line : expected) EXPECT_EQ(log.Count(line), 1u) << line;

  throwing.throwOnAdd = true;
  EXPECT_EQ(ZqErrorText<std::exception>([&] { configurator.AddStringParameter("B", "2"); }), "add refused");
  // The exception comes out after the parameter was stored, and nothing is rolled back. A caller
  // that catches it must expect the name to be taken.
  EXPECT_TRUE(configurator.HasParameter("B"));
}

TEST_F(ConfiguratorTest, RefusesToRemoveUnknownObservers) {
  Recorder stranger;
  // Because observers are kept without duplicates, one removal is enough, and the second removal
  // below is refused.
  mount_.AddParameterObserver(recorder_);  // a second add changes nothing
  mount_.RemoveParameterObserver(recorder_);
  EXPECT_EQ(ZqErrorText<std::exception>([&] { mount_.RemoveParameterObserver(recorder_); }),
            "Configurator::RemoveParameterObserver: given observer not in list");
  EXPECT_EQ(ZqErrorText<std::exception>([&] { mount_.RemoveConfigurableObserver(stranger); }),
            "Configurator::RemoveConfigurableObserver: given observer not in list");
  EXPECT_EQ(ZqErrorText<std::exception>([&] { mount_.RemoveParameterActionObserver(stranger); }),
            "Configurator::RemoveParameterActionObserver: given observer not in list");
  mount_.AddStringParameter("A", "1");
  // No "changed A" follows, since the recorder left that role; its registration for added
  // parameters is untouched.
  EXPECT_EQ(recorder_.Take(), Events{"added A"});
}

TEST_F(ConfiguratorTest, NestsSubConfigurables) {
  Configurator projection("com.brellix.video.camera.LensProjection.Rectilinear projection", "Lens projection", false);
  projection.AddBoundedDoubleParameter("Focal length", 4, 1, 100, 1, "mm", "");
  mount_.AddSubConfigurable("Projection", projection, false);
  EXPECT_EQ(mount_.GetTreeModuleId(), "Camera mount");
  // The path joins the parent's tree id with the name of the parameter that holds the child,
  // "Projection", and not with the child's own display name, "Lens projection".
  EXPECT_EQ(projection.GetTreeModuleId(), "Camera mount/Projection");
  EXPECT_EQ(&mount_.GetSubConfigurable("Projection"), &projection);

  const Obj json = mount_.GetJsonRepresentation();
  // A root reports its parent as the text "null", not as an empty JSON value; a nested
  // configurable reports the id of its parent instead.
  EXPECT_EQ(json.Get("parent"), ZqValue("null"));
  EXPECT_EQ(json.Get("id"), ZqValue("com.brellix.CameraLens"));
  const Obj& sub = json.Get("parameters").GetValueList()[0].GetKeyValueList();
  EXPECT_EQ(sub.Get("configurable").GetKeyValueList().Get("parent"), ZqValue("com.brellix.CameraLens"));
  EXPECT_EQ(sub.Get("configurable").GetKeyValueList().Get("name"), ZqValue("Lens projection"));

  Recorder deep;
  mount_.AddRecursiveParameterObserver(deep);
  projection.SetDoubleParameterValue("Focal length", 8);
  mount_.AddStringParameter("Label", "x");
  // Changes in the nested configurable arrive under the bare parameter name, without a path. The
  // recursive observer also covers parameters added after it was registered, as Label was.
  EXPECT_EQ(deep.Take(), (Events{"changed Focal length", "changed Label"}));
  mount_.RemoveRecursiveParameterObserver(deep);
  projection.SetDoubleParameterValue("Focal length", 9);
  // Recursive removal must reach the nested configurable too, or this change would still be
  // recorded.
  EXPECT_EQ(deep.Take(), Events{});
  EXPECT_EQ(ZqErrorText<std::exception>([&] { mount_.RemoveRecursiveParameterObserver(deep); }),
            "Configurator::RemoveParameterObserver: given observer not in list");
}

TEST_F(ConfiguratorTest, CopiesValuesByTheirTextRecursively) {
  // Builds two trees with the same names, because copying looks up each source parameter by name
  // in the target.
  auto build = [](Configurator& root, Configurator& sub) {
    sub.AddBoundedDoubleParameter("Focal length", 4, 1, 100, 1, "mm", "");
    root.AddBooleanParameter("Flip", false, "");
    root.AddSubConfigurable("Projection", sub, false);
    root.AddDateTimeParameter("Calibrated", ZqDateTime(0));
  };
  Configurator source("id", "Mount", false), sourceSub("sid", "Projection", false);
  Configurator target("id", "Mount", false), targetSub("sid", "Projection", false);
  build(source, sourceSub);
  build(target, targetSub);
  source.SetBooleanParameterValue("Flip", true);
  sourceSub.SetDoubleParameterValue("Focal length", 6.5);
  source.SetDateTimeParameterValue("Calibrated", ZqDateTime(1700000000.5));
  // One call also copies the nested values: 6.5 reaches targetSub through the "Projection"
  // parameter, and the half second of the date survives being passed as text.
  target.CopyConfigurable(source);
  EXPECT_TRUE(target.GetBooleanParameterValue("Flip"));
  EXPECT_EQ(targetSub.GetDoubleParameterValue("Focal length"), 6.5);
  EXPECT_EQ(target.GetDateTimeParameterValue("Calibrated"), ZqDateTime(1700000000.5));

  source.AddStringParameter("Extra", "x");
  // Copying doesn't create parameters, so a name that exists only in the source ends in the lookup
  // error.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { target.CopyConfigurable(source); }),
            "Configurator::GetParameter could not find parameter 'Extra'");
}

TEST_F(ConfiguratorTest, LoadsThroughProvidersAndUnknownParameters) {
  struct Provider : SubConfigurableProvider {
    explicit Provider(std::string id) : id(std::move(id)) {}
    // Returning false passes the request on to the next provider; returning true ends the search,
    // and the provider must have added the child to the parent by then.
    bool ProvideSubConfigurable(Configurable& parent, std::string name, std::string, std::string moduleId) override {
      asked.push_back(moduleId);
      if (moduleId != id) return false;
      // The provider owns what it makes, while the parent is given only a reference. A second
      // success would destroy the earlier child, so each provider here may serve just one.
      made = std::make_unique<Configurator>(moduleId, "Made", false);
      static_cast<Configurator&>(parent).AddSubConfigurable(name, *made, true);
      return true;
    }
    std::string id;
    Events asked;
    std::unique_ptr<Configurator> made;
  } wrong("other"), right("wanted");
  mount_.AddSubConfigurableProvider(wrong);
  mount_.AddSubConfigurableProvider(right);
  mount_.AddSubConfigurableProvider(wrong);
  EXPECT_TRUE(mount_.LoadSubConfigurable("Projection", "Made", "wanted"));
  // Providers are asked in the order they were added: wrong declines, right accepts, and the
  // second registration of wrong is never reached.
  EXPECT_EQ(wrong.asked, Events{"wanted"});
  mount_.RemoveSubConfigurableProvider(right);
  EXPECT_FALSE(mount_.LoadSubConfigurable("Other", "Made", "wanted"));
  // Providers, unlike observers, may be registered twice. With right gone, the second load asks
  // wrong two times, which together with the first load makes three.
  EXPECT_EQ(wrong.asked, (Events{"wanted", "wanted", "wanted"}));

  // Whether an unknown name is accepted depends on the last constructor argument: mount_ was built
  // with false and refuses, while open below was built with true and adds a string parameter.
  EXPECT_FALSE(mount_.LoadParameter("Unknown", "1"));
  EXPECT_FALSE(mount_.HasParameter("Unknown"));
  Configurator open("id", "Open", true);
  EXPECT_TRUE(open.LoadParameter("Unknown", "1"));
  EXPECT_EQ(open.GetParameterType("Unknown"), "com.brellix.parameter.String");

  // Only sub-configurables added as deleted-on-reload go.
  Configurator kept("kept", "Kept", false);
  mount_.AddSubConfigurable("Kept", kept, false);
  recorder_.Take();
  mount_.PrepareForReload();
  // Projection goes because its provider added it with true as the last argument; Kept was added
  // with false. The removal sends the usual pair of events.
  EXPECT_EQ(recorder_.Take(), (Events{"removing Projection", "removed Projection"}));
  EXPECT_EQ(Names(mount_), std::vector<std::string>{"Kept"});
}

TEST_F(ConfiguratorTest, CreatesCustomElementsThroughTheirFactory) {
  struct Factory : CustomUiFactory {
    // The handle hides the type of the element, so the test has to cast back to std::string,
    // exactly the type created here. The text proves that the factory receives the parameter's
    // name.
    UiElementHandle CreateUiElement(std::string name) override { return std::make_shared<std::string>(name); }
  } factory;
  mount_.AddCustomUiElement("Preview", factory);
  const UiElementHandle element = mount_.CreateCustomUiElement("Preview");
  EXPECT_EQ(*static_cast<std::string*>(element.get()), "Preview");
  // Custom elements aren't persistent from the start, with no call to SetParameterIsPersistent.
  EXPECT_FALSE(mount_.GetParameterIsPersistent("Preview"));
}

TEST_F(ConfiguratorTest, ServesSeveralThreadsAtOnce) {
  struct Counter : ConfigurableParameterObserver {
    // Callbacks can run on several threads at the same time, so the counter is atomic.
    void ParameterChanged(const std::string&, Configurable&) override { ++count; }
    std::atomic<int> count{0};
  } counter;
  Configurator projection("com.brellix.Projection", "Projection", false);
  projection.AddBoundedDoubleParameter("Focal length", 4, 1, 100, 1, "mm", "");
  mount_.AddSubConfigurable("Projection", projection, false);
  mount_.AddBoundedDoubleParameter("Tilt", 0, -90, 90, 1, "deg", "");
  mount_.AddStringParameter("Mode", "Custom");
  mount_.SetProfileAutoHiding("Mode", "Custom");
  // The recorder's list has no lock, so it must leave both roles that would notify it here before
  // the threads start. Its action role can stay, since no actions are used.
  mount_.RemoveParameterObserver(recorder_);
  mount_.RemoveConfigurableObserver(recorder_);
  mount_.AddRecursiveParameterObserver(counter);

  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Stays within 0 to 89. The first write stores 0 over the initial 0 and must still be counted,
    // or the total below would fall short.
    for (int i = 0; i < kRounds; ++i) mount_.SetDoubleParameterValue("Tilt", i % 90);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) projection.IncrementValue("Focal length");
  });
  threads.emplace_back([&] {
    // Switches the profile hiding on and off while the others work. The last round is 299, an odd
    // number, so the value ends as "Custom" and the hiding ends with it.
    for (int i = 0; i < kRounds; ++i) mount_.SetStringParameterValue("Mode", i % 2 ? "Custom" : "Preset");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      const Obj json = mount_.GetJsonRepresentation();
      // Hidden parameters remain in the JSON, so the size is 3 (Projection, Tilt and Mode)
      // whichever way the profile stands at that moment.
      EXPECT_EQ(json.Get("parameters").GetValueList().Size(), 3u);
      mount_.GetParameterIsVisible("Tilt");
      projection.GetTreeModuleId();
    }
  });
  // All threads must be joined before the checks, both to have final counts and because they use
  // local objects by reference.
  for (std::thread& thread : threads) thread.join();
  // Three writing threads with 300 rounds each give 900 events. The recursive registration brings
  // in those from projection, and the reading thread adds none.
  EXPECT_EQ(counter.count, 3 * kRounds);
  EXPECT_EQ(mount_.GetStringParameterValue("Mode"), "Custom");
  EXPECT_TRUE(mount_.GetParameterIsVisible("Tilt"));
}

}  // namespace configurator_test
