/*
 * Implements the concrete parameter kinds on top of the shared Parameter base. Boolean, bounded
 * double and date-time kinds keep a typed member and pass empty text to the base, so their string
 * methods convert from that member and not from value_. Text-like kinds keep their text in the
 * base. The setters here change the typed value first and then call AnnounceValueChange. The JSON
 * methods start from a base representation, and some kinds append entries of their own.
 */
#include <zqf/parameter/ParameterKinds.h>

#include <zqf/parameter/Configurable.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace legacy {
namespace {

// 16 significant digits in the shortest general notation ("%.16g").
std::string GeneralText(double value) {
  std::ostringstream out;
  // The classic locale fixes the decimal point as "." and adds no digit grouping, whatever global
  // locale the program has set.
  out.imbue(std::locale::classic());
  out << std::setprecision(16) << value;
  return out.str();
}

}  // namespace

// Boolean.

BooleanParameter::BooleanParameter(Configurable& owner, std::string name, bool value, std::string description)
    : Parameter(owner, std::move(name), "", std::move(description)), booleanValue_(value) {}

std::string BooleanParameter::GetStringValue() const { return booleanValue_ ? "true" : "false"; }

// Accepts three spellings of each value; other text, such as "1" or "tRUE", throws. The throw
// comes before the announcement, so a rejected text leaves the old value in place and listeners
// hear nothing.
void BooleanParameter::SetStringValue(std::string value) {
  if (value == "true" || value == "True" || value == "TRUE") {
    booleanValue_ = true;
  } else if (value == "false" || value == "False" || value == "FALSE") {
    booleanValue_ = false;
  } else {
    throw std::invalid_argument("BooleanParameter::SetStringValue invalid string argument: " + value);
  }
  AnnounceValueChange();
}

std::string BooleanParameter::GetFormattedStringValue() const { return GetStringValue(); }

// Passes the bool itself as the value entry, not the "true" or "false" text.
ZqKeyValueList BooleanParameter::GetJsonRepresentation() const { return JsonRepresentation(booleanValue_, nullptr); }

void BooleanParameter::SetBooleanValue(bool value) {
  booleanValue_ = value;
  AnnounceValueChange();
}

// Bounded double.

BoundedDoubleParameter::BoundedDoubleParameter(Configurable& owner, std::string name, double value, double lowerBound,
                                               double upperBound, int decimals, std::string unit,
                                               std::string description)
    : Parameter(owner, std::move(name), "", std::move(description)),
      decimals_(decimals),
      lowerBound_(lowerBound),
      upperBound_(upperBound),
      doubleValue_(value),
      unit_(std::move(unit)) {}

// Keeps the address of the formatter, which must therefore outlive this parameter. The -1 means no
// fixed number of decimals: the natural increment is then derived from the range, and -1 also
// appears as the decimals entry in the JSON.
BoundedDoubleParameter::BoundedDoubleParameter(Configurable& owner, std::string name, double value, double lowerBound,
                                               double upperBound, ParameterValueFormatter& formatter,
                                               std::string description)
    : Parameter(owner, std::move(name), "", std::move(description)),
      decimals_(-1),
      lowerBound_(lowerBound),
      upperBound_(upperBound),
      doubleValue_(value),
      formatter_(&formatter) {}

// Gives the bare number without unit or formatter, unlike GetFormattedStringValue.
std::string BoundedDoubleParameter::GetStringValue() const { return GeneralText(doubleValue_); }

// Reads the leading number and ignores what follows it, so "12.5 mm" sets 12.5.
void BoundedDoubleParameter::SetStringValue(std::string value) {
  std::istringstream in(value);
  in.imbue(std::locale::classic());
  // A failed read leaves 0 (or the largest magnitude on overflow), as the stream sets it.
  double number = 0;
  in >> number;
  doubleValue_ = number;
  AnnounceValueChange();
}

std::string BoundedDoubleParameter::GetFormattedStringValue() const { return FormatValue(doubleValue_); }

// Sends the value twice: as display text under value, and as the plain number under
// nonformattedvalue, so a reader need not parse the unit or the formatter's output.
ZqKeyValueList BoundedDoubleParameter::GetJsonRepresentation() const {
  ZqKeyValueList list = JsonRepresentation(GetFormattedStringValue(), nullptr);
  list.Add({"logarithmic", logarithmic_});
  list.Add({"lowerbound", lowerBound_});
  list.Add({"upperbound", upperBound_});
  list.Add({"nonformattedvalue", doubleValue_});
  list.Add({"decimals", decimals_});
  list.Add({"unit", unit_});
  return list;
}

void BoundedDoubleParameter::SetDoubleValue(double value) {
  doubleValue_ = value;
  AnnounceValueChange();
}

std::string BoundedDoubleParameter::FormatValue(double value) const {
  if (formatter_ != nullptr) return formatter_->FormatParameterValue(name_, value);
  std::string text;
  if (decimals_ >= 0) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals_) << value;
    text = out.str();
  } else {
    text = GeneralText(value);
  }
  if (!unit_.empty()) text += " " + unit_;
  return text;
}

double BoundedDoubleParameter::CalculateNaturalIncrement() const {
  // The static overload takes the upper bound first; swapping the two would give log10 a negative
  // range.
  return CalculateNaturalIncrement(upperBound_, lowerBound_, decimals_);
}

