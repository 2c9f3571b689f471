#pragma once

#include <core/features/ZqLookupTable.h>
#include <core/features/ZqPreProcessing.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// The steps that map every value of an array to a new value and keep its shape: one array in,
// one array of the same shape out, announced inside AddData with the same timestamp. Their
// output shape is the input shape and their output length the input interval. They keep no
// state between arrays. Values are taken by logical index, so a transposed (non-contiguous)
// input maps like its contiguous copy.
namespace ZqPreProcessing {

// What the element-wise steps share: the input shape, the interval and the signal.
template <typename Array>
class ElementWiseStep : public PreProcessor<Array, Array> {
 public:
  using typename PreProcessor<Array, Array>::DataReadySignal;

  DataReadySignal& GetDataReadySignal() override { return mDataReady; }
  typename Array::ShapeType GetOutputShape() const override { return mInputShape; }
  ZqTimeInterval GetOutputLength() const override { return mInterval; }

 protected:
  ElementWiseStep(typename Array::ShapeType inputShape, ZqTimeInterval interval)
      : mInputShape(inputShape), mInterval(interval) {}

  const typename Array::ShapeType mInputShape;
  const ZqTimeInterval mInterval;
  DataReadySignal mDataReady;
};

// (x - mean) / std in double, into a new contiguous array. A std of 0 gives what IEEE division
// gives.
template <typename Array>
class StandardScaler : public ElementWiseStep<Array> {
 public:
  StandardScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval, double mean, double std);
  void AddData(const Array& data, ZqTimestamp timestamp) override;
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

 private:
  const double mMean;
  const double mStd;
};

// ((targetMax - targetMin) (x - featureMin)) / (featureMax - featureMin) + targetMin in double,
// into a new contiguous array; no clipping.
template <typename Array>
class RangeScaler : public ElementWiseStep<Array> {
 public:
  RangeScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval, double featureMin, double featureMax,
              double targetMin, double targetMax);
  void AddData(const Array& data, ZqTimestamp timestamp) override;
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

 private:
  const double mFeatureMin;
  const double mFeatureMax;
  const double mTargetMin;
  const double mTargetMax;
};

// How Normalize finds its factor.
enum NormalizationMethod : int32_t { MaxAbs = 0, Energy = 1 };

// x x GetGain(array) on a copy of the array (same layout).
template <typename Array>
class Normalize : public ElementWiseStep<Array> {
 public:
  // targetEnergy is a linear power ratio.
  Normalize(typename Array::ShapeType inputShape, ZqTimeInterval interval, NormalizationMethod method,
            float targetEnergy);
  void AddData(const Array& data, ZqTimestamp timestamp) override;
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

  // MaxAbs: 1 / max |x|, or 1 when that is not above 0. Energy: sqrt(targetEnergy / max(sum of
  // x^2, 1e-13)), the sum in single precision. Another method throws std::runtime_error
  // "typename IOType::value_type ZqPreProcessing::Normalize<ZqNDArray<float, N>>::GetGain(const
  // IOType &) const [IOType = ZqNDArray<float, N>]: unsupported normalization method.".
  typename Array::value_type GetGain(const Array& data) const;

 private:
  const NormalizationMethod mMethod;
  const float mTargetEnergy;
};

// 10 log10(threshold > x ? threshold : x) in float, into a new contiguous array: a floor, and a
// NaN stays NaN.
template <typename Array>
class PowerToDb : public ElementWiseStep<Array> {
 public:
  PowerToDb(typename Array::ShapeType inputShape, ZqTimeInterval interval, float threshold);
  void AddData(const Array& data, ZqTimestamp timestamp) override;
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

 private:
  const float mThreshold;
};

// x x 10^(gainInDb / 20) on a copy of the array (same layout), the factor narrowed to float.
template <typename Array>
class Gain : public ElementWiseStep<Array> {
 public:
  Gain(typename Array::ShapeType inputShape, ZqTimeInterval interval, double gainInDb);
  void AddData(const Array& data, ZqTimestamp timestamp) override;
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

  double GetLinearGain() const { return mGain; }

 private:
  const double mGainInDb;
  const double mGain;
};

// Element k goes through lookup table k (see ZqLookupTable), into a contiguous copy. 1-D only.
// Construction throws std::invalid_argument, in this order: "ZqPreProcessing::LUTScaler: only
// 1D arrays are supported." (ranks 2 to 4), "ZqPreProcessing::LUTScaler: size of input shape
// and size of LUT values must match.", "ZqPreProcessing::LUTScaler: LUT values must have at
// least two elements.". An array of another size is logged ("Data shape does not match
// expected shape.") and dropped.
template <typename Array>
class LUTScaler : public ElementWiseStep<Array> {
 public:
  LUTScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval, std::vector<std::map<float, float>> tables);
  void AddData(const Array& data, ZqTimestamp timestamp) override;
  std::unique_ptr<PreProcessor<Array, Array>> Copy() const override;

 private:
  LUTScaler(typename Array::ShapeType inputShape, ZqTimeInterval interval, std::vector<ZqLookupTable> tables);

  std::vector<ZqLookupTable> mTables;
};

#define ZQ_ELEMENT_WISE_EXTERN(Kind)               \
  extern template class Kind<ZqNDArray<float, 1>>; \
  extern template class Kind<ZqNDArray<float, 2>>; \
  extern template class Kind<ZqNDArray<float, 3>>; \
  extern template class Kind<ZqNDArray<float, 4>>;
ZQ_ELEMENT_WISE_EXTERN(StandardScaler)
ZQ_ELEMENT_WISE_EXTERN(RangeScaler)
ZQ_ELEMENT_WISE_EXTERN(Normalize)
ZQ_ELEMENT_WISE_EXTERN(PowerToDb)
ZQ_ELEMENT_WISE_EXTERN(Gain)
ZQ_ELEMENT_WISE_EXTERN(LUTScaler)
#undef ZQ_ELEMENT_WISE_EXTERN

}  // namespace ZqPreProcessing
