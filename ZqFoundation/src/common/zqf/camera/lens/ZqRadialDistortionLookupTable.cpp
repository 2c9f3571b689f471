/*
 * Converts between angles and radii by linear interpolation in a table of radii taken at equal
 * angle steps from 0 to a maximum angle. The constructor insists on strictly rising, non-negative
 * values, and both lookups rely on that order. Inputs outside the table are held at its ends. The
 * table can be written to a key-value list and rebuilt from it.
 */
#include <zqf/camera/lens/ZqRadialDistortionLookupTable.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

// The default is a straight line from 0 at 0 degrees to 1 at 90, so 45 degrees gives 0.5.
ZqRadialDistortionLookupTable::ZqRadialDistortionLookupTable()
    : ZqRadialDistortionLookupTable({0.0, 1.0}, ZqAngle<double>::Deg(90.0)) {}

ZqRadialDistortionLookupTable::ZqRadialDistortionLookupTable(const std::vector<double>& values,
                                                             ZqAngle<double> maxAngle) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Written so that NaN fails too.
    if (!(values[i] >= 0.0) || (i > 0 && !(values[i] > values[i - 1]))) {
      throw std::invalid_argument(
          "ZqRadialDistortionLookupTable LUT needs to represent a monotonic function with positive values.");
    }
  }
  // Must come before the step is computed, because size() - 1 would wrap around for an empty
  // vector.
  if (values.empty()) {
    throw std::invalid_argument("ZqRadialDistortionLookupTable LUT needs at least one value.");
  }
  mValues = values;
  mMaxAngle = maxAngle;
  mMaxAngleDegrees = maxAngle.Deg();
  // The values mark the ends of the steps, so there is one step fewer than values: {0, 0.4, 1}
  // over 90 degrees gives steps of 45.
  mAngleStep = maxAngle / static_cast<double>(values.size() - 1);
}

ZqRadialDistortionLookupTable ZqRadialDistortionLookupTable::FromKeyValueList(const ZqKeyValueList& list) {
  std::vector<double> values;
  for (const ZqValue& value : list.Get("values").GetValueList()) {
    values.push_back(value.GetDouble());
  }
  const double maxAngleDegrees = list.Get("maxAngleInDeg").GetDouble();
  ZqRadialDistortionLookupTable table(values, ZqAngle<double>::Deg(maxAngleDegrees));
  // Keeps the number exactly as it was read, so that AsList writes it back without rounding from
  // the angle conversion.
  table.mMaxAngleDegrees = maxAngleDegrees;
  return table;
}

ZqKeyValueList ZqRadialDistortionLookupTable::AsList() const {
  ZqValueList values;
  for (double value : mValues) {
    values.Add(value);
  }
  ZqKeyValueList list;
  list.Add({"maxAngleInDeg", mMaxAngleDegrees});
  list.Add({"values", std::move(values)});
  return list;
}

float ZqRadialDistortionLookupTable::AngleToRadius(ZqAngle<double> angle) const {
  const std::size_t n = mValues.size();
  const double a = angle / mAngleStep;
  // Below 0 (or a table whose step is not a positive number) there is no sample to interpolate
  // from; NaN takes the last value, as angles beyond the table do.
  if (a >= 0.0 && a < static_cast<double>(n - 1)) {
    const auto i = static_cast<std::size_t>(std::floor(a));
    const double stepDegrees = mAngleStep.Deg();
    const auto t = static_cast<float>((angle.Deg() - stepDegrees * static_cast<double>(i)) / stepDegrees);
    return static_cast<float>(mValues[i] + static_cast<double>(t) * (mValues[i + 1] - mValues[i]));
  }
  return static_cast<float>(a < 0.0 ? mValues.front() : mValues.back());
}

ZqAngle<double> ZqRadialDistortionLookupTable::RadiusToAngle(double radius) const {
  if (radius <= mValues.front()) {
    return ZqAngle<double>();
  }
  if (radius >= mValues.back()) {
    return mMaxAngle;
  }
  // NaN fails both comparisons above and must leave before the search, whose result would not
  // point between two samples.
  if (!(radius == radius)) {
    return ZqAngle<double>::Rad(radius);
  }
  // The radius now lies strictly between the first and last values, so both i and i + 1 are valid.
  // In the same example table, 0.7 gives i = 1 and t = 0.5, hence 67.5 degrees.
  const auto above = std::upper_bound(mValues.begin(), mValues.end(), radius);
  const auto i = static_cast<std::size_t>(above - mValues.begin()) - 1;
  const auto vi = static_cast<float>(mValues[i]);
  const auto vj = static_cast<float>(mValues[i + 1]);
  const float t = (static_cast<float>(radius) - vi) / (vj - vi);
  return mAngleStep * (static_cast<double>(i) + static_cast<double>(t));
}
