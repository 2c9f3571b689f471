#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/math/linear/ZqPlatformNumerics.h>

#include "support/ZqScopedEnvironment.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zq_platform_numerics_test {

namespace {

// Threads of this process, as the kernel lists them.
int CountProcessThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(tasks);
  return count;
}

}  // namespace

TEST(ZqPlatformNumericsTest, BlasRunsOnTheCallingThreadOnly) {
  EXPECT_EQ(GetPlatformNumericsThreadCount(), 1);
  ConfigurePlatformNumerics();
  EXPECT_EQ(GetPlatformNumericsThreadCount(), 1);
}

// A threaded BLAS starts its workers as it loads, before main(), unless the environment asks for
// one thread. A process started afresh without that request (as a desktop launcher starts the
// program) has its own thread alone, also after a product large enough to be split up.
TEST(ZqPlatformNumericsTest, AFreshProcessHasNoBlasThreads) {
  const ZqScopedEnvironment openblas("OPENBLAS_NUM_THREADS", std::nullopt);
  const ZqScopedEnvironment goto2("GOTO_NUM_THREADS", std::nullopt);
  const ZqScopedEnvironment openmp("OMP_NUM_THREADS", std::nullopt);
  // Runs the check in a new process of this program, not a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZqMatrix<double> a(256, 256);
        for (double& element : a.FlatView()) element = 1.0;
        const ZqMatrix<double> product = MatrixMultiply(a, a);
        std::exit(product.At(0, 0) == 256.0 ? CountProcessThreads() : 100);
      },
      testing::ExitedWithCode(1), "")
      << "exit code: the threads of a fresh process after a product (100: wrong product)";
}

TEST(ZqPlatformNumericsTest, StridedSumAddsEveryStrideThElement) {
  std::vector<double> values(40);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<double>(i + 1);
  }
  struct Case {
    long stride;
    unsigned long count;
    double expected;
  };
  const Case cases[] = {
      {1, 0, 0.0},    {1, 1, 1.0},
      {1, 3, 6.0},    {1, 5, 15.0},
      {1, 40, 820.0}, {2, 3, 1.0 + 3.0 + 5.0},
      {3, 9, 117.0},  {7, 5, 1.0 + 8.0 + 15.0 + 22.0 + 29.0},
  };
  for (const Case& c : cases) {
    double sum = -1.0;
    StridedSum(values.data(), c.stride, &sum, c.count);
    EXPECT_EQ(sum, c.expected) << "stride " << c.stride << " count " << c.count;
    std::vector<float> floats(values.begin(), values.end());
    float floatSum = -1.0f;
    StridedSum(floats.data(), c.stride, &floatSum, c.count);
    EXPECT_EQ(floatSum, static_cast<float>(c.expected)) << "stride " << c.stride;
  }
}

}  // namespace zq_platform_numerics_test
