/*
 * Implements one node in a tree of named, typed parameters that can be read, set, watched, given
 * actions and reloaded. parameters_ owns the parameters and fixes their order, parametersByName_
 * finds them, and both change together under parameterLock_. A value change runs from the
 * parameter's signal to the parameter observers; additions, removals and flag changes go to the
 * configurable observers. Each kind of observer has its own recursive lock, held while its
 * observers are called. Sub-configurables are parameters too, and the recursive methods descend
 * through them.
 */
#include <zqf/parameter/Configurator.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace legacy {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Calls `notify` on every observer of the set, under its lock. An exception of one observer
// is logged and the next one is told all the same.
template <typename Observer, typename Notify>
void NotifyEach(std::recursive_mutex& lock, const std::set<Observer*>& observers, const char* format, Notify notify) {
  Lock guard(lock);
  for (Observer* observer : observers) {
    // Covers exceptions derived from std::exception; one of another type ends the loop and reaches
    // the caller.
    try {
      notify(*observer);
    } catch (const std::exception& e) {
      ZqPrintError(format, e.what());
    }
  }
}

// Takes the lock that is held during notifications, so once this returns, no other thread is still
// calling the observer from this set. An observer that is not in the set is an error, not a no-op.
template <typename Observer>
void RemoveObserver(std::recursive_mutex& lock, std::set<Observer*>& observers, Observer& observer, const char* error) {
  Lock guard(lock);
  if (observers.erase(&observer) == 0) throw ZqException(ZqErrorKind::NotFound, error);
}

}  // namespace

// Takes the id before the name; both are strings, so swapped arguments would compile without
// complaint.
Configurator::Configurator(std::string moduleId, std::string moduleName, bool acceptUnknownParameters)
    : moduleName_(std::move(moduleName)),
      moduleId_(std::move(moduleId)),
      acceptUnknownParameters_(acceptUnknownParameters) {}

// Destroys the parameters in list order while the other members, such as the locks and observer
// sets, still exist. No removal is announced.
Configurator::~Configurator() {
  for (auto& parameter : parameters_) parameter.reset();
}

// The parent is asked without holding our lock: the parent may hold its own lock while it asks
// us (its JSON form), so holding ours while asking it could deadlock two threads.
std::string Configurator::GetTreeModuleId() const {
  Configurable* parent = nullptr;
  std::string nameInParent;
  {
    Lock guard(parameterLock_);
    parent = parent_;
    nameInParent = nameInParent_;
  }
  // The root contributes its module name, each level below it the name it has in its parent: a
  // child held as 'Stage' by a root named 'Rig' yields 'Rig/Stage', and the child's own module
  // name does not appear.
  if (parent == nullptr) return moduleName_;
  return parent->GetTreeModuleId() + "/" + nameInParent;
}

std::string Configurator::GetConfigGroup() const {
  Lock guard(parameterLock_);
  return configGroup_;
}

void Configurator::SetConfigGroup(const std::string& group) {
  Lock guard(parameterLock_);
  configGroup_ = group;
}

// Observers.

void Configurator::AddParameterObserver(ConfigurableParameterObserver& observer) {
  Lock guard(parameterObserverLock_);
  // The set holds an observer once, so adding it again changes nothing and a single removal ends
  // the registration.
  parameterObservers_.insert(&observer);
}

void Configurator::RemoveParameterObserver(ConfigurableParameterObserver& observer) {
  RemoveObserver(parameterObserverLock_, parameterObservers_, observer,
                 "Configurator::RemoveParameterObserver: given observer not in list");
}

// Registers the observer in the sub-configurables first and here last. Only those present during
// the call are reached; one added afterwards needs its own registration.
void Configurator::AddRecursiveParameterObserver(ConfigurableParameterObserver& observer) {
  for (std::size_t i = 0; i < GetParameterCount(); ++i) {
    const std::string name = GetParameterNameAtIndex(i);
    if (GetParameterType(name) == SubConfigurableParameter::kTypeId) {
      GetSubConfigurable(name).AddRecursiveParameterObserver(observer);
    }
  }
  AddParameterObserver(observer);
}

