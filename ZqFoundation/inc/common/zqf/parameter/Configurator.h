#pragma once

#include <zqf/parameter/Configurable.h>
#include <zqf/parameter/ParameterKinds.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace legacy {

// A named, identified container of parameters. It keeps them in a listing order and by name,
// reads and writes their values by name with a check of the kind, keeps their flags and actions,
// nests other configurables, hides all but a profile parameter while that holds another value
// than a given one, and tells three kinds of observers about every change.
//
// Failures are exceptions and leave the configurator as it was (CopyConfigurable and
// RemoveRecursiveParameterObserver keep what they did before failing). A name without a
// parameter throws std::invalid_argument "Configurator::GetParameter could not find parameter
// '<name>'"; a parameter of the wrong kind throws std::invalid_argument with the operation's own
// text; an index at or past the count throws std::out_of_range.
//
// Thread-safe: four recursive locks (parameters, and each observer set). Observers are called
// on the thread that caused the change, some with the parameter lock held, and may call back
// into the configurator on that thread. Observers are notified in the order of their addresses.
// Observers, providers, receivers, factories, formatters, steppers and sub-configurables are
// never owned and must outlive their registration.
class Configurator : public Configurable {
 public:
  Configurator(std::string moduleId, std::string moduleName, bool acceptUnknownParameters);
  // Deletes the parameters in listing order; notifies nobody.
  ~Configurator() override;
  Configurator(const Configurator&) = delete;
  Configurator& operator=(const Configurator&) = delete;

  std::string GetModuleName() const override { return moduleName_; }
  std::string GetModuleId() const override { return moduleId_; }
  // The parent's tree module id, "/" and the name in the parent; the module name without parent.
  std::string GetTreeModuleId() const override;
  std::string GetConfigGroup() const override;
  void SetConfigGroup(const std::string& group) override;

  // Adding an observer twice changes nothing. Removing one that is not there throws
  // std::runtime_error "Configurator::Remove...Observer: given observer not in list".
  void AddParameterObserver(ConfigurableParameterObserver& observer) override;
  void RemoveParameterObserver(ConfigurableParameterObserver& observer) override;
  // Also on every sub-configurable present now (depth first, before this one).
  void AddRecursiveParameterObserver(ConfigurableParameterObserver& observer) override;
  void RemoveRecursiveParameterObserver(ConfigurableParameterObserver& observer) override;
  void AddConfigurableObserver(ConfigurableObserver& observer) override;
  void RemoveConfigurableObserver(ConfigurableObserver& observer) override;
  void AddParameterActionObserver(ParameterActionObserver& observer) override;
  void RemoveParameterActionObserver(ParameterActionObserver& observer) override;

  // Adding: each builds its kind with this configurator as owner and hands it to AddParameter.
  // A name that exists throws std::invalid_argument "Configurator::AddParameter() Tried to add
  // parameter '<name>' twice." (nothing changes, nobody is notified, the new one is deleted).
  // Otherwise observers hear ParameterAdded, then ParameterChanged.
  void AddParameter(Parameter* parameter);
  void AddBooleanParameter(const std::string& name, bool value, const std::string& description);
  void AddBoundedDoubleParameter(const std::string& name, double value, double lowerBound, double upperBound,
                                 int decimals, const std::string& unit, const std::string& description);
  void AddBoundedDoubleParameter(const std::string& name, double value, double lowerBound, double upperBound,
                                 ParameterValueFormatter& formatter, const std::string& description);
  void AddDateTimeParameter(const std::string& name, ZqDateTime value);
  void AddEnumeratedListParameter(const std::string& name, const std::string& description);
  void AddStringParameter(const std::string& name, const std::string& value);
  void AddStatusParameter(const std::string& name, const std::string& value);
  void AddTextParameter(const std::string& name, const std::string& value);
  void AddDirectoryPathParameter(const std::string& name, const std::string& value);
  void AddFilePathParameter(const std::string& name, const std::string& value);
  void AddPathParameter(const std::string& name, const std::string& value);
  void AddCustomUiElement(const std::string& name, CustomUiFactory& factory);
  // Sets the sub-configurable's parent to this configurator (also when the name is refused).
  void AddSubConfigurable(const std::string& name, Configurable& subConfigurable, bool deletedOnReload);
  // Throws std::invalid_argument "Configurator::RemoveParameter() Could not find parameter
  // '<name>'". Observers hear ParameterWillBeRemoved, then ParameterRemoved.
  void RemoveParameter(const std::string& name);

