#include <core/features/PreProcessorFactories.h>

#include "PreProcessingSupport.h"

#include <core/features/Accumulate.h>
#include <core/features/ElementWisePreProcessors.h>
#include <core/features/Reduce.h>
#include <core/features/Resample.h>
#include <core/features/ResizeNearestNeighbor.h>
#include <core/features/Spectrum.h>
#include <core/features/Transpose.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace ZqPreProcessing {

namespace {

template <typename T>
struct EnumEntry {
  std::string_view text;
  T value;
};

// The value of the entry whose text equals the key's string exactly.
template <typename T, std::size_t Count>
T GetEnumValue(const ZqKeyValueList& parameters, std::string_view key, const EnumEntry<T> (&table)[Count]) {
  const std::string& text = parameters.Get(key).GetString();
  for (const EnumEntry<T>& entry : table) {
    if (entry.text == text) {
      return entry.value;
    }
  }
  throw ZqException(ZqErrorKind::InvalidInput,
                    "ZqKeyValueList::GetEnumValue() could not resolve string value '" + text + "' to any enum value.");
}

// As GetEnumValue, or the default when the key is absent.
template <typename T, std::size_t Count>
T GetEnumValue(const ZqKeyValueList& parameters, std::string_view key, const EnumEntry<T> (&table)[Count],
               T defaultValue) {
  return parameters.HasKey(key) ? GetEnumValue(parameters, key, table) : defaultValue;
}

template <typename T>
T GetDefault(const ZqKeyValueList& parameters, std::string_view key, T defaultValue) {
  return parameters.GetDefault(key, ZqValue(defaultValue)).template Get<T>();
}

constexpr EnumEntry<ZqResampler::Type> kResamplerTypes[] = {
    {"SincBestQuality", ZqResampler::SincBestQuality},
    {"SincMediumQuality", ZqResampler::SincMediumQuality},
    {"SincFastest", ZqResampler::SincFastest},
    {"ZeroOrderHold", ZqResampler::ZeroOrderHold},
    {"Linear", ZqResampler::Linear},
};
constexpr EnumEntry<Spectrum::NormalizeMethod> kSpectrumNormalizations[] = {
    {"none", Spectrum::None}, {"constant", Spectrum::Constant}, {"sum", Spectrum::Sum}};
constexpr EnumEntry<ZqWeightings::WindowFunction> kWindowTypes[] = {{"hann", ZqWeightings::Hann},
                                                                    {"rectangular", ZqWeightings::Rectangular}};
constexpr EnumEntry<NormalizationMethod> kNormalizations[] = {{"maxAbs", MaxAbs}, {"energy", Energy}};
constexpr EnumEntry<SampleDataProcessorOptions::Padding> kPaddings[] = {{"Zeros", SampleDataProcessorOptions::Zeros},
                                                                        {"Copy", SampleDataProcessorOptions::Copy},
                                                                        {"None", SampleDataProcessorOptions::None}};

// "outputShape" as a shape of N lengths, each above 0, of at most kMaxValueCount values.
template <typename Shape>
Shape ReadOutputShape(const ZqKeyValueList& parameters) {
  const ZqValueList& entries = parameters.Get("outputShape").GetValueList();
  Shape shape{};
  if (entries.Size() != shape.size()) {
    throw ZqException(ZqErrorKind::InvalidInput, "Output shape does not match number of output dimensions.");
  }
  for (std::size_t axis = 0; axis < shape.size(); ++axis) {
    const long long length = entries[axis].template Get<long long>();
    if (length <= 0) {
      throw ZqException(ZqErrorKind::InvalidInput, "Size of output dimensions must be positive.");
    }
    shape[axis] = static_cast<std::size_t>(length);
  }
  support::CheckedValueCount(shape);
  return shape;
}

template <typename In, typename Out>
std::string UnequalFactorySignature() {
  return "std::unique_ptr<PreProcessor<InputType, OutputType>> "
         "ZqPreProcessing::details::CreateUnequalInputOutputType(const std::string &, const ZqKeyValueList &, typename "
         "InputType::ShapeType, ZqTimeInterval) [InputType = " +
         support::ArrayName<In>() + ", OutputType = " + support::ArrayName<Out>() + "]";
}

}  // namespace