// Expects the observer at every level of the tree. If it is missing here, the call throws before
// any sub-configurable is touched; if it is missing further down, the objects after that point
// keep it.
void Configurator::RemoveRecursiveParameterObserver(ConfigurableParameterObserver& observer) {
  RemoveParameterObserver(observer);
  for (std::size_t i = 0; i < GetParameterCount(); ++i) {
    const std::string name = GetParameterNameAtIndex(i);
    if (GetParameterType(name) == SubConfigurableParameter::kTypeId) {
      GetSubConfigurable(name).RemoveRecursiveParameterObserver(observer);
    }
  }
}

void Configurator::AddConfigurableObserver(ConfigurableObserver& observer) {
  Lock guard(configurableObserverLock_);
  configurableObservers_.insert(&observer);
}

void Configurator::RemoveConfigurableObserver(ConfigurableObserver& observer) {
  RemoveObserver(configurableObserverLock_, configurableObservers_, observer,
                 "Configurator::RemoveConfigurableObserver: given observer not in list");
}

void Configurator::AddParameterActionObserver(ParameterActionObserver& observer) {
  Lock guard(actionObserverLock_);
  actionObservers_.insert(&observer);
}

void Configurator::RemoveParameterActionObserver(ParameterActionObserver& observer) {
  RemoveObserver(actionObserverLock_, actionObservers_, observer,
                 "Configurator::RemoveParameterActionObserver: given observer not in list");
}

// Notifications.

void Configurator::AnnounceParameterChange(const std::string& name) {
  Lock guard(parameterObserverLock_);
  // Unlike in NotifyEach, an exception from an observer is not caught here: it ends the loop and
  // leaves this method.
  for (ConfigurableParameterObserver* observer : parameterObservers_) observer->ParameterChanged(name, *this);
}

// Sent while the parameter is still listed, so observers can read its last value or type.
void Configurator::AnnounceParameterWillBeRemoved(const std::string& name) {
  NotifyEach(configurableObserverLock_, configurableObservers_,
             "Configurator::AnnounceParameterWillBeRemoved() WARNING: Caught exception when dispatching "
             "ParameterWillBeRemoved callback: %s",
             [&](ConfigurableObserver& observer) { observer.ParameterWillBeRemoved(name, *this); });
}

// Sent after the parameter is gone from both containers, so observers have just the name to work
// with.
void Configurator::AnnounceParameterRemoved(const std::string& name) {
  NotifyEach(configurableObserverLock_, configurableObservers_,
             "Configurator::AnnounceParameterRemoved() WARNING: Caught exception when dispatching "
             "ParameterRemoved callback: %s",
             [&](ConfigurableObserver& observer) { observer.ParameterRemoved(name, *this); });
}

// Reports the visibility as it appears from outside, which can differ from the stored flag:
// SetAllButProfileParameterHidden announces changes without touching the flags.
void Configurator::AnnounceParameterVisibilityChange(const std::string& name, bool visible) {
  NotifyEach(configurableObserverLock_, configurableObservers_,
             "Configurator::AnnounceParameterVisibilityChange() WARNING: Caught exception when dispatching "
             "ParameterVisibilityChanged callback: %s",
             [&](ConfigurableObserver& observer) { observer.ParameterVisibilityChanged(name, visible, *this); });
}

void Configurator::AnnounceParameterEnabledChange(const std::string& name, bool enabled) {
  NotifyEach(configurableObserverLock_, configurableObservers_,
             "Configurator::AnnounceParameterEnabledChange() WARNING: Caught exception when dispatching "
             "ParameterEnabledChanged callback: %s",
             [&](ConfigurableObserver& observer) { observer.ParameterEnabledChanged(name, enabled, *this); });
}

void Configurator::AnnounceParameterActionAdded(const std::string& name, const std::string& actionName) {
  NotifyEach(actionObserverLock_, actionObservers_,
             "Configurator::AnnounceParameterActionAdded() WARNING: Caught exception when dispatching "
             "ParameterActionAdded callback: %s",
             [&](ParameterActionObserver& observer) { observer.ParameterActionAdded(name, actionName, *this); });
}

void Configurator::AnnounceParameterActionRemoved(const std::string& name, const std::string& actionName) {
  NotifyEach(actionObserverLock_, actionObservers_,
             "Configurator::AnnounceParameterActionRemoved() WARNING: Caught exception when dispatching "
             "ParameterActionRemoved callback: %s",
             [&](ParameterActionObserver& observer) { observer.ParameterActionRemoved(name, actionName, *this); });
}