  // Appends to an enumerated parameter; the first entry also becomes its value.
  void AddEnumeratedListParameterEntry(const std::string& name, const std::string& entry);
  void SetParameterValueStepper(const std::string& name, ParameterValueStepper& stepper);
  Parameter& GetParameter(const std::string& name) const;

  std::size_t GetParameterCount() const override;
  std::string GetParameterNameAtIndex(std::size_t index) const override;
  std::string GetParameterTooltipText(const std::string& name) const override;
  std::string GetParameterTypeAtIndex(std::size_t index) const override;
  std::string GetParameterType(const std::string& name) const override;
  bool HasParameter(const std::string& name) const override;

  // While all but the profile parameter are hidden: false for every other name (also unknown
  // ones); otherwise the parameter's own flag.
  bool GetParameterIsVisible(const std::string& name) const override;
  bool GetParameterIsEnabled(const std::string& name) const override;
  bool GetParameterIsPersistent(const std::string& name) const override;
  // Stores the flag; observers hear the change unless all but the profile are hidden (the flag
  // then shows when the hiding ends).
  void SetParameterVisible(const std::string& name, bool visible);
  void SetParameterEnabled(const std::string& name, bool enabled);
  void SetParameterIsPersistent(const std::string& name, bool persistent);

  std::string GetStringParameterValue(const std::string& name) const override;
  std::string GetFormattedParameterValue(const std::string& name) const override;
  // Any kind; then, for the profile parameter, hides or shows the others.
  void SetStringParameterValue(const std::string& name, const std::string& value) override;
  double GetDoubleParameterValue(const std::string& name) const override;
  // Not limited to the bounds.
  void SetDoubleParameterValue(const std::string& name, double value) override;
  double GetParameterUpperBound(const std::string& name) const override;
  double GetParameterLowerBound(const std::string& name) const override;
  std::string GetFormattedParameterUpperValue(const std::string& name) const override;
  std::string GetFormattedParameterLowerValue(const std::string& name) const override;
  bool GetParameterIsLogaritmic(const std::string& name) const override;
  void SetParameterIsLogaritmic(const std::string& name, bool logarithmic);
  void IncrementValue(const std::string& name) override;
  void DecrementValue(const std::string& name) override;
  bool GetBooleanParameterValue(const std::string& name) const override;
  void SetBooleanParameterValue(const std::string& name, bool value) override;
  ZqDateTime GetDateTimeParameterValue(const std::string& name) const override;
  // Any kind: SetStringParameterValue with the date-time's text.
  void SetDateTimeParameterValue(const std::string& name, ZqDateTime value) override;
  std::size_t GetParameterEnumeratedListLength(const std::string& name) const override;
  std::string GetParameterEnumeratedListEntryAtIndex(const std::string& name, std::size_t index) const override;
  std::string GetStatusParameterIcon(const std::string& name) const override;
  // Then tells the parameter observers ParameterChanged.
  void SetStatusParameterIcon(const std::string& name, const std::string& icon) override;
  Configurable& GetSubConfigurable(const std::string& name) const override;
  UiElementHandle CreateCustomUiElement(const std::string& name) override;

  static double CalculateNaturalIncrement(double upper, double lower, int decimals);

