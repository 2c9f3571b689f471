#pragma once

#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A simulation folder of the test's own; in the test's own array-processing folder the demo
// array's description folder and a static configuration "QRD910-v3.0" describing the demo array
// (so that "QRD910", and every description without "array", simulate the demo array's 64
// microphones as a USB array).
class SimulationFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path resources =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
    const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::RunScript("--enciphered " + zqtest::Quoted(resources.string()) +
                                                       " --static-config QRD910-v3.0.zip"),
                        ZqSpiral64Resources::kNotWritten);
  }

  std::filesystem::path Folder() const { return mTemp.Path(); }

  void WriteDescription(const std::string& json) const { ZqTestTempFolder::WriteFile(mTemp / "config.json", json); }

  // Opens the folder; a failure fails the test.
  std::unique_ptr<SimulatedMultiplexedInputStreams> Open() const {
    auto reader = std::make_unique<SimulatedMultiplexedInputStreams>();
    try {
      reader->Open(Folder().string());
    } catch (const std::exception&) {
      ADD_FAILURE() << "open failed: " << ErrorReport();
      return nullptr;
    }
    return reader;
  }
  std::unique_ptr<SimulatedMultiplexedInputStreams> Open(const std::string& json) const {
    WriteDescription(json);
    return Open();
  }

  // The content of "error.json", or "(none)".
  std::string ErrorReport() const {
    const std::filesystem::path report = mTemp / "error.json";
    return std::filesystem::exists(report) ? ZqTestTempFolder::ReadFile(report) : std::string("(none)");
  }

  static std::vector<int16_t> Samples(const MultiplexedStreamBlock& block) {
    std::vector<int16_t> samples(block.data->Size() / sizeof(int16_t));
    std::memcpy(samples.data(), block.data->Data(), samples.size() * sizeof(int16_t));
    return samples;
  }

  // The identifiers of every block up to the end of the recording (at most `limit`).
  static std::vector<BlockIdentifier> ReadToEnd(SimulatedMultiplexedInputStreams& reader, size_t limit = 100000) {
    std::vector<BlockIdentifier> blocks;
    try {
      while (blocks.size() < limit) {
        blocks.push_back(reader.ReadNextBlock()->blockIdentifier);
      }
    } catch (const ZqEndOfStreamException&) {
    }
    return blocks;
  }

  ZqScopedXdgFolders mXdg;
  ZqTestTempFolder mTemp;
};