// Adding and removing.

void Configurator::AddParameter(Parameter* parameter) {
  // Takes ownership before anything can throw, so a parameter refused for its duplicate name is
  // deleted and not leaked.
  std::unique_ptr<Parameter> owned(parameter);
  // A copy, because it is still needed after the parameter has moved into the list.
  const std::string name = owned->GetName();
  {
    Lock guard(parameterLock_);
    if (parametersByName_.count(name) != 0) {
      throw std::invalid_argument("Configurator::AddParameter() Tried to add parameter '" + name + "' twice.");
    }
    // Connected before anyone hears of the parameter, so that no value change goes unheard.
    owned->GetValueChangedSignal().connect([this, name](const Parameter&) { AnnounceParameterChange(name); });
    parametersByName_.emplace(name, owned.get());
    // The profile parameter keeps the first place in the list, whether it is added before or after
    // SetProfileAutoHiding names it.
    if (name == profileParameterName_) {
      parameters_.insert(parameters_.begin(), std::move(owned));
    } else {
      parameters_.push_back(std::move(owned));
    }
  }
  {
    // parameterLock_ is already released here, so other threads can use the parameters while
    // observers run. An exception from an observer is passed on, but the parameter stays added.
    Lock guard(configurableObserverLock_);
    for (ConfigurableObserver* observer : configurableObservers_) observer->ParameterAdded(name, *this);
  }
  // Gives the parameter observers the initial value as a first change, after the configurable
  // observers have learned that the parameter exists.
  AnnounceParameterChange(name);
}

// This and the other typed Add methods just build the parameter; ownership, the duplicate check
// and the announcements are left to AddParameter.
void Configurator::AddBooleanParameter(const std::string& name, bool value, const std::string& description) {
  AddParameter(new BooleanParameter(*this, name, value, description));
}

void Configurator::AddBoundedDoubleParameter(const std::string& name, double value, double lowerBound,
                                             double upperBound, int decimals, const std::string& unit,
                                             const std::string& description) {
  AddParameter(new BoundedDoubleParameter(*this, name, value, lowerBound, upperBound, decimals, unit, description));
}

void Configurator::AddBoundedDoubleParameter(const std::string& name, double value, double lowerBound,
                                             double upperBound, ParameterValueFormatter& formatter,
                                             const std::string& description) {
  AddParameter(new BoundedDoubleParameter(*this, name, value, lowerBound, upperBound, formatter, description));
}

void Configurator::AddDateTimeParameter(const std::string& name, ZqDateTime value) {
  AddParameter(new DateTimeParameter(*this, name, value));
}

void Configurator::AddEnumeratedListParameter(const std::string& name, const std::string& description) {
  AddParameter(new EnumeratedParameterList(*this, name, description));
}

void Configurator::AddStringParameter(const std::string& name, const std::string& value) {
  AddParameter(new StringParameter(*this, name, value));
}

void Configurator::AddStatusParameter(const std::string& name, const std::string& value) {
  AddParameter(new StatusParameter(*this, name, value));
}

void Configurator::AddTextParameter(const std::string& name, const std::string& value) {
  AddParameter(new TextParameter(*this, name, value));
}

void Configurator::AddDirectoryPathParameter(const std::string& name, const std::string& value) {
  AddParameter(new DirectoryPathParameter(*this, name, value));
}

void Configurator::AddFilePathParameter(const std::string& name, const std::string& value) {
  AddParameter(new FilePathParameter(*this, name, value));
}

void Configurator::AddPathParameter(const std::string& name, const std::string& value) {
  AddParameter(new PathParameter(*this, name, value));
}

void Configurator::AddCustomUiElement(const std::string& name, CustomUiFactory& factory) {
  AddParameter(new CustomUiElementParameter(*this, name, factory));
}

void Configurator::AddSubConfigurable(const std::string& name, Configurable& subConfigurable, bool deletedOnReload) {
  AddParameter(new SubConfigurableParameter(*this, name, subConfigurable, deletedOnReload));
}