  // Enters the receiver under the action name (replacing one entered before) and appends the
  // name; observers hear ParameterActionAdded.
  void AddParameterAction(const std::string& name, const std::string& actionName, ParameterActionReciever& receiver);
  // Removes the first equal name and the receiver; observers hear ParameterActionRemoved, also
  // when nothing was there.
  void RemoveParameterAction(const std::string& name, const std::string& actionName);
  std::size_t GetParameterActionCount(const std::string& name) const override;
  std::string GetParameterActionNameAtIndex(const std::string& name, std::size_t index) const override;
  // Calls the action's receiver; nothing happens for an unknown parameter, and an action
  // without receiver is logged as a warning.
  void PerformParameterAction(const std::string& name, const std::string& actionName) override;

  // Providers are asked in registration order; one may stand twice.
  void AddSubConfigurableProvider(SubConfigurableProvider& provider);
  // Removes every occurrence.
  void RemoveSubConfigurableProvider(SubConfigurableProvider& provider);
  // True at the first provider that provides it.
  bool LoadSubConfigurable(const std::string& name, const std::string& moduleName,
                           const std::string& moduleId) override;
  // Adds a string parameter when this configurator accepts unknown parameters; returns whether
  // it does.
  bool LoadParameter(const std::string& name, const std::string& value) override;
  // Removes every parameter marked deleted-on-reload, in listing order, with notifications.
  void PrepareForReload() override;

  // While the named parameter's value differs from `profileValue`, every other parameter is
  // hidden. The profile parameter is listed first.
  void SetProfileAutoHiding(const std::string& profileParameterName, const std::string& profileValue);
  void SetAllButProfileParameterHidden(bool hide);

  // Copies every parameter's text form in the source's listing order; sub-configurables copy
  // recursively. A name this configurator lacks throws as GetParameter does.
  void CopyConfigurable(const Configurable& source) override;
  // "id", "name", "parent" (the parent's module id, or the text "null"), "parameters".
  ZqKeyValueList GetJsonRepresentation() const override;
  ZqKeyValueList GetJsonRepresentationOfParameter(const std::string& name) const override;
  Configurable* GetParent() const override;
  void SetParent(Configurable* parent, const std::string& nameInParent) override;

 private:
  template <typename Kind>
  Kind& GetParameterOfKind(const std::string& name, const char* error) const;
  template <typename Kind>
  Kind& GetParameterOfKind(const std::string& name, const std::string& error) const;
  Parameter* FindParameter(const std::string& name) const;

  void AnnounceParameterChange(const std::string& name);
  void AnnounceParameterWillBeRemoved(const std::string& name);
  void AnnounceParameterRemoved(const std::string& name);
  void AnnounceParameterVisibilityChange(const std::string& name, bool visible);
  void AnnounceParameterEnabledChange(const std::string& name, bool enabled);
  void AnnounceParameterActionAdded(const std::string& name, const std::string& actionName);
  void AnnounceParameterActionRemoved(const std::string& name, const std::string& actionName);

  const std::string moduleName_;
  const std::string moduleId_;
  std::string configGroup_;
  mutable std::recursive_mutex parameterObserverLock_;
  mutable std::recursive_mutex configurableObserverLock_;
  mutable std::recursive_mutex actionObserverLock_;
  std::set<ConfigurableParameterObserver*> parameterObservers_;
  std::set<ConfigurableObserver*> configurableObservers_;
  std::set<ParameterActionObserver*> actionObservers_;
  mutable std::recursive_mutex parameterLock_;
  std::vector<std::unique_ptr<Parameter>> parameters_;
  std::map<std::string, Parameter*, std::less<>> parametersByName_;
  std::vector<SubConfigurableProvider*> providers_;
  const bool acceptUnknownParameters_;
  bool allButProfileHidden_ = false;
  std::string profileParameterName_;
  std::string profileValue_;
  Configurable* parent_ = nullptr;
  std::string nameInParent_;
};

}  // namespace legacy
