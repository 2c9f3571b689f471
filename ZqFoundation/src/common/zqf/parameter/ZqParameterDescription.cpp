/*
 * Describes a parameter either by a map of valid values, each with its own sub-parameter
 * descriptions, or by a regular expression with an example and older expressions. The constructors
 * fill one form or the other, and the code tells them apart by whether validValues_ is empty.
 * Create hands out shared pointers to const objects, so one description can sit under several
 * parents without being changed through them. AsList turns the resulting tree into nested
 * key-value lists.
 */
#include <zqf/parameter/ZqParameterDescription.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>
#include <utility>

ZqParameterDescription::ZqParameterDescription(std::string name, std::string userDescriptionText,
                                               ValidValues validValues)
    : name_(std::move(name)),
      userDescriptionText_(std::move(userDescriptionText)),
      validValues_(std::move(validValues)) {}

ZqParameterDescription::ZqParameterDescription(std::string name, std::string userDescriptionText, std::string regex,
                                               std::string example, std::vector<std::string> legacyRegexes)
    : name_(std::move(name)),
      userDescriptionText_(std::move(userDescriptionText)),
      regex_(std::move(regex)),
      example_(std::move(example)),
      legacyRegexes_(std::move(legacyRegexes)) {}

std::shared_ptr<const ZqParameterDescription> ZqParameterDescription::Create(std::string name,
                                                                             std::string userDescriptionText,
                                                                             ValidValues validValues) {
  return std::make_shared<const ZqParameterDescription>(std::move(name), std::move(userDescriptionText),
                                                        std::move(validValues));
}

std::shared_ptr<const ZqParameterDescription> ZqParameterDescription::Create(std::string name,
                                                                             std::string userDescriptionText,
                                                                             std::string regex, std::string example,
                                                                             std::vector<std::string> legacyRegexes) {
  return std::make_shared<const ZqParameterDescription>(std::move(name), std::move(userDescriptionText),
                                                        std::move(regex), std::move(example), std::move(legacyRegexes));
}

// Returns a copy of the map. A description built from a regex has no map, so callers get a
// NotFound exception instead of an empty result.
ZqParameterDescription::ValidValues ZqParameterDescription::GetSubParameterMap() const {
  if (validValues_.empty()) throw ZqException(ZqErrorKind::NotFound, "No valid values");
  return validValues_;
}

ZqKeyValueList ZqParameterDescription::AsList() const {
  ZqKeyValueList list;
  list.Add({"name", name_});
  list.Add({"userDescriptionText", userDescriptionText_});
  if (!validValues_.empty()) {
    ZqValueList entries;
    for (const auto& [key, subParameters] : validValues_) {
      ZqValueList values;
      // Recurses through the sub-parameters and ends at descriptions without valid values. A key
      // "a" with one sub-parameter gives an entry with key "a" and a one-element values list; a
      // key without sub-parameters still gets an entry, with an empty list.
      for (const auto& subParameter : subParameters) values.push_back(subParameter->AsList());
      entries.push_back(ZqKeyValueList().Add({"key", key}).Add({"values", std::move(values)}));
    }
    list.Add({"validValues", std::move(entries)});
  } else if (!regex_.empty()) {
    list.Add({"regex", regex_});
    // The example and the older expressions are written only beside a non-empty regex, and each is
    // left out when empty.
    if (!example_.empty()) list.Add({"example", example_});
    if (!legacyRegexes_.empty()) {
      ZqValueList legacy;
      for (const std::string& text : legacyRegexes_) legacy.push_back(text);
      list.Add({"legacyRegexes", std::move(legacy)});
    }
  }
  return list;
}