// Announces a removal twice, before and after it takes effect. An unknown name throws before any
// observer hears of it.
void Configurator::RemoveParameter(const std::string& name) {
  {
    Lock guard(parameterLock_);
    auto found = parametersByName_.find(name);
    if (found == parametersByName_.end()) {
      throw std::invalid_argument("Configurator::RemoveParameter() Could not find parameter '" + name + "'");
    }
    AnnounceParameterWillBeRemoved(name);
    // The observers may have changed the listing: look the parameter up again.
    found = parametersByName_.find(name);
    // An observer may have removed the parameter itself during the first announcement; then there
    // is nothing left to erase here.
    if (found != parametersByName_.end()) {
      Parameter* parameter = found->second;
      parametersByName_.erase(found);
      auto listed = std::find_if(parameters_.begin(), parameters_.end(),
                                 [&](const std::unique_ptr<Parameter>& p) { return p.get() == parameter; });
      // The search needs no check for end(), because both containers hold the same parameters.
      // Moving the owner out first delays the destructor until neither container lists the
      // parameter, though parameterLock_ is still held when it runs.
      std::unique_ptr<Parameter> removed = std::move(*listed);
      parameters_.erase(listed);
    }
  }
  AnnounceParameterRemoved(name);
}

// Lookup.

Parameter* Configurator::FindParameter(const std::string& name) const {
  // This lock ends on return, so a caller that goes on to use the pointer has to hold
  // parameterLock_ itself to keep another thread from removing the parameter. The mutex is
  // recursive, which lets the two locks nest.
  Lock guard(parameterLock_);
  const auto found = parametersByName_.find(name);
  return found == parametersByName_.end() ? nullptr : found->second;
}

Parameter& Configurator::GetParameter(const std::string& name) const {
  Parameter* parameter = FindParameter(name);
  if (parameter == nullptr) {
    throw std::invalid_argument("Configurator::GetParameter could not find parameter '" + name + "'");
  }
  return *parameter;
}

// The comparison of type ids is what makes the static_cast valid. It asks for the exact id, so a
// derived kind with an id of its own would be refused. The error text names the public method that
// was called.
template <typename Kind>
Kind& Configurator::GetParameterOfKind(const std::string& name, const char* error) const {
  Parameter& parameter = GetParameter(name);
  if (parameter.GetParameterType() != Kind::kTypeId) throw std::invalid_argument(error);
  return static_cast<Kind&>(parameter);
}

// For messages put together with the parameter name. The text lives until the call returns, and
// the exception keeps its own copy.
template <typename Kind>
Kind& Configurator::GetParameterOfKind(const std::string& name, const std::string& error) const {
  return GetParameterOfKind<Kind>(name, error.c_str());
}

std::size_t Configurator::GetParameterCount() const {
  Lock guard(parameterLock_);
  return parameters_.size();
}

// Throws std::out_of_range for an index past the end. The count and each name are read under
// separate locks, so a loop over both can meet that when another thread removes a parameter in
// between.
std::string Configurator::GetParameterNameAtIndex(std::size_t index) const {
  Lock guard(parameterLock_);
  return parameters_.at(index)->GetName();
}

std::string Configurator::GetParameterTooltipText(const std::string& name) const {
  // Held across the lookup and the read, so the parameter cannot vanish between the two; the
  // getters below do the same.
  Lock guard(parameterLock_);
  return GetParameter(name).GetDescription();
}

std::string Configurator::GetParameterTypeAtIndex(std::size_t index) const {
  Lock guard(parameterLock_);
  return parameters_.at(index)->GetParameterType();
}

std::string Configurator::GetParameterType(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameter(name).GetParameterType();
}

bool Configurator::HasParameter(const std::string& name) const { return FindParameter(name) != nullptr; }

// Flags.

bool Configurator::GetParameterIsVisible(const std::string& name) const {
  Lock guard(parameterLock_);
  // While hiding is on, the answer is false for every other name, even one that does not exist,
  // and the stored flag is left alone. An unknown name throws once hiding is off.
  if (allButProfileHidden_ && name != profileParameterName_) return false;
  return GetParameter(name).visible_;
}

bool Configurator::GetParameterIsEnabled(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameter(name).enabled_;
}

bool Configurator::GetParameterIsPersistent(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameter(name).persistent_;
}