// One parser per type: reads its keys in order and constructs the step.
namespace serialization {

namespace Resample {
std::unique_ptr<PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>> Create(
    const ZqKeyValueList& parameters, const ZqNDArray<float, 1>::ShapeType& inputShape, ZqTimeInterval interval) {
  const auto inputSampleRate = parameters.Get("inputSampleRate").Get<double>();
  const auto outputSampleRate = parameters.Get("outputSampleRate").Get<double>();
  const std::string& type = parameters.Get("type").GetString();
  for (const auto& entry : kResamplerTypes) {
    if (entry.text == type) {
      return std::make_unique<ZqPreProcessing::Resample>(inputShape, interval, inputSampleRate, outputSampleRate,
                                                         entry.value);
    }
  }
  throw ZqException(ZqErrorKind::InvalidInput, "Unknown type value for resampling");
}
}  // namespace Resample

namespace Spectrum {
std::unique_ptr<PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>> Create(
    const ZqKeyValueList& parameters, const ZqNDArray<float, 1>::ShapeType& inputShape, ZqTimeInterval interval) {
  const auto fftLength = static_cast<size_t>(static_cast<int64_t>(parameters.Get("fftLength").Get<int>()));
  const bool powerToDb = GetDefault(parameters, "powerToDb", false);
  const auto normalize =
      GetEnumValue(parameters, "normalize", kSpectrumNormalizations, ZqPreProcessing::Spectrum::None);
  const float normalizeConstant = GetDefault(parameters, "normalizeConstant", 1.0f);
  const auto windowType = GetEnumValue(parameters, "windowType", kWindowTypes, ZqWeightings::Hann);
  const float threshold = GetDefault(parameters, "threshold", 1e-5f);
  const bool flip = GetDefault(parameters, "flip", false);
  return std::make_unique<ZqPreProcessing::Spectrum>(inputShape, interval, fftLength, powerToDb, normalize,
                                                     normalizeConstant, windowType, threshold, flip);
}
}  // namespace Spectrum

namespace StandardScaler {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList& parameters,
                                                   const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  const auto mean = parameters.Get("mean").Get<double>();
  const auto deviation = parameters.Get("std").Get<double>();
  return std::make_unique<ZqPreProcessing::StandardScaler<Array>>(inputShape, interval, mean, deviation);
}
}  // namespace StandardScaler

namespace RangeScaler {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList& parameters,
                                                   const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  const auto featureMin = parameters.Get("featureMin").Get<double>();
  const auto featureMax = parameters.Get("featureMax").Get<double>();
  const auto targetMin = parameters.Get("targetMin").Get<double>();
  const auto targetMax = parameters.Get("targetMax").Get<double>();
  return std::make_unique<ZqPreProcessing::RangeScaler<Array>>(inputShape, interval, featureMin, featureMax, targetMin,
                                                               targetMax);
}
}  // namespace RangeScaler

namespace Transpose {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList&, const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  return std::make_unique<ZqPreProcessing::Transpose<Array>>(inputShape, interval);
}
}  // namespace Transpose

namespace Normalize {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList& parameters,
                                                   const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  const auto method = GetEnumValue(parameters, "method", kNormalizations, MaxAbs);
  const float targetEnergyInDb = GetDefault(parameters, "targetEnergyInDb", 1.0f);
  const float targetEnergy = std::pow(10.0f, targetEnergyInDb * 0.1f);
  return std::make_unique<ZqPreProcessing::Normalize<Array>>(inputShape, interval, method, targetEnergy);
}
}  // namespace Normalize

namespace ResizeNearestNeighbor {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList& parameters,
                                                   const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  const auto outputShape = ReadOutputShape<typename Array::ShapeType>(parameters);
  return std::make_unique<ZqPreProcessing::ResizeNearestNeighbor<Array>>(inputShape, outputShape, interval);
}
}  // namespace ResizeNearestNeighbor

namespace PowerToDb {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList& parameters,
                                                   const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  const auto threshold = static_cast<float>(parameters.Get("threshold").Get<double>());
  return std::make_unique<ZqPreProcessing::PowerToDb<Array>>(inputShape, interval, threshold);
}
}  // namespace PowerToDb

namespace Gain {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList& parameters,
                                                   const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  const auto gainInDb = parameters.Get("gainInDb").Get<double>();
  return std::make_unique<ZqPreProcessing::Gain<Array>>(inputShape, interval, gainInDb);
}
}  // namespace Gain

