#pragma once

#include <zqf/parameter/Parameter.h>
#include <zqf/time/ZqDateTime.h>

#include <cstddef>
#include <string>
#include <vector>

// The twelve kinds of parameter. Each answers its type identifier, also available as kTypeId.
namespace legacy {

// A bool; text "true"/"false".
class BooleanParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.Boolean";

  BooleanParameter(Configurable& owner, std::string name, bool value, std::string description);

  std::string GetParameterType() const override { return kTypeId; }
  std::string GetStringValue() const override;
  // "true", "True", "TRUE", "false", "False" or "FALSE"; any other text throws
  // std::invalid_argument "BooleanParameter::SetStringValue invalid string argument: <text>"
  // (value unchanged, nothing emitted).
  void SetStringValue(std::string value) override;
  std::string GetFormattedStringValue() const override;
  // "value" is the bool itself.
  ZqKeyValueList GetJsonRepresentation() const override;

  bool GetBooleanValue() const { return booleanValue_; }
  // Stores and emits.
  void SetBooleanValue(bool value);

 private:
  bool booleanValue_;
};

// A double with bounds, shown with a number of decimals and a unit or through a formatter.
// The bounds guide stepping and user interfaces; values set directly are not limited by them.
class BoundedDoubleParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.BoundedDouble";

  // A negative number of decimals means none fixed (16 significant digits).
  BoundedDoubleParameter(Configurable& owner, std::string name, double value, double lowerBound, double upperBound,
                         int decimals, std::string unit, std::string description);
  // Displayed through the formatter, which must outlive the parameter; no decimals fixed.
  BoundedDoubleParameter(Configurable& owner, std::string name, double value, double lowerBound, double upperBound,
                         ParameterValueFormatter& formatter, std::string description);

  std::string GetParameterType() const override { return kTypeId; }
  // 16 significant digits in the shortest general notation.
  std::string GetStringValue() const override;
  // Reads a number as an input stream does (classic locale, leading blanks skipped); a text
  // without a number gives 0. Stores and emits.
  void SetStringValue(std::string value) override;
  // FormatValue of the value.
  std::string GetFormattedStringValue() const override;
  // Adds "logarithmic", "lowerbound", "upperbound", "nonformattedvalue", "decimals", "unit".
  ZqKeyValueList GetJsonRepresentation() const override;
  std::string GetFormattedUpperBoundValue() const { return FormatValue(upperBound_); }
  std::string GetFormattedLowerBoundValue() const { return FormatValue(lowerBound_); }

  double GetDoubleValue() const { return doubleValue_; }
  // Stores and emits.
  void SetDoubleValue(double value);
  double GetLowerBound() const { return lowerBound_; }
  double GetUpperBound() const { return upperBound_; }
  int GetNumberOfDecimalPlaces() const { return decimals_; }
  const std::string& GetUnit() const { return unit_; }
  // A presentation hint, reported in the JSON form only; setting it emits nothing.
  bool GetIsLogarithmic() const { return logarithmic_; }
  void SetIsLogarithmic(bool logarithmic) { logarithmic_ = logarithmic; }
  // The stepper must outlive the parameter.
  void SetParameterValueStepper(ParameterValueStepper& stepper) { stepper_ = &stepper; }

  // The formatter's text; else fixed notation with the decimals (16 significant digits when
  // negative), then a space and the unit when there is one.
  std::string FormatValue(double value) const;
  // With a stepper its next value (bounds not applied); otherwise one natural increment,
  // limited to the bounds. Emits, also when the value did not change.
  void IncrementValue();
  void DecrementValue();
  double CalculateNaturalIncrement() const;
  // 10^-decimals for decimals >= 0; otherwise 0.01 times 10^ceil(log10(upper - lower)) rounded
  // to a whole number (a range of 360 gives 10, of 20 gives 1, of 0.1 or less gives 0).
  static double CalculateNaturalIncrement(double upper, double lower, int decimals);

 private:
  int decimals_;
  double lowerBound_;
  double upperBound_;
  double doubleValue_;
  std::string unit_;
  bool logarithmic_ = false;
  ParameterValueStepper* stepper_ = nullptr;
  ParameterValueFormatter* formatter_ = nullptr;
};