void Configurator::SetParameterVisible(const std::string& name, bool visible) {
  bool announce = false;
  {
    Lock guard(parameterLock_);
    Parameter& parameter = GetParameter(name);
    // An unchanged flag returns early, so observers hear of real changes only.
    if (parameter.visible_ == visible) return;
    parameter.visible_ = visible;
    // While hiding is on, the flag is stored without an announcement; when hiding ends, the
    // parameters whose flag is set are announced as visible.
    announce = !allButProfileHidden_;
  }
  if (announce) AnnounceParameterVisibilityChange(name, visible);
}

void Configurator::SetParameterEnabled(const std::string& name, bool enabled) {
  {
    Lock guard(parameterLock_);
    Parameter& parameter = GetParameter(name);
    if (parameter.enabled_ == enabled) return;
    parameter.enabled_ = enabled;
  }
  // Sent after the lock is released, so observers do not run under parameterLock_ unless the
  // caller already holds it.
  AnnounceParameterEnabledChange(name, enabled);
}

void Configurator::SetParameterIsPersistent(const std::string& name, bool persistent) {
  Lock guard(parameterLock_);
  GetParameter(name).persistent_ = persistent;
}

// Values.

std::string Configurator::GetStringParameterValue(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameter(name).GetStringValue();
}

std::string Configurator::GetFormattedParameterValue(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameter(name).GetFormattedStringValue();
}

void Configurator::SetStringParameterValue(const std::string& name, const std::string& value) {
  bool isProfile = false;
  bool hide = false;
  {
    Lock guard(parameterLock_);
    // Comes first, so a value the parameter refuses by throwing leaves the hiding as it was.
    GetParameter(name).SetStringValue(value);
    isProfile = name == profileParameterName_;
    // Any text other than the profile value hides the rest. This matters just for the profile
    // parameter, which the line above has singled out.
    hide = value != profileValue_;
  }
  if (isProfile) SetAllButProfileParameterHidden(hide);
}

double Configurator::GetDoubleParameterValue(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<BoundedDoubleParameter>(name,
                                                    "GetDoubleParameterValue called for parameter of non-double type")
      .GetDoubleValue();
}

void Configurator::SetDoubleParameterValue(const std::string& name, double value) {
  Lock guard(parameterLock_);
  GetParameterOfKind<BoundedDoubleParameter>(name,
                                             "SetDoubleParameterValue only supported for BoundedDouble parameters")
      .SetDoubleValue(value);
}

double Configurator::GetParameterUpperBound(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<BoundedDoubleParameter>(
             name, "GetParameterUpperBound can only be called for parameters of type BoundedDoubleParameter")
      .GetUpperBound();
}

double Configurator::GetParameterLowerBound(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<BoundedDoubleParameter>(
             name, "GetParameterLowerBound can only be called for parameters of type BoundedDoubleParameter")
      .GetLowerBound();
}

std::string Configurator::GetFormattedParameterUpperValue(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<BoundedDoubleParameter>(
             name, "GetFormattedParameterUpperValue called for parameter of invalid type")
      .GetFormattedUpperBoundValue();
}

std::string Configurator::GetFormattedParameterLowerValue(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<BoundedDoubleParameter>(
             name, "GetFormattedParameterLowerValue called for parameter of invalid type")
      .GetFormattedLowerBoundValue();
}

bool Configurator::GetParameterIsLogaritmic(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<BoundedDoubleParameter>(
             name, "GetParameterIsLogaritmic can only be called for parameters of type BoundedDoubleParameter")
      .GetIsLogarithmic();
}

void Configurator::SetParameterIsLogaritmic(const std::string& name, bool logarithmic) {
  Lock guard(parameterLock_);
  GetParameterOfKind<BoundedDoubleParameter>(
      name, "SetParameterIsLogaritmic can only be called for parameters of type BoundedDoubleParameter")
      .SetIsLogarithmic(logarithmic);
}

void Configurator::IncrementValue(const std::string& name) {
  Lock guard(parameterLock_);
  GetParameterOfKind<BoundedDoubleParameter>(name,
                                             "Configurator::IncrementValue not supported for parameter '" + name + "'")
      .IncrementValue();
}

void Configurator::DecrementValue(const std::string& name) {
  Lock guard(parameterLock_);
  GetParameterOfKind<BoundedDoubleParameter>(name,
                                             "Configurator::DecrementValue not supported for parameter '" + name + "'")
      .DecrementValue();
}

