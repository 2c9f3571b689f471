#pragma once

#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The parameter system: named, typed settings of a configurable object that a generic user
// interface can list, show, edit and persist, and that other objects can observe.
namespace legacy {

class Configurable;
class Configurator;

// Implemented by users of the system and handed to parameters; never owned by them.

// Gives the display text of a bounded double parameter's value.
class ParameterValueFormatter {
 public:
  virtual ~ParameterValueFormatter() = default;
  virtual std::string FormatParameterValue(std::string name, double value) = 0;
};

// Gives the text of the next higher or lower value of a bounded double parameter.
class ParameterValueStepper {
 public:
  virtual ~ParameterValueStepper() = default;
  virtual std::string GetIncrementedValue(std::string name) = 0;
  virtual std::string GetDecrementedValue(std::string name) = 0;
};

// What a user interface makes for a custom parameter; its meaning belongs to that interface.
using UiElementHandle = std::shared_ptr<void>;

// Creates the user-interface element of a custom parameter.
class CustomUiFactory {
 public:
  virtual ~CustomUiFactory() = default;
  virtual UiElementHandle CreateUiElement(std::string name) = 0;
};

// Called when an action offered for a parameter is performed.
class ParameterActionReciever {
 public:
  virtual ~ParameterActionReciever() = default;
  virtual void ReceiveParameterAction(std::string name, std::string actionName) = 0;
};

// The base of the twelve parameter kinds. Created on the heap, handed to a configurator and
// owned by it from then on. No lock of its own: the configurator guards it; code that holds a
// parameter directly provides its own exclusion.
class Parameter {
 public:
  // Emitted with the parameter on every value change, on the thread that made it, before the
  // setter returns. Destroyed with the parameter, which disconnects every slot.
  using ValueChangedSignal = ZqSignal<void(const Parameter&)>;

  Parameter(Configurable& owner, std::string name, std::string value, std::string description);
  virtual ~Parameter();
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  // "com.brellix.parameter." followed by the kind's name.
  virtual std::string GetParameterType() const = 0;
  // The text form of the value (the value text for the text-valued kinds).
  virtual std::string GetStringValue() const;
  // Stores the text and emits the signal, also when it is unchanged.
  virtual void SetStringValue(std::string value);
  virtual std::string GetFormattedStringValue() const;
  // "id", "name", "value", "tooltip", "visible", ("icon"), "actions", then the kind's own keys.
  virtual ZqKeyValueList GetJsonRepresentation() const;

  const std::string& GetName() const { return name_; }
  const std::string& GetDescription() const { return description_; }
  bool IsPersistent() const { return persistent_; }
  bool IsVisible() const { return visible_; }
  bool ShouldBeDeletedOnReload() const { return deletedOnReload_; }
  Configurable& GetOwner() const { return owner_; }

  ValueChangedSignal& GetValueChangedSignal() { return valueChanged_; }
  void AnnounceValueChange();

 protected:
  // The common keys with `value` under "value" and, when given, the icon after "visible".
  ZqKeyValueList JsonRepresentation(ZqValue value, const std::string* icon) const;

  // The configurator reads and writes the flags and action fields directly.
  friend class Configurator;

  ValueChangedSignal valueChanged_;
  Configurable& owner_;
  std::string value_;
  std::string name_;
  std::string description_;
  std::string icon_;
  bool visible_ = true;
  bool enabled_ = true;
  bool persistent_ = true;
  bool deletedOnReload_ = false;
  std::vector<std::string> actionNames_;
  std::map<std::string, ParameterActionReciever*> actionReceivers_;
};

}  // namespace legacy
