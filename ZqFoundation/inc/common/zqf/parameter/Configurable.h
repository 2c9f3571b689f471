/*
 * Abstract access to an object's settings by parameter name, so that callers such as
 * ConfigurableBinaryStore can work without knowing the implementing class or the parameter kinds.
 * Values can be exchanged as text or in typed form, and changes are reported through the
 * registered observers. Configurables nest: GetSubConfigurable leads down the tree and GetParent
 * leads back up. Loading stored settings first calls for PrepareForReload, then for setting values
 * and entering or creating sub-configurables.
 */
#pragma once

#include <zqf/parameter/ConfigurableObservers.h>
#include <zqf/parameter/Parameter.h>
#include <zqf/time/ZqDateTime.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <string>

namespace legacy {

// An object whose settings are described by parameters, addressed by their names.
// legacy::Configurator is its implementation; see there for behaviour and failures.
class Configurable {
 public:
  virtual ~Configurable() = default;

  // Identity.
  virtual std::string GetModuleName() const = 0;
  // ConfigurableBinaryStore compares this and the module name with a stored root section and
  // throws on a mismatch, so changing either one makes existing images unloadable.
  virtual std::string GetModuleId() const = 0;
  // A path built through the parents: under a parent whose tree id is "rack", a child named "amp"
  // in it gives "rack/amp".
  virtual std::string GetTreeModuleId() const = 0;
  virtual std::string GetConfigGroup() const = 0;

  // Observers (not owned; each must outlive its registration).
  virtual void AddParameterObserver(ConfigurableParameterObserver& observer) = 0;
  virtual void RemoveParameterObserver(ConfigurableParameterObserver& observer) = 0;
  virtual void AddRecursiveParameterObserver(ConfigurableParameterObserver& observer) = 0;
  // Configurator throws for an observer that is not registered and visits sub-configurables first,
  // so one added after the recursive registration can end this call early, with the removals made
  // so far kept.
  virtual void RemoveRecursiveParameterObserver(ConfigurableParameterObserver& observer) = 0;
  virtual void AddConfigurableObserver(ConfigurableObserver& observer) = 0;
  virtual void RemoveConfigurableObserver(ConfigurableObserver& observer) = 0;
  virtual void AddParameterActionObserver(ParameterActionObserver& observer) = 0;
  virtual void RemoveParameterActionObserver(ParameterActionObserver& observer) = 0;

  // Listing.
  virtual std::size_t GetParameterCount() const = 0;
  // The index is a position in the listing order, not a lasting identity: removing a parameter
  // shifts those after it.
  virtual std::string GetParameterNameAtIndex(std::size_t index) const = 0;
  virtual std::string GetParameterTooltipText(const std::string& name) const = 0;
  virtual std::string GetParameterTypeAtIndex(std::size_t index) const = 0;
  virtual std::string GetParameterType(const std::string& name) const = 0;
  // Not a test for existence: while Configurator hides all but the profile parameter, unknown
  // names give false instead of throwing. HasParameter answers that question.
  virtual bool GetParameterIsVisible(const std::string& name) const = 0;
  virtual bool GetParameterIsEnabled(const std::string& name) const = 0;
  virtual bool GetParameterIsPersistent(const std::string& name) const = 0;
  virtual bool HasParameter(const std::string& name) const = 0;

  // Values.
  virtual std::string GetStringParameterValue(const std::string& name) const = 0;
  virtual double GetDoubleParameterValue(const std::string& name) const = 0;
  virtual std::string GetFormattedParameterValue(const std::string& name) const = 0;
  virtual std::string GetFormattedParameterUpperValue(const std::string& name) const = 0;
  virtual std::string GetFormattedParameterLowerValue(const std::string& name) const = 0;
  virtual bool GetBooleanParameterValue(const std::string& name) const = 0;
  virtual ZqDateTime GetDateTimeParameterValue(const std::string& name) const = 0;
  virtual void SetStringParameterValue(const std::string& name, const std::string& value) = 0;
  // Configurator does not clamp: with bounds 0 to 10, setting 12 is accepted, so callers must
  // check the range themselves.
  virtual void SetDoubleParameterValue(const std::string& name, double value) = 0;
  virtual void SetBooleanParameterValue(const std::string& name, bool value) = 0;
  virtual void SetDateTimeParameterValue(const std::string& name, ZqDateTime value) = 0;
  virtual std::string GetStatusParameterIcon(const std::string& name) const = 0;

  // Loading.
  virtual bool LoadSubConfigurable(const std::string& name, const std::string& moduleName,
                                   const std::string& moduleId) = 0;
  // In Configurator the new parameter is a string one whatever the text looks like, so "1.5"
  // loaded this way is not a double parameter.
  virtual bool LoadParameter(const std::string& name, const std::string& value) = 0;

  // Bounded and enumerated values.
  virtual double GetParameterUpperBound(const std::string& name) const = 0;
  virtual double GetParameterLowerBound(const std::string& name) const = 0;
  virtual bool GetParameterIsLogaritmic(const std::string& name) const = 0;
  virtual std::size_t GetParameterEnumeratedListLength(const std::string& name) const = 0;
  virtual std::string GetParameterEnumeratedListEntryAtIndex(const std::string& name, std::size_t index) const = 0;
  virtual void IncrementValue(const std::string& name) = 0;
  virtual void DecrementValue(const std::string& name) = 0;

  // Structure.
  virtual Configurable& GetSubConfigurable(const std::string& name) const = 0;
  virtual void PrepareForReload() = 0;
  // The handle is a shared_ptr<void>, so the caller must already know the element's real type to
  // cast it back.
  virtual UiElementHandle CreateCustomUiElement(const std::string& name) = 0;

  // Actions.
  virtual std::size_t GetParameterActionCount(const std::string& name) const = 0;
  virtual std::string GetParameterActionNameAtIndex(const std::string& name, std::size_t index) const = 0;
  virtual void PerformParameterAction(const std::string& name, const std::string& actionName) = 0;

  // Whole object.
  virtual void CopyConfigurable(const Configurable& source) = 0;
  virtual ZqKeyValueList GetJsonRepresentation() const = 0;
  virtual ZqKeyValueList GetJsonRepresentationOfParameter(const std::string& name) const = 0;
  virtual Configurable* GetParent() const = 0;
  // The parent is held as a plain pointer, so it must stay alive while it is set here.
  virtual void SetParent(Configurable* parent, const std::string& nameInParent) = 0;
  // Configurator reports this as an ordinary ParameterChanged, so observers can be called although
  // the value is the same.
  virtual void SetStatusParameterIcon(const std::string& name, const std::string& icon) = 0;
  virtual void SetConfigGroup(const std::string& group) = 0;
};

}  // namespace legacy