bool Configurator::GetBooleanParameterValue(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<BooleanParameter>(name, "GetBooleanParameterValue called for parameter of non-boolean type")
      .GetBooleanValue();
}

void Configurator::SetBooleanParameterValue(const std::string& name, bool value) {
  Lock guard(parameterLock_);
  GetParameterOfKind<BooleanParameter>(
      name, "Configurator::SetBooleanParameterValue not supported for non-boolean parameter '" + name + "'")
      .SetBooleanValue(value);
}

ZqDateTime Configurator::GetDateTimeParameterValue(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<DateTimeParameter>(name, "GetDateTimeParameterValue called for parameter of non-date type")
      .GetDateTimeValue();
}

// Goes through the text form and so through SetStringParameterValue, including its check for the
// profile parameter.
void Configurator::SetDateTimeParameterValue(const std::string& name, ZqDateTime value) {
  SetStringParameterValue(name, value.ToString());
}

std::size_t Configurator::GetParameterEnumeratedListLength(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<EnumeratedParameterList>(
             name, "GetParameterEnumeratedListLength can only be called for parameters of type EnumeratedListParameter")
      .GetEnumeratedValueListLength();
}

std::string Configurator::GetParameterEnumeratedListEntryAtIndex(const std::string& name, std::size_t index) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<EnumeratedParameterList>(
             name,
             "GetParameterEnumeratedListEntryAtIndex can only be called for parameters of type EnumeratedListParameter")
      .GetEnumeratedValueAtIndex(index);
}

void Configurator::AddEnumeratedListParameterEntry(const std::string& name, const std::string& entry) {
  bool first = false;
  {
    Lock guard(parameterLock_);
    auto& parameter = GetParameterOfKind<EnumeratedParameterList>(
        name, "AddEnumeratedListParameterEntry not supported for parameter '" + name + "'");
    parameter.AddEnumeratedParameterEntry(entry);
    // Read after the entry was added, so a length of 1 means the list was empty before.
    first = parameter.GetEnumeratedValueListLength() == 1;
  }
  // The first entry also becomes the current value: adding 'Low' and then 'High' to an empty list
  // leaves 'Low' selected.
  if (first) SetStringParameterValue(name, entry);
}

void Configurator::SetParameterValueStepper(const std::string& name, ParameterValueStepper& stepper) {
  Lock guard(parameterLock_);
  GetParameterOfKind<BoundedDoubleParameter>(name,
                                             "SetParameterValueStepper not supported for parameter '" + name + "'")
      .SetParameterValueStepper(stepper);
}

std::string Configurator::GetStatusParameterIcon(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<StatusParameter>(name, "GetStatusParameterIcon only supported for StatusString parameters")
      .icon_;
}

void Configurator::SetStatusParameterIcon(const std::string& name, const std::string& icon) {
  Lock guard(parameterLock_);
  GetParameterOfKind<StatusParameter>(name, "SetStatusParameterIcon only supported for StatusString parameters").icon_ =
      icon;
  // The icon is written straight into its field, past the value and its signal, so the change has
  // to be announced by hand.
  AnnounceParameterChange(name);
}

// The reference is used after the lock has ended, so the caller has to make sure that the
// sub-configurable is not destroyed meanwhile.
Configurable& Configurator::GetSubConfigurable(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameterOfKind<SubConfigurableParameter>(
             name, "GetSubConfigurable can only be called for parameters of type SubConfigurable")
      .GetSubConfigurable();
}

// The factory runs with parameterLock_ held, so other threads wait for the parameters until the
// element exists.
UiElementHandle Configurator::CreateCustomUiElement(const std::string& name) {
  Lock guard(parameterLock_);
  return GetParameterOfKind<CustomUiElementParameter>(
             name, "CreateCustomUiElement can only be called for parameters of type CustomUiElement")
      .GetFactory()
      .CreateUiElement(name);
}

double Configurator::CalculateNaturalIncrement(double upper, double lower, int decimals) {
  return BoundedDoubleParameter::CalculateNaturalIncrement(upper, lower, decimals);
}

// Actions.

