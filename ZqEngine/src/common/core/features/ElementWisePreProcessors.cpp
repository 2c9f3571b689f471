#include <core/features/ElementWisePreProcessors.h>

#include "PreProcessingSupport.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace ZqPreProcessing {

namespace {

// A contiguous copy of the array (values in logical order) with f applied to every value.
template <typename Array, typename F>
Array MapContiguous(const Array& data, F f) {
  Array output = Array::AsContiguous(data);
  float* values = output.Data();
  const std::size_t count = output.Size();
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = f(values[i]);
  }
  return output;
}

}  // namespace

template <typename Array>
StandardScaler<Array>::StandardScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval, double mean,
                                      double std)
    : ElementWiseStep<Array>(inputShape, interval), mMean(mean), mStd(std) {}

template <typename Array>
void StandardScaler<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  const double mean = mMean;
  const double deviation = mStd;
  const Array output =
      MapContiguous(data, [=](float x) { return static_cast<float>((static_cast<double>(x) - mean) / deviation); });
  this->mDataReady(output, timestamp);
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> StandardScaler<Array>::Copy() const {
  return std::make_unique<StandardScaler>(this->mInputShape, this->mInterval, mMean, mStd);
}

template <typename Array>
RangeScaler<Array>::RangeScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval, double featureMin,
                                double featureMax, double targetMin, double targetMax)
    : ElementWiseStep<Array>(inputShape, interval),
      mFeatureMin(featureMin),
      mFeatureMax(featureMax),
      mTargetMin(targetMin),
      mTargetMax(targetMax) {}

template <typename Array>
void RangeScaler<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  const double featureMin = mFeatureMin;
  const double featureMax = mFeatureMax;
  const double targetMin = mTargetMin;
  const double targetMax = mTargetMax;
  const Array output = MapContiguous(data, [=](float x) {
    return static_cast<float>(
        ((targetMax - targetMin) * (static_cast<double>(x) - featureMin)) / (featureMax - featureMin) + targetMin);
  });
  this->mDataReady(output, timestamp);
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> RangeScaler<Array>::Copy() const {
  return std::make_unique<RangeScaler>(this->mInputShape, this->mInterval, mFeatureMin, mFeatureMax, mTargetMin,
                                       mTargetMax);
}

template <typename Array>
Normalize<Array>::Normalize(typename Array::ShapeType inputShape, ZqTimeInterval interval, NormalizationMethod method,
                            float targetEnergy)
    : ElementWiseStep<Array>(inputShape, interval), mMethod(method), mTargetEnergy(targetEnergy) {}

template <typename Array>
typename Array::value_type Normalize<Array>::GetGain(const Array& data) const {
  if (mMethod == MaxAbs) {
    const float largest = Array::MaxAbs(data);
    return largest > 0.0f ? 1.0f / largest : 1.0f;
  }
  if (mMethod == Energy) {
    const float* values = data.Data();
    const std::size_t count = data.Size();
    float energy = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
      energy += values[i] * values[i];
    }
    return std::sqrt(mTargetEnergy / std::max(energy, 1e-13f));
  }
  const std::string array = support::ArrayName<Array>();
  throw ZqException(ZqErrorKind::InvalidInput, "typename IOType::value_type ZqPreProcessing::Normalize<" + array +
                                                   ">::GetGain(const IOType &) const [IOType = " + array +
                                                   "]: unsupported normalization method.");
}

template <typename Array>
void Normalize<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  const float gain = GetGain(data);
  Array output = data.Copy();
  output *= gain;
  this->mDataReady(output, timestamp);
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Normalize<Array>::Copy() const {
  return std::make_unique<Normalize>(this->mInputShape, this->mInterval, mMethod, mTargetEnergy);
}

template <typename Array>
PowerToDb<Array>::PowerToDb(typename Array::ShapeType inputShape, ZqTimeInterval interval, float threshold)
    : ElementWiseStep<Array>(inputShape, interval), mThreshold(threshold) {}

template <typename Array>
void PowerToDb<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  const float threshold = mThreshold;
  const Array output = MapContiguous(data, [=](float x) { return 10.0f * std::log10(threshold > x ? threshold : x); });
  this->mDataReady(output, timestamp);
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> PowerToDb<Array>::Copy() const {
  return std::make_unique<PowerToDb>(this->mInputShape, this->mInterval, mThreshold);
}

template <typename Array>
Gain<Array>::Gain(typename Array::ShapeType inputShape, ZqTimeInterval interval, double gainInDb)
    : ElementWiseStep<Array>(inputShape, interval), mGainInDb(gainInDb), mGain(std::pow(10.0, gainInDb * 0.05)) {}

template <typename Array>
void Gain<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  Array output = data.Copy();
  output *= static_cast<float>(mGain);
  this->mDataReady(output, timestamp);
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Gain<Array>::Copy() const {
  return std::make_unique<Gain>(this->mInputShape, this->mInterval, mGainInDb);
}

template <typename Array>
LUTScaler<Array>::LUTScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval,
                            std::vector<std::map<float, float>> tables)
    : ElementWiseStep<Array>(inputShape, interval) {
  if constexpr (Array::NDim() != 1) {
    static_cast<void>(tables);
    throw std::invalid_argument("ZqPreProcessing::LUTScaler: only 1D arrays are supported.");
  } else {
    if (tables.size() != inputShape[0]) {
      throw std::invalid_argument("ZqPreProcessing::LUTScaler: size of input shape and size of LUT values must match.");
    }
    for (const auto& table : tables) {
      if (table.size() < 2) {
        throw std::invalid_argument("ZqPreProcessing::LUTScaler: LUT values must have at least two elements.");
      }
    }
    mTables.reserve(tables.size());
    for (auto& table : tables) {
      mTables.emplace_back(std::move(table));
    }
  }
}

template <typename Array>
LUTScaler<Array>::LUTScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval,
                            std::vector<ZqLookupTable> tables)
    : ElementWiseStep<Array>(inputShape, interval), mTables(std::move(tables)) {}

template <typename Array>
void LUTScaler<Array>::AddData(const Array& data, ZqTimestamp timestamp) {
  if (data.Size() != mTables.size()) {
    ZQ_PREPROCESSING_SHAPE_ERROR("Data shape does not match expected shape.");
    return;
  }
  Array output = Array::AsContiguous(data);
  float* values = output.Data();
  for (std::size_t k = 0; k < mTables.size(); ++k) {
    values[k] = mTables[k].Lookup(values[k]);
  }
  this->mDataReady(output, timestamp);
}

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> LUTScaler<Array>::Copy() const {
  return std::unique_ptr<LUTScaler>(new LUTScaler(this->mInputShape, this->mInterval, mTables));
}

#define ZQ_ELEMENT_WISE_INSTANTIATE(Kind)   \
  template class Kind<ZqNDArray<float, 1>>; \
  template class Kind<ZqNDArray<float, 2>>; \
  template class Kind<ZqNDArray<float, 3>>; \
  template class Kind<ZqNDArray<float, 4>>;
ZQ_ELEMENT_WISE_INSTANTIATE(StandardScaler)
ZQ_ELEMENT_WISE_INSTANTIATE(RangeScaler)
ZQ_ELEMENT_WISE_INSTANTIATE(Normalize)
ZQ_ELEMENT_WISE_INSTANTIATE(PowerToDb)
ZQ_ELEMENT_WISE_INSTANTIATE(Gain)
ZQ_ELEMENT_WISE_INSTANTIATE(LUTScaler)
#undef ZQ_ELEMENT_WISE_INSTANTIATE

}  // namespace ZqPreProcessing