// Non-negative decimals give one unit of the last displayed digit: 2 decimals give 0.01. Otherwise
// the step is a hundredth of the range after rounding that up to a power of ten. For bounds 0 and
// 250, log10 is about 2.4, ceil makes it 3, and 0.01 * 1000 gives a step of 10.
double BoundedDoubleParameter::CalculateNaturalIncrement(double upper, double lower, int decimals) {
  if (decimals >= 0) return std::pow(10.0, -decimals);
  return 0.01 * std::round(std::pow(10.0, std::ceil(std::log10(upper - lower))));
}

void BoundedDoubleParameter::IncrementValue() {
  // A stepper replaces the arithmetic below. Its result goes through SetStringValue, which already
  // announces the change, so returning here avoids a second announcement.
  if (stepper_ != nullptr) {
    SetStringValue(stepper_->GetIncrementedValue(name_));
    return;
  }
  // The last step is shortened to land on the bound: with one decimal and an upper bound of 10,
  // 9.95 goes to 10 and not to 10.05.
  doubleValue_ = std::min(doubleValue_ + CalculateNaturalIncrement(), upperBound_);
  AnnounceValueChange();
}

void BoundedDoubleParameter::DecrementValue() {
  if (stepper_ != nullptr) {
    SetStringValue(stepper_->GetDecrementedValue(name_));
    return;
  }
  // Mirrors the increment: max stops the step at the lower bound.
  doubleValue_ = std::max(doubleValue_ - CalculateNaturalIncrement(), lowerBound_);
  AnnounceValueChange();
}

// Date-time.

DateTimeParameter::DateTimeParameter(Configurable& owner, std::string name, ZqDateTime value)
    : Parameter(owner, std::move(name), "", ""), dateTimeValue_(value) {}

std::string DateTimeParameter::GetStringValue() const { return dateTimeValue_.ToString(); }

void DateTimeParameter::SetStringValue(std::string value) {
  dateTimeValue_.FromString(value);
  AnnounceValueChange();
}

std::string DateTimeParameter::GetFormattedStringValue() const { return dateTimeValue_.GetFormattedString(); }

// The value entry carries the seconds since 1970, while GetFormattedStringValue supplies the
// readable form.
ZqKeyValueList DateTimeParameter::GetJsonRepresentation() const {
  return JsonRepresentation(dateTimeValue_.GetSecondsSince1970(), nullptr);
}

// Enumerated.

EnumeratedParameterList::EnumeratedParameterList(Configurable& owner, std::string name, std::string description)
    : Parameter(owner, std::move(name), "", std::move(description)) {}

// Each entry becomes its own small list with a name key, in the order of entries_.
ZqKeyValueList EnumeratedParameterList::GetJsonRepresentation() const {
  ZqKeyValueList list = Parameter::GetJsonRepresentation();
  ZqValueList entries;
  for (const std::string& entry : entries_) entries.push_back(ZqKeyValueList("name", entry));
  list.Add({"entries", std::move(entries)});
  return list;
}

// Status.

StatusParameter::StatusParameter(Configurable& owner, std::string name, std::string value)
    : Parameter(owner, std::move(name), std::move(value), "") {}

// The icon pointer is never null here, so the icon entry is present even when icon_ is empty.
ZqKeyValueList StatusParameter::GetJsonRepresentation() const {
  return JsonRepresentation(GetFormattedStringValue(), &icon_);
}

// Text-valued kinds.

StringParameter::StringParameter(Configurable& owner, std::string name, std::string value)
    : Parameter(owner, std::move(name), std::move(value), "") {}
// Like the other text-valued kinds here, this one keeps its text in the base and passes an empty
// description.
TextParameter::TextParameter(Configurable& owner, std::string name, std::string value)
    : Parameter(owner, std::move(name), std::move(value), "") {}
DirectoryPathParameter::DirectoryPathParameter(Configurable& owner, std::string name, std::string value)
    : Parameter(owner, std::move(name), std::move(value), "") {}
FilePathParameter::FilePathParameter(Configurable& owner, std::string name, std::string value)
    : Parameter(owner, std::move(name), std::move(value), "") {}
PathParameter::PathParameter(Configurable& owner, std::string name, std::string value)
    : Parameter(owner, std::move(name), std::move(value), "") {}

// Custom user interface.

CustomUiElementParameter::CustomUiElementParameter(Configurable& owner, std::string name, CustomUiFactory& factory)
    : Parameter(owner, std::move(name), "", ""), factory_(factory) {
  persistent_ = false;
}

// Sub-configurable.

SubConfigurableParameter::SubConfigurableParameter(Configurable& owner, std::string name, Configurable& subConfigurable,
                                                   bool deletedOnReload)
    : Parameter(owner, std::move(name), "", ""), subConfigurable_(subConfigurable) {
  deletedOnReload_ = deletedOnReload;
  // Uses the member name_ because the name argument has already been moved into the base and no
  // longer holds the text.
  subConfigurable_.SetParent(&owner, name_);
}

// Nests the sub-configurable's full representation under configurable, next to this parameter's
// own entries.
ZqKeyValueList SubConfigurableParameter::GetJsonRepresentation() const {
  ZqKeyValueList list = Parameter::GetJsonRepresentation();
  list.Add({"configurable", subConfigurable_.GetJsonRepresentation()});
  return list;
}

}  // namespace legacy
