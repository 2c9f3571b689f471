#pragma once

#include <core/classifierconfig/ZqClassifierFactoryFactory.h>

#include <zqf/api/framework/CommandCategory.h>
#include <zqf/api/framework/ExternalApiBinaryState.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <memory>
#include <vector>

class ZqBufferIoStream;

namespace Api {
class ExternalApi;
}

namespace ClassifierSerialization {

// {"builtInConfigs": [{"name", "defaultUpdateRateMilliSec" (the Blister kinds 250, "Octave Band
// Analysis" 125, no others), "outputLabels"}...], "customConfigs": [{"name", "outputLabels"}...]}.
ZqKeyValueList SerializeConfigsWithLabels(
    const std::vector<ZqClassifierFactoryFactory::ZqClassifierConfigWithOutputLabels>& builtIn,
    const std::vector<ZqClassifierFactoryFactory::ZqClassifierCustomConfigWithOutputLabels>& custom);

}  // namespace ClassifierSerialization

// One upload of a custom classifier: the blocks of a zip archive gathered in memory, stored as a
// custom configuration when the upload stops. More than kMaxBytes in all is refused at the block
// that passes it: the gathered bytes are let go, and that block, every later one and the stop
// fail with kTooLargePrefix and the limit.
class ClassifierUploadBinaryState : public Api::ExternalApiBinaryState {
 public:
  static constexpr uint64_t kMaxBytes = CustomClassifierConfig::kMaxUploadBytes;
  static constexpr const char* kTooLargePrefix = "Classifier upload refused: it is larger than ";
  static constexpr const char* kNoData = "No data uploaded on upload stop";

  ClassifierUploadBinaryState();
  ~ClassifierUploadBinaryState() override;

  ZqKeyValueList OnData(std::shared_ptr<const ZqDataBlock> block) override;
  // Throws kNoData without a block, the archive reader's errors for bytes that are no zip
  // archive and those of ZqClassifierFactoryFactory::StoreCustomConfig.
  void Finalize() override;

  uint64_t GetBufferedBytes() const { return mSize; }

 private:
  std::shared_ptr<ZqBufferIoStream> mBuffer;
  uint64_t mSize = 0;
  bool mRefused = false;
};

namespace Api::ClassifierApi {

// "ListClassifiers", the upload "CustomClassifierUpload" and "DeleteCustomClassifier", in this
// order, at the extended access level, documented under the category.
void RegisterCommands(CommandCategory category, ExternalApi& api);

}  // namespace Api::ClassifierApi