namespace LUTScaler {
template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> Create(const ZqKeyValueList& parameters,
                                                   const typename Array::ShapeType& inputShape,
                                                   ZqTimeInterval interval) {
  const ZqValueList& values = parameters.Get("values").GetValueList();
  if (values.Size() != inputShape[0]) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "ZqPreprocessing::LUTScaler: Number of LUT's does not match size of first axis of input.");
  }
  std::vector<std::map<float, float>> tables;
  tables.reserve(values.Size());
  for (const ZqValue& entry : values) {
    std::map<float, float>& table = tables.emplace_back();
    for (const ZqValue& pair : entry.GetValueList()) {
      const ZqValueList& xy = pair.GetValueList();
      if (xy.Size() != 2) {
        throw ZqException(ZqErrorKind::InvalidInput, "ZqPreprocessing::LUTScaler: LUT elements must be a value pair");
      }
      table[xy[0].Get<float>()] = xy[1].Get<float>();
    }
  }
  return std::make_unique<ZqPreProcessing::LUTScaler<Array>>(inputShape, interval, std::move(tables));
}
}  // namespace LUTScaler

namespace Accumulate {
template <typename In, typename Out>
std::unique_ptr<PreProcessor<In, Out>> Create(const ZqKeyValueList& parameters,
                                              const typename In::ShapeType& inputShape, ZqTimeInterval interval) {
  const auto outputShape = ReadOutputShape<typename Out::ShapeType>(parameters);
  const int overlap = GetDefault(parameters, "overlap", 0);
  const bool inverseOrder = GetDefault(parameters, "inverseOrder", false);
  const auto padding = GetEnumValue(parameters, "padding", kPaddings, SampleDataProcessorOptions::None);
  return std::make_unique<ZqPreProcessing::Accumulate<In, Out>>(inputShape, outputShape, interval, overlap, padding,
                                                                inverseOrder);
}
}  // namespace Accumulate

namespace Reduce {
template <typename In, typename Out>
std::unique_ptr<PreProcessor<In, Out>> Create(const ZqKeyValueList& parameters,
                                              const typename In::ShapeType& inputShape, ZqTimeInterval interval) {
  if (parameters.Get("axis").Get<int>() != 0) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "ZqPreProcessing::Reduce: Only the reduce along the first axis is supported.");
  }
  const std::string& method = parameters.Get("method").GetString();
  typename ZqPreProcessing::Reduce<In, Out>::Function function;
  float init = 0.0f;
  if (method == "Max") {
    function = [](const float& accumulated, const float& value) { return value > accumulated ? value : accumulated; };
    init = std::numeric_limits<float>::lowest();
  } else if (method == "Min") {
    function = [](const float& accumulated, const float& value) { return value < accumulated ? value : accumulated; };
    init = std::numeric_limits<float>::max();
  } else if (method == "Plus") {
    function = [](const float& accumulated, const float& value) { return accumulated + value; };
  } else {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqPreProcessing::Reduce: Unsupported method \"" + method + "\"");
  }
  init = GetDefault(parameters, "init", init);
  return std::make_unique<ZqPreProcessing::Reduce<In, Out>>(inputShape, interval, std::move(function), init);
}
}  // namespace Reduce

}  // namespace serialization

namespace details {

template <typename Array>
std::unique_ptr<PreProcessor<Array, Array>> CreateEqualInputOutputType(const std::string& name,
                                                                       const ZqKeyValueList& parameters,
                                                                       const typename Array::ShapeType& inputShape,
                                                                       ZqTimeInterval inputInterval) {
  if (name == "StandardScaler")
    return serialization::StandardScaler::Create<Array>(parameters, inputShape, inputInterval);
  if (name == "RangeScaler") return serialization::RangeScaler::Create<Array>(parameters, inputShape, inputInterval);
  if (name == "Transpose") return serialization::Transpose::Create<Array>(parameters, inputShape, inputInterval);
  if (name == "Normalize") return serialization::Normalize::Create<Array>(parameters, inputShape, inputInterval);
  if (name == "ResizeNearestNeighbor") {
    return serialization::ResizeNearestNeighbor::Create<Array>(parameters, inputShape, inputInterval);
  }
  if (name == "PowerToDb") return serialization::PowerToDb::Create<Array>(parameters, inputShape, inputInterval);
  if (name == "Gain") return serialization::Gain::Create<Array>(parameters, inputShape, inputInterval);
  if (name == "LUTScaler") return serialization::LUTScaler::Create<Array>(parameters, inputShape, inputInterval);
  return CreateUnequalInputOutputType<Array, Array>(name, parameters, inputShape, inputInterval);
}

template <typename In, typename Out>
std::unique_ptr<PreProcessor<In, Out>> CreateUnequalInputOutputType(const std::string& name,
                                                                    const ZqKeyValueList& parameters,
                                                                    const typename In::ShapeType& inputShape,
                                                                    ZqTimeInterval inputInterval) {
  if (name == "Accumulate") {
    return serialization::Accumulate::Create<In, Out>(parameters, inputShape, inputInterval);
  }
  if (name == "Reduce") {
    if constexpr (Out::NDim() + 1 == In::NDim()) {
      return serialization::Reduce::Create<In, Out>(parameters, inputShape, inputInterval);
    } else {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "ZqPreProcessing::Reduce: Number of output dimensions must be exactly one less than number "
                        "of input dimensions.");
    }
  }
  throw std::invalid_argument(UnequalFactorySignature<In, Out>() + ": unknown PreProcessor name '" + name + "'");
}

