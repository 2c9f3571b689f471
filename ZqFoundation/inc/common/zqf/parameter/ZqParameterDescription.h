#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Describes one settable parameter of a device or service for user interfaces and remote
// clients: its name, a sentence for the user, and either the values it may take (each with the
// further parameters that then apply) or a regular expression with an example.
// Immutable; shared as std::shared_ptr<const ZqParameterDescription>.
class ZqParameterDescription {
 public:
  using SubParameters = std::vector<std::shared_ptr<const ZqParameterDescription>>;
  using ValidValues = std::map<std::string, SubParameters>;

  // A parameter with valid values; the pattern fields stay empty.
  ZqParameterDescription(std::string name, std::string userDescriptionText, ValidValues validValues);
  // A parameter described by a pattern; the valid values stay empty.
  ZqParameterDescription(std::string name, std::string userDescriptionText, std::string regex, std::string example,
                         std::vector<std::string> legacyRegexes);

  static std::shared_ptr<const ZqParameterDescription> Create(std::string name, std::string userDescriptionText,
                                                              ValidValues validValues);
  static std::shared_ptr<const ZqParameterDescription> Create(std::string name, std::string userDescriptionText,
                                                              std::string regex, std::string example,
                                                              std::vector<std::string> legacyRegexes);

  std::string GetName() const { return name_; }
  // Throws std::runtime_error "No valid values" when the map is empty.
  ValidValues GetSubParameterMap() const;

  // "name", "userDescriptionText", then "validValues" (entries in key order, each "key" and
  // "values") or else "regex" with "example" and "legacyRegexes" when they are not empty.
  ZqKeyValueList AsList() const;

 private:
  std::string name_;
  std::string userDescriptionText_;
  ValidValues validValues_;
  std::string regex_;
  std::string example_;
  std::vector<std::string> legacyRegexes_;
};
