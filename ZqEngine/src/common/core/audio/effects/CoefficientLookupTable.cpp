#include <core/audio/effects/CoefficientLookupTable.h>

#include <zqf/debug/ZqStackTrace.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <cmath>
#include <stdexcept>

using FilterParameter = CoefficientLookupTable::FilterParameter;

FilterParameter::FilterParameter(FilterParameter* parent, const FilterParameterType& type, float value, int order)
    : mType(&type), mValue(value), mOrder(order), mParent(parent) {}

const FilterParameter* FilterParameter::GetFirstSubParameter() const {
  return mSubParameters.empty() ? nullptr : mSubParameters.begin()->second.get();
}

const FilterParameter* FilterParameter::GetLastSubParameter() const {
  return mSubParameters.empty() ? nullptr : mSubParameters.rbegin()->second.get();
}

const FilterParameter* FilterParameter::GetSubParameter(float value) const {
  if (mSubParameters.empty()) {
    ZqPrintError("CoefficientLookupTable::FilterParameter::GetSubParameter() ERROR: No sub-parameters available");
    return nullptr;
  }
  const auto& highest = *mSubParameters.rbegin();
  const auto& lowest = *mSubParameters.begin();
  if (value >= highest.first) {
    return highest.second.get();
  }
  if (std::isnan(value) || value <= lowest.first) {
    return lowest.second.get();
  }
  const auto above = mSubParameters.upper_bound(value);  // smallest value above
  const auto below = std::prev(above);                   // largest value not above
  if (below->first == value) {
    return below->second.get();
  }
  const float hi = above->first;
  const float lo = below->first;
  float toHi = hi - value;
  float toLo = value - lo;
  if (above->second->GetParameterType().kind == CoefficientLookupTable::kNormalizedFrequency) {
    toHi = std::log10(hi) - std::log10(value);
    toLo = std::log10(value) - std::log10(lo);
  }
  return toHi > toLo ? below->second.get() : above->second.get();
}

const FilterParameter* FilterParameter::GetNext() const {
  if (!mParent) {
    return this;
  }
  const auto& siblings = mParent->mSubParameters;
  const auto found = siblings.find(mValue);
  if (found == siblings.end() || std::next(found) == siblings.end()) {
    return this;
  }
  return std::next(found)->second.get();
}

const FilterParameter* FilterParameter::GetPrevious() const {
  if (!mParent) {
    return this;
  }
  const auto& siblings = mParent->mSubParameters;
  const auto found = siblings.find(mValue);
  if (found == siblings.end() || found == siblings.begin()) {
    return this;
  }
  return std::prev(found)->second.get();
}

FilterParameter* FilterParameter::AddSubParameter(const FilterParameterType& type, float value, int order) {
  if (mCoefficients) {
    ZqPrintError(
        "CoefficientLookupTable::FilterParameter::AddSubParameter() ERROR: Adding both sub parameters and coefficients "
        "is not allowed.");
    return nullptr;
  }
  auto child = std::make_unique<FilterParameter>(this, type, value, order);
  FilterParameter* added = child.get();
  auto& slot = mSubParameters[value];
  if (slot) {
    ZqPrintError("%s already got this value",
                 "CoefficientLookupTable::FilterParameter *CoefficientLookupTable::FilterParameter::AddSubParameter("
                 "FilterParameterType &, float, int)");
  }
  slot = std::move(child);
  return added;
}

std::string FilterParameter::PathText() const {
  std::string path;
  for (const FilterParameter* node = this; node; node = node->mParent) {
    path += " -> " + node->GetParameterType().name;
  }
  return path;
}

void FilterParameter::AddCoefficient(float value, bool feedback) {
  if (!mSubParameters.empty()) {
    ZqPrintError("%s", feedback ? "CoefficientLookupTable::FilterParameter::AddACoefficient() ERROR: Adding both sub "
                                  "parameters and coefficients is not allowed."
                                : "CoefficientLookupTable::FilterParameter::AddBCoefficient() ERROR: Adding both sub "
                                  "parameters and coefficients is not allowed.");
    return;
  }
  const size_t length = mOrder >= 0 ? static_cast<size_t>(mOrder) + 1 : 0;
  if (!mCoefficients) {
    mCoefficients = std::make_unique<FilterCoefficients>();
    mCoefficients->a.assign(length, 0.0f);
    if (length > 0) {
      mCoefficients->a[0] = 1.0f;
    }
    mCoefficients->b.assign(length, 0.0f);
    for (const FilterParameter* node = this; node && node->mParent; node = node->mParent) {
      mCoefficients->parameterValues.emplace(node->GetParameterType().name, node->mValue);
    }
  }
  int& count = feedback ? mACount : mBCount;
  std::vector<float>& stored = feedback ? mCoefficients->a : mCoefficients->b;
  if (static_cast<size_t>(count) >= stored.size()) {
    const std::string path = PathText();
    const std::string thread = ZqStackTrace().GetThreadName();
    if (feedback) {
      ZqPrintError(
          "CoefficientLookupTable::FilterParameter::AddACoefficient() ERROR Trying to add too many "
          "'a'-coefficients. From thread %s, Value: %.8f, Parameters:%s",
          thread.c_str(), static_cast<double>(value), path.c_str());
    } else {
      ZqPrintError(
          "CoefficientLookupTable::FilterParameter::AddBCoefficient() ERROR Trying to add too many "
          "'b'-coefficients. From thread %s, Value: %.8f, Parameters:%s",
          thread.c_str(), static_cast<double>(value), path.c_str());
    }
    return;
  }
  stored[static_cast<size_t>(count)] = value;
  if (feedback && count >= 1 && value != 0.0f) {
    mCoefficients->fir = false;
  }
  ++count;
}

