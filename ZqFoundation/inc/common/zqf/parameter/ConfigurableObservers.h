#pragma once

#include <string>

namespace legacy {

class Configurable;

// Told about every value change of a configurable's parameters, on the thread that made it.
class ConfigurableParameterObserver {
 public:
  virtual void ParameterChanged(const std::string& name, Configurable& source) = 0;
  virtual ~ConfigurableParameterObserver() = default;
};

// Told about parameters coming, going and changing their visible and enabled flags.
class ConfigurableObserver {
 public:
  virtual void ParameterAdded(const std::string& name, Configurable& source) = 0;
  virtual void ParameterWillBeRemoved(const std::string& name, Configurable& source) = 0;
  virtual void ParameterRemoved(const std::string& name, Configurable& source) = 0;
  virtual void ParameterVisibilityChanged(const std::string& name, bool visible, Configurable& source) = 0;
  virtual void ParameterEnabledChanged(const std::string& name, bool enabled, Configurable& source) = 0;
  virtual ~ConfigurableObserver() = default;
};

// Told about actions offered for parameters.
class ParameterActionObserver {
 public:
  virtual void ParameterActionAdded(const std::string& name, const std::string& actionName, Configurable& source) = 0;
  virtual void ParameterActionRemoved(const std::string& name, const std::string& actionName, Configurable& source) = 0;
  virtual ~ParameterActionObserver() = default;
};

// Creates sub-configurables by module name and id when stored settings ask for them.
class SubConfigurableProvider {
 public:
  virtual ~SubConfigurableProvider() = default;
  // When it knows a configurable of that module name and id: creates it, adds it to `parent`
  // as a sub-configurable parameter called `name` and returns true; else returns false.
  virtual bool ProvideSubConfigurable(Configurable& parent, std::string name, std::string moduleName,
                                      std::string moduleId) = 0;
};

}  // namespace legacy
