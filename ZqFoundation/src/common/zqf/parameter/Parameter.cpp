/*
 * Holds a parameter's text and builds the key-value list that describes it. A new text is stored
 * first and then announced, so a listener called through valueChanged_ already reads the new
 * value. JsonRepresentation is the shared builder, and its callers choose the form of the value
 * and whether there is an icon.
 */
#include <zqf/parameter/Parameter.h>

#include <utility>

namespace legacy {

Parameter::Parameter(Configurable& owner, std::string name, std::string value, std::string description)
    : owner_(owner), value_(std::move(value)), name_(std::move(name)), description_(std::move(description)) {}

Parameter::~Parameter() = default;

std::string Parameter::GetStringValue() const { return value_; }

void Parameter::SetStringValue(std::string value) {
  value_ = std::move(value);
  AnnounceValueChange();
}

std::string Parameter::GetFormattedStringValue() const { return value_; }

ZqKeyValueList Parameter::GetJsonRepresentation() const {
  return JsonRepresentation(GetFormattedStringValue(), nullptr);
}

// A null icon leaves out the icon entry, whereas actions is added even when actionNames_ is empty.
ZqKeyValueList Parameter::JsonRepresentation(ZqValue value, const std::string* icon) const {
  ZqKeyValueList list;
  list.Add({"id", GetParameterType()});
  list.Add({"name", name_});
  list.Add({"value", std::move(value)});
  list.Add({"tooltip", description_});
  list.Add({"visible", visible_});
  if (icon != nullptr) list.Add({"icon", *icon});
  ZqValueList actions;
  for (const std::string& action : actionNames_) actions.push_back(ZqKeyValueList("actionname", action));
  list.Add({"actions", std::move(actions)});
  return list;
}

void Parameter::AnnounceValueChange() { valueChanged_(*this); }

}  // namespace legacy
