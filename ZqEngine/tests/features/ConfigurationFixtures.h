#pragma once

#include <core/features/Pipeline.h>
#include <core/features/PreProcessorFactories.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The configuration fixtures of tests/data/features, read as classifier configurations are: by
// the project's JSON parser into key-value lists.
namespace configuration_fixtures {

inline std::string FixturePath(const std::string& name) { return std::string(ZQ_TEST_DATA_DIR) + "/features/" + name; }

inline ZqKeyValueList ReadFixture(const std::string& name) {
  std::ifstream file(FixturePath(name));
  if (!file) throw std::runtime_error("missing fixture " + name);
  std::stringstream text;
  text << file.rdbuf();
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text.str()), -1)->GetKeyValueList();
}

// A pre- or post-processing list: each element's "name" and "parameters" (empty when left out).
inline std::vector<ZqPreProcessing::Config> ReadConfigs(const ZqValueList& list) {
  std::vector<ZqPreProcessing::Config> configs;
  for (const ZqValue& entry : list) {
    const ZqKeyValueList& step = entry.GetKeyValueList();
    configs.push_back({step.Get("name").GetString(),
                       step.HasKey("parameters") ? step.Get("parameters").GetKeyValueList() : ZqKeyValueList()});
  }
  return configs;
}

// What a classifier builds from a list for 1-D input and the given output rank: the single step
// from the factory of that rank pair, or a pipeline of two or more steps (or when asked).
inline void BuildChain(const std::vector<ZqPreProcessing::Config>& configs, size_t inputLength, int outputRank,
                       ZqTimeInterval interval, bool pipeline) {
  using A1 = ZqNDArray<float, 1>;
  const A1::ShapeType shape{inputLength};
  if (configs.size() == 1 && !pipeline) {
    const auto& c = configs.front();
    switch (outputRank) {
      case 1:
        CreateResampleOrSpectrumPreProcessor(c.name, c.parameters, shape, interval);
        return;
      case 2:
        ZqPreProcessing::details::CreateUnequalInputOutputType<A1, ZqNDArray<float, 2>>(c.name, c.parameters, shape,
                                                                                        interval);
        return;
      case 3:
        ZqPreProcessing::details::CreateUnequalInputOutputType<A1, ZqNDArray<float, 3>>(c.name, c.parameters, shape,
                                                                                        interval);
        return;
      default:
        ZqPreProcessing::details::CreateUnequalInputOutputType<A1, ZqNDArray<float, 4>>(c.name, c.parameters, shape,
                                                                                        interval);
        return;
    }
  }
  switch (outputRank) {
    case 1: {
      ZqPreProcessing::Pipeline<A1, A1> chain(shape, interval, configs);
      return;
    }
    case 2: {
      ZqPreProcessing::Pipeline<A1, ZqNDArray<float, 2>> chain(shape, interval, configs);
      return;
    }
    case 3: {
      ZqPreProcessing::Pipeline<A1, ZqNDArray<float, 3>> chain(shape, interval, configs);
      return;
    }
    default: {
      ZqPreProcessing::Pipeline<A1, ZqNDArray<float, 4>> chain(shape, interval, configs);
      return;
    }
  }
}

// The prefix a pipeline puts before the error of a step whose input has rank x.
inline std::string PipelinePrefix(int outputRank, int x) {
  return "void ZqPreProcessing::Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, " + std::to_string(outputRank) +
         ">>::CreateNextPreProcessor(size_t, ZqSignal<void (const NextInputType &, ZqTimestamp)> &, typename "
         "NextInputType::ShapeType, ZqTimeInterval) [InputType = ZqNDArray<float, 1>, OutputType = ZqNDArray<float, " +
         std::to_string(outputRank) + ">, NextInputType = ZqNDArray<float, " + std::to_string(x) +
         ">]: Failed to construct ZqPreProcessing::PreProcessor: ";
}

}  // namespace configuration_fixtures