template std::unique_ptr<PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>>
CreateEqualInputOutputType<ZqNDArray<float, 1>>(const std::string&, const ZqKeyValueList&,
                                                const ZqNDArray<float, 1>::ShapeType&, ZqTimeInterval);
template std::unique_ptr<PreProcessor<ZqNDArray<float, 2>, ZqNDArray<float, 2>>>
CreateEqualInputOutputType<ZqNDArray<float, 2>>(const std::string&, const ZqKeyValueList&,
                                                const ZqNDArray<float, 2>::ShapeType&, ZqTimeInterval);
template std::unique_ptr<PreProcessor<ZqNDArray<float, 3>, ZqNDArray<float, 3>>>
CreateEqualInputOutputType<ZqNDArray<float, 3>>(const std::string&, const ZqKeyValueList&,
                                                const ZqNDArray<float, 3>::ShapeType&, ZqTimeInterval);
template std::unique_ptr<PreProcessor<ZqNDArray<float, 4>, ZqNDArray<float, 4>>>
CreateEqualInputOutputType<ZqNDArray<float, 4>>(const std::string&, const ZqKeyValueList&,
                                                const ZqNDArray<float, 4>::ShapeType&, ZqTimeInterval);

#define ZQ_UNEQUAL_FACTORY(I, O)                                                   \
  template std::unique_ptr<PreProcessor<ZqNDArray<float, I>, ZqNDArray<float, O>>> \
  CreateUnequalInputOutputType<ZqNDArray<float, I>, ZqNDArray<float, O>>(          \
      const std::string&, const ZqKeyValueList&, const ZqNDArray<float, I>::ShapeType&, ZqTimeInterval);
ZQ_UNEQUAL_FACTORY(1, 1)
ZQ_UNEQUAL_FACTORY(1, 2)
ZQ_UNEQUAL_FACTORY(1, 3)
ZQ_UNEQUAL_FACTORY(1, 4)
ZQ_UNEQUAL_FACTORY(2, 1)
ZQ_UNEQUAL_FACTORY(2, 2)
ZQ_UNEQUAL_FACTORY(2, 3)
ZQ_UNEQUAL_FACTORY(2, 4)
ZQ_UNEQUAL_FACTORY(3, 1)
ZQ_UNEQUAL_FACTORY(3, 2)
ZQ_UNEQUAL_FACTORY(3, 3)
ZQ_UNEQUAL_FACTORY(3, 4)
ZQ_UNEQUAL_FACTORY(4, 1)
ZQ_UNEQUAL_FACTORY(4, 2)
ZQ_UNEQUAL_FACTORY(4, 3)
ZQ_UNEQUAL_FACTORY(4, 4)
#undef ZQ_UNEQUAL_FACTORY

}  // namespace details

}  // namespace ZqPreProcessing

std::unique_ptr<ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>>
CreateResampleOrSpectrumPreProcessor(const std::string& name, const ZqKeyValueList& parameters,
                                     const ZqNDArray<float, 1>::ShapeType& inputShape, ZqTimeInterval inputInterval) {
  if (name == "Resample") {
    return ZqPreProcessing::serialization::Resample::Create(parameters, inputShape, inputInterval);
  }
  if (name == "Spectrum") {
    return ZqPreProcessing::serialization::Spectrum::Create(parameters, inputShape, inputInterval);
  }
  return CreateEqualRankPreProcessor1D(name, parameters, inputShape, inputInterval);
}

std::unique_ptr<ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>> CreateEqualRankPreProcessor1D(
    const std::string& name, const ZqKeyValueList& parameters, const ZqNDArray<float, 1>::ShapeType& inputShape,
    ZqTimeInterval inputInterval) {
  return ZqPreProcessing::details::CreateEqualInputOutputType<ZqNDArray<float, 1>>(name, parameters, inputShape,
                                                                                   inputInterval);
}