void Configurator::AddParameterAction(const std::string& name, const std::string& actionName,
                                      ParameterActionReciever& receiver) {
  {
    Lock guard(parameterLock_);
    Parameter& parameter = GetParameter(name);
    parameter.actionNames_.push_back(actionName);
    // actionNames_ keeps the order for access by index, and this map finds the receiver by name.
    // It stores a bare pointer, so the receiver must live until the action is removed.
    parameter.actionReceivers_[actionName] = &receiver;
  }
  AnnounceParameterActionAdded(name, actionName);
}

void Configurator::RemoveParameterAction(const std::string& name, const std::string& actionName) {
  {
    Lock guard(parameterLock_);
    Parameter& parameter = GetParameter(name);
    auto listed = std::find(parameter.actionNames_.begin(), parameter.actionNames_.end(), actionName);
    // An action that is not listed is no error, and its removal is announced all the same; an
    // unknown parameter has already thrown above.
    if (listed != parameter.actionNames_.end()) parameter.actionNames_.erase(listed);
    parameter.actionReceivers_.erase(actionName);
  }
  AnnounceParameterActionRemoved(name, actionName);
}

std::size_t Configurator::GetParameterActionCount(const std::string& name) const {
  Lock guard(parameterLock_);
  return GetParameter(name).actionNames_.size();
}

std::string Configurator::GetParameterActionNameAtIndex(const std::string& name, std::size_t index) const {
  Lock guard(parameterLock_);
  return GetParameter(name).actionNames_.at(index);
}

void Configurator::PerformParameterAction(const std::string& name, const std::string& actionName) {
  Lock guard(parameterLock_);
  Parameter* parameter = FindParameter(name);
  // Unlike the other methods, an unknown parameter is ignored here without an exception, and an
  // action without a receiver leads to no more than a warning.
  if (parameter == nullptr) return;
  const auto receiver = parameter->actionReceivers_.find(actionName);
  if (receiver == parameter->actionReceivers_.end()) {
    ZqPrintWarning("Configurator::PerformParameterAction() no receiver for action '%s' of parameter '%s'",
                   actionName.c_str(), name.c_str());
    return;
  }
  // The receiver runs under parameterLock_. It may call back into this object on the same thread,
  // but must not wait for another thread that needs the lock.
  receiver->second->ReceiveParameterAction(name, actionName);
}

// Sub-configurables and loading.

void Configurator::AddSubConfigurableProvider(SubConfigurableProvider& provider) {
  Lock guard(parameterLock_);
  providers_.push_back(&provider);
}

void Configurator::RemoveSubConfigurableProvider(SubConfigurableProvider& provider) {
  Lock guard(parameterLock_);
  // Removes every entry of this provider, and does nothing if there is none.
  providers_.erase(std::remove(providers_.begin(), providers_.end(), &provider), providers_.end());
}

bool Configurator::LoadSubConfigurable(const std::string& name, const std::string& moduleName,
                                       const std::string& moduleId) {
  std::vector<SubConfigurableProvider*> providers;
  {
    Lock guard(parameterLock_);
    // Works on a copy, so the providers run without the lock and may register or remove providers
    // without disturbing the loop. A provider taken from the copy must still be alive when its
    // turn comes.
    providers = providers_;
  }
  for (SubConfigurableProvider* provider : providers) {
    // Providers are asked in the order of registration, and the first that returns true ends the
    // search.
    if (provider->ProvideSubConfigurable(*this, name, moduleName, moduleId)) return true;
  }
  return false;
}

// Stores an unknown parameter as a string if this object was built to accept such parameters, and
// returns whether it did. The name must not exist yet, since AddParameter throws on a duplicate.
bool Configurator::LoadParameter(const std::string& name, const std::string& value) {
  if (acceptUnknownParameters_) AddStringParameter(name, value);
  return acceptUnknownParameters_;
}

void Configurator::PrepareForReload() {
  std::vector<std::string> names;
  {
    Lock guard(parameterLock_);
    // Names are collected first, because RemoveParameter erases from this list and would
    // invalidate the iteration.
    for (const auto& parameter : parameters_) {
      if (parameter->ShouldBeDeletedOnReload()) names.push_back(parameter->GetName());
    }
  }
  for (const std::string& name : names) RemoveParameter(name);
}

// Profile hiding.

