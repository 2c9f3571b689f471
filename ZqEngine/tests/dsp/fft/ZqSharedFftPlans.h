#pragma once

#include <core/dsp/fft/ZqRealFourierTransform.h>

#include "support/ZqTestCache.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

// The FFT plans that the test programs of one build share, as the program keeps its plans from
// one start to the next: every test process starts from the plans measured so far (the build's
// test cache entry "FftwWisdom_v1") instead of measuring them again, which holds a window's first
// sound map up for seconds on a busy machine. A process that measured new plans puts its whole
// set back at the end unless a larger one is there already, written under a name of its own and
// renamed into place.
class ZqSharedFftPlans : public ::testing::Environment {
 public:
  // Registers the shared plans for the test program; call once from a static initialiser.
  static bool Install() {
    ::testing::AddGlobalTestEnvironment(new ZqSharedFftPlans());
    return true;
  }

  void SetUp() override {
    const std::optional<std::filesystem::path> folder = ZqTestCache::Folder();
    if (!folder) return;
    std::error_code error;
    mShared = *folder / "FftwWisdom_v1";
    mOwn = std::filesystem::temp_directory_path(error) / ("zqtest-fft-plans-" + std::to_string(::getpid()));
    if (error) return;
    mSeed = ZqTestCache::FileText(mShared);
    if (!mSeed.empty()) std::ofstream(mOwn, std::ios::binary) << mSeed;
    ZqFft::ZqRealFourierTransform::KeepPlansIn(mOwn);
  }

  void TearDown() override {
    if (mOwn.empty()) return;
    ZqFft::ZqRealFourierTransform::KeepPlansIn({});
    const std::string plans = ZqTestCache::FileText(mOwn);
    std::error_code error;
    std::filesystem::remove(mOwn, error);
    // A process that started before another put more plans back leaves that larger set.
    if (plans.empty() || plans == mSeed || plans.size() <= ZqTestCache::FileText(mShared).size()) return;
    std::filesystem::create_directories(mShared.parent_path(), error);
    std::filesystem::path fresh = mShared;
    fresh += ".new-" + std::to_string(::getpid());
    {
      std::ofstream out(fresh, std::ios::binary);
      out << plans;
      out.close();
      if (!out) {
        std::filesystem::remove(fresh, error);
        return;
      }
    }
    std::filesystem::rename(fresh, mShared, error);
    if (error) std::filesystem::remove(fresh, error);
  }

 private:
  std::filesystem::path mShared;
  std::filesystem::path mOwn;
  std::string mSeed;
};