// An instant as ZqDateTime.
class DateTimeParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.DateTime";

  DateTimeParameter(Configurable& owner, std::string name, ZqDateTime value);

  std::string GetParameterType() const override { return kTypeId; }
  // ZqDateTime::ToString.
  std::string GetStringValue() const override;
  // ZqDateTime::FromString, then emits.
  void SetStringValue(std::string value) override;
  // ZqDateTime::GetFormattedString.
  std::string GetFormattedStringValue() const override;
  // "value" is the seconds since 1970.
  ZqKeyValueList GetJsonRepresentation() const override;

  ZqDateTime GetDateTimeValue() const { return dateTimeValue_; }
  // Stores without emitting.
  void SetDateTimeValue(ZqDateTime value) { dateTimeValue_ = value; }

 private:
  ZqDateTime dateTimeValue_;
};

// A text with a list of entries to choose from; nothing checks the value against them.
class EnumeratedParameterList : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.Enumerated";

  EnumeratedParameterList(Configurable& owner, std::string name, std::string description);

  std::string GetParameterType() const override { return kTypeId; }
  // Adds "entries", one {"name": entry} per entry.
  ZqKeyValueList GetJsonRepresentation() const override;

  // Appends; a repeated entry stands twice.
  void AddEnumeratedParameterEntry(std::string entry) { entries_.push_back(std::move(entry)); }
  std::size_t GetEnumeratedValueListLength() const { return entries_.size(); }
  // Throws std::out_of_range at or past the length.
  std::string GetEnumeratedValueAtIndex(std::size_t index) const { return entries_.at(index); }

 private:
  std::vector<std::string> entries_;
};

// A text shown with an icon.
class StatusParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.Status";

  StatusParameter(Configurable& owner, std::string name, std::string value);

  std::string GetParameterType() const override { return kTypeId; }
  // Adds "icon" after "visible".
  ZqKeyValueList GetJsonRepresentation() const override;
};

// Text-valued kinds that differ in how a user interface edits them.
class StringParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.String";
  StringParameter(Configurable& owner, std::string name, std::string value);
  std::string GetParameterType() const override { return kTypeId; }
};

class TextParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.Text";
  TextParameter(Configurable& owner, std::string name, std::string value);
  std::string GetParameterType() const override { return kTypeId; }
};

class DirectoryPathParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.DirectoryPath";
  DirectoryPathParameter(Configurable& owner, std::string name, std::string value);
  std::string GetParameterType() const override { return kTypeId; }
};

class FilePathParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.FilePath";
  FilePathParameter(Configurable& owner, std::string name, std::string value);
  std::string GetParameterType() const override { return kTypeId; }
};

class PathParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.Path";
  PathParameter(Configurable& owner, std::string name, std::string value);
  std::string GetParameterType() const override { return kTypeId; }
};

// An element that the user interface builds through the factory (which must outlive the
// parameter). Never persistent.
class CustomUiElementParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.CustomUiElement";

  CustomUiElementParameter(Configurable& owner, std::string name, CustomUiFactory& factory);

  std::string GetParameterType() const override { return kTypeId; }
  CustomUiFactory& GetFactory() const { return factory_; }

 private:
  CustomUiFactory& factory_;
};

// Nests another configurable, which it never owns. Building it sets the sub-configurable's
// parent to the owner under this parameter's name.
class SubConfigurableParameter : public Parameter {
 public:
  static constexpr const char* kTypeId = "com.brellix.parameter.SubConfigurable";

  SubConfigurableParameter(Configurable& owner, std::string name, Configurable& subConfigurable, bool deletedOnReload);

  std::string GetParameterType() const override { return kTypeId; }
  // Adds "configurable", the sub-configurable's own JSON form.
  ZqKeyValueList GetJsonRepresentation() const override;

  Configurable& GetSubConfigurable() const { return subConfigurable_; }

 private:
  Configurable& subConfigurable_;
};

}  // namespace legacy
