#pragma once

#include <core/dsp/fft/ZqRealFourierTransform.h>

#include "support/ZqProgramFftPlans.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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

  // The process keeps its plans in a folder of its own, seeded from the cache, as a program run
  // by a test keeps them in its settings folder.
  void SetUp() override {
    if (!ZqProgramFftPlans::CacheFile()) return;
    std::error_code error;
    mOwn = std::filesystem::temp_directory_path(error) / ("zqtest-fft-plans-" + std::to_string(::getpid()));
    std::filesystem::create_directories(mOwn, error);
    if (error) {
      mOwn.clear();
      return;
    }
    ZqProgramFftPlans::Seed(mOwn);
    ZqFft::ZqRealFourierTransform::KeepPlansIn(mOwn / ZqProgramFftPlans::kFileName);
  }

  void TearDown() override {
    if (mOwn.empty()) return;
    ZqFft::ZqRealFourierTransform::KeepPlansIn({});
    ZqProgramFftPlans::Keep(mOwn);
    std::error_code error;
    std::filesystem::remove_all(mOwn, error);
  }

 private:
  std::filesystem::path mOwn;
};