void FilterParameter::AddACoefficient(float value) { AddCoefficient(value, true); }

void FilterParameter::AddBCoefficient(float value) { AddCoefficient(value, false); }

const CoefficientLookupTable::FilterCoefficients* FilterParameter::GetFilterCoefficients() const {
  if (!mCoefficients) {
    ZqPrintError(
        "CoefficientLookupTable::FilterParameter::GetFilterCoefficients() ERROR: No filter coefficients available");
  }
  return mCoefficients.get();
}

CoefficientLookupTable::CoefficientLookupTable(int order, std::string filterName)
    : mRootType{std::move(filterName), kRoot, ""}, mOrder(order), mRoot(nullptr, mRootType, -1.0f, order) {}

void CoefficientLookupTable::AddParameterType(const FilterParameterType& type) { mParameterTypes.push_back(type); }

const CoefficientLookupTable::FilterParameterType& CoefficientLookupTable::GetParameterTypeAtIndex(int index) const {
  if (index < 0 || index >= GetParameterTypeCount()) {
    throw ZqException(ZqErrorKind::InvalidInput, "CoefficientLookupTable::GetParameterTypeAtIndex() index " +
                                                     std::to_string(index) + " beyond the " +
                                                     std::to_string(GetParameterTypeCount()) + " parameters");
  }
  return mParameterTypes[static_cast<size_t>(index)];
}

const CoefficientLookupTable::FilterParameterType& CoefficientLookupTable::GetParameterTypeNameAtIndex(
    int index) const {
  return GetParameterTypeAtIndex(index);
}

const CoefficientLookupTable::FilterParameterType& CoefficientLookupTable::GetParameterTypeByName(
    const std::string& name) const {
  for (const FilterParameterType& type : mParameterTypes) {
    if (type.name == name) {
      return type;
    }
  }
  throw ZqException(
      ZqErrorKind::NotFound,
      "const CoefficientLookupTable::FilterParameterType &CoefficientLookupTable::GetParameterTypeByName(std::string) "
      "const: parameter " +
          name + " not found");
}

const FilterParameter& CoefficientLookupTable::LowestAtIndex(int index) const {
  GetParameterTypeAtIndex(index);
  const FilterParameter* node = &mRoot;
  for (int level = 0; level <= index; ++level) {
    node = node->GetFirstSubParameter();
    if (!node) {
      throw ZqException(ZqErrorKind::NotFound,
                        "CoefficientLookupTable: no value stored at parameter level " + std::to_string(level));
    }
  }
  return *node;
}

float CoefficientLookupTable::GetDefaultValueAtIndex(int index) const { return LowestAtIndex(index).GetValue(); }

std::pair<float, float> CoefficientLookupTable::GetValueRangeAtIndex(int index) const {
  const FilterParameter& lowest = LowestAtIndex(index);
  return {lowest.GetValue(), lowest.GetParent()->GetLastSubParameter()->GetValue()};
}

const CoefficientLookupTable::FilterCoefficients* CoefficientLookupTable::GetCoefficients(
    const std::map<std::string, float>& values) const {
  const FilterParameter* node = &mRoot;
  for (const FilterParameterType& type : mParameterTypes) {
    const auto found = values.find(type.name);
    if (found == values.end()) {
      throw ZqException(
          ZqErrorKind::InvalidInput,
          "CoefficientLookupTable::FilterCoefficients *CoefficientLookupTable::GetCoefficients(std::map<std::string, "
          "float>): Parameter " +
              type.name + " not found in input parameter map.");
    }
    node = node->GetSubParameter(found->second);
    if (!node) {
      return nullptr;
    }
  }
  return node->GetFilterCoefficients();
}

const FilterParameter* CoefficientLookupTable::WalkTo(const std::string& name,
                                                      const std::map<std::string, float>& values,
                                                      const char* notFound) const {
  const FilterParameter* node = &mRoot;
  for (const FilterParameterType& type : mParameterTypes) {
    const auto found = values.find(type.name);
    node = node->GetSubParameter(found == values.end() ? 0.0f : found->second);
    if (!node || type.name == name) {
      return node;
    }
  }
  throw ZqException(ZqErrorKind::NotFound, notFound);
}

std::pair<const FilterParameter*, float> CoefficientLookupTable::GetNextValueForParameter(
    const std::string& name, const std::map<std::string, float>& values) const {
  const FilterParameter* reached =
      WalkTo(name, values, "CoefficientLookupTable::GetNextValueForParameter parameter not found");
  if (!reached) {
    return {nullptr, 0.0f};
  }
  const FilterParameter* next = reached->GetNext();
  if (next == reached) {
    return {nullptr, reached->GetValue()};
  }
  return {next, next->GetValue()};
}

std::pair<const FilterParameter*, float> CoefficientLookupTable::GetPreviousValueForParameter(
    const std::string& name, const std::map<std::string, float>& values) const {
  const FilterParameter* reached =
      WalkTo(name, values, "CoefficientLookupTable::GetPreviousValueForParameter parameter not found");
  if (!reached) {
    return {nullptr, 0.0f};
  }
  const FilterParameter* previous = reached->GetPrevious();
  return {previous, previous->GetValue()};
}

size_t CoefficientLookupTable::CountCoefficientSets() const {
  size_t count = 0;
  std::vector<const FilterParameter*> pending{&mRoot};
  while (!pending.empty()) {
    const FilterParameter* node = pending.back();
    pending.pop_back();
    if (!node->HasSubParameter()) {
      count += node->HasFilterCoefficients() ? 1 : 0;
      continue;
    }
    for (const FilterParameter* child = node->GetFirstSubParameter();; child = child->GetNext()) {
      pending.push_back(child);
      if (child == node->GetLastSubParameter()) break;
    }
  }
  return count;
}