void Configurator::SetProfileAutoHiding(const std::string& profileParameterName, const std::string& profileValue) {
  bool hide = false;
  {
    Lock guard(parameterLock_);
    profileParameterName_ = profileParameterName;
    profileValue_ = profileValue;
    // Without a parameter of that name nothing is hidden. Both calls lock again, which the
    // recursive mutex allows.
    hide = HasParameter(profileParameterName) && GetStringParameterValue(profileParameterName) != profileValue;
  }
  SetAllButProfileParameterHidden(hide);
  Lock guard(parameterLock_);
  auto profile = std::find_if(parameters_.begin(), parameters_.end(), [&](const std::unique_ptr<Parameter>& p) {
    return p->GetName() == profileParameterName_;
  });
  // Moves the profile parameter to the front and keeps the order of the rest: a, b, P, c becomes
  // P, a, b, c.
  if (profile != parameters_.end()) std::rotate(parameters_.begin(), profile, profile + 1);
}

// Does nothing if the state already matches. The stored flags stay untouched, so each parameter
// gets its own visibility back when hiding ends. With P as profile, a visible and b switched off,
// hiding announces a, and showing announces P and a.
void Configurator::SetAllButProfileParameterHidden(bool hide) {
  Lock guard(parameterLock_);
  if (!allButProfileHidden_ && hide) {
    // Loops by index because an observer may add or remove parameters during the callback, which
    // could invalidate iterators.
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      const std::string name = parameters_[i]->GetName();
      if (name != profileParameterName_ && GetParameterIsVisible(name)) AnnounceParameterVisibilityChange(name, false);
    }
    // Set after the loop, because GetParameterIsVisible answers false for all but the profile
    // parameter as soon as this is true, and nothing would be announced.
    allButProfileHidden_ = true;
  } else if (allButProfileHidden_ && !hide) {
    // Cleared before the loop for the same reason: the query then goes by the stored flags again.
    allButProfileHidden_ = false;
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
      const std::string name = parameters_[i]->GetName();
      if (GetParameterIsVisible(name)) AnnounceParameterVisibilityChange(name, true);
    }
  }
}

// Whole object.

void Configurator::CopyConfigurable(const Configurable& source) {
  // Copies values by name and creates nothing, so each parameter of the source must exist here;
  // the first one missing throws, with earlier values already copied. Parameters found only in
  // this object keep their values.
  for (std::size_t i = 0; i < source.GetParameterCount(); ++i) {
    const std::string name = source.GetParameterNameAtIndex(i);
    if (source.GetParameterType(name) == SubConfigurableParameter::kTypeId) {
      // Both sides must hold a sub-configurable under this name, since GetSubConfigurable throws
      // for other kinds.
      GetSubConfigurable(name).CopyConfigurable(source.GetSubConfigurable(name));
    } else {
      SetStringParameterValue(name, source.GetStringParameterValue(name));
    }
  }
}

ZqKeyValueList Configurator::GetJsonRepresentation() const {
  Configurable* parent = GetParent();
  // The parent is asked before our own lock is taken, for the deadlock reason given at
  // GetTreeModuleId. A root reports the text 'null' as its parent.
  const std::string parentId = parent != nullptr ? parent->GetModuleId() : std::string("null");
  // Held over the whole list, so the representation does not mix parameters from before and after
  // an addition or removal.
  Lock guard(parameterLock_);
  ZqValueList parameters;
  for (const auto& parameter : parameters_) parameters.push_back(parameter->GetJsonRepresentation());
  return ZqKeyValueList()
      .Add({"id", moduleId_})
      .Add({"name", moduleName_})
      .Add({"parent", parentId})
      .Add({"parameters", std::move(parameters)});
}

ZqKeyValueList Configurator::GetJsonRepresentationOfParameter(const std::string& name) const {
  return GetParameter(name).GetJsonRepresentation();
}

Configurable* Configurator::GetParent() const {
  Lock guard(parameterLock_);
  return parent_;
}

// Sets both fields under one lock, so GetTreeModuleId cannot pair a new parent with an old name. A
// null parent makes this object a root.
void Configurator::SetParent(Configurable* parent, const std::string& nameInParent) {
  Lock guard(parameterLock_);
  parent_ = parent;
  nameInParent_ = nameInParent;
}

}  // namespace legacy
