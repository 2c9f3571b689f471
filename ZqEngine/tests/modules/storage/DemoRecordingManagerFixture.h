// A recording manager over the demo simulated array published as a live source, recording into a
// folder of the test; the files it closes are collected. Derived fixtures register their commands
// on a client's API at level 100, whose answers mReplies collects.
#pragma once

#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <zqf/api/framework/ExternalApi.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace apitest {

// Wires a RecordingManager to a simulated source, a storage location and a client API, but leaves
// it unstarted so that a derived fixture or test chooses the moment. Files closed by the manager
// reach mPaths through a callback, and tests poll Paths() until the expected number has arrived.
// The setup can end in a skip, so a derived SetUp has to test IsSkipped() before it uses mManager.
class DemoRecordingManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    std::filesystem::create_directories(mInternal);
    std::filesystem::create_directories(mFolder / "demo");
    mDemo = std::make_unique<rectest::DemoSource>(mFolder / "demo", "demo-array");
    mLive =
        std::make_shared<rectest::ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{mDemo->source});
    mLocations->SetPartitions({mInternal.string()});
    mLocations->SetValid({mInternal.string()});
    // The last argument is 8 * 2^30 = 8589934592; the ULL suffix keeps the shift from overflowing
    // a 32-bit int.
    mManager = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                  Recording::Options{true, false}, 8ULL << 30);
    mClosed = mManager->ConnectToRecordingsClosed(
        [this](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mMutex);
          mPaths.insert(mPaths.end(), paths.begin(), paths.end());
        });
  }
  // Returns a copy made under the lock, so a caller can go on using it while the callback appends.
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPaths;
  }

  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
  // Initialised from mFolder, so it must stay declared after it.
  std::filesystem::path mInternal = mFolder / "internal";
  std::unique_ptr<rectest::DemoSource> mDemo;
  std::shared_ptr<rectest::ListedLiveSources> mLive;
  std::shared_ptr<FakeStorageLocations> mLocations = std::make_shared<FakeStorageLocations>();
  std::shared_ptr<RecordingManager> mManager;
  Api::ExternalApi mApi{Api::AccessLevel::Extended, "Storage tests", "", "stream", 4};
  apitest::ApiMessageRecorder mReplies{mApi};
  mutable std::mutex mMutex;
  std::vector<std::string> mPaths;
  // Declared last and so destroyed first, before the mutex, the paths and the manager that its
  // callback depends on.
  ZqScopedConnection mClosed;
};

}  // namespace apitest
