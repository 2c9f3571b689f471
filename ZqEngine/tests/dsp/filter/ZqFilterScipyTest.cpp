// Cross-checks of the filters against scipy.signal (lfilter, freqz, sosfreqz), whose reference
// outputs scipy_filter_reference.py writes for fixtures it generates itself.
#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/filter/ZqFilterApplication.h>

#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zq_filter_scipy_test {

namespace {

// One filter with its input and scipy's answers, read from a line with the word case, a name, a
// kind and a factor, and from the keyed lines of numbers after it.
struct ReferenceCase {
  std::string name;
  bool iir = false;
  int cascadingFactor = 1;
  // The tests feed x and compare the output with y, and compare the magnitudes at the frequencies
  // f with h. They read with at(), which throws on a missing key; a is read for IIR cases alone.
  std::map<std::string, std::vector<float>> values;  // b, a, x, y, f, h
};

// Runs the script (numpy and scipy required first); a failure of it fails the test.
std::vector<ReferenceCase> LoadReference() {
  ZqTestTempFolder folder;
  const auto path = folder / "reference.txt";
  const std::string script = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/dsp/filter/scipy_filter_reference.py";
  const auto result =
      zqtest::RunForOutput("/usr/bin/python3 " + zqtest::Quoted(script) + " " + zqtest::Quoted(path.string()));
  // A function that returns a value cannot use ASSERT_EQ, so a failed script is recorded and
  // reading goes on. A file that does not open yields no cases, which SetUp then refuses.
  EXPECT_EQ(result.exitCode, 0) << "the reference script failed";
  std::ifstream in(path);
  std::vector<ReferenceCase> cases;
  for (std::string text; std::getline(in, text);) {
    std::istringstream line(text);
    std::string key;
    line >> key;
    // A case line opens a new entry. A later line other than end adds its numbers to the latest
    // entry under its first word, so "b 0.5 0.5" stores two values under b. Lines before the first
    // case are skipped.
    if (key == "case") {
      ReferenceCase c;
      std::string kind;
      line >> c.name >> kind >> c.cascadingFactor;
      c.iir = kind == "iir";
      cases.push_back(c);
    } else if (key != "end" && !cases.empty()) {
      std::vector<float>& values = cases.back().values[key];
      for (double v; line >> v;) values.push_back(static_cast<float>(v));
    }
  }
  return cases;
}

ZqVector<float> V(const std::vector<float>& v) { return ZqVector<float>(v.data(), v.data() + v.size()); }

std::unique_ptr<ZqFilter> MakeFilter(const ReferenceCase& c) {
  return c.iir ? ZqFilter::CreateIirFilter(V(c.values.at("b")), V(c.values.at("a")), c.cascadingFactor)
               : ZqFilter::CreateFirFilter(V(c.values.at("b")), c.cascadingFactor);
}

// The largest deviation relative to the reference's largest magnitude.
double RelativeDeviation(const std::vector<float>& actual, const std::vector<float>& expected) {
  // Infinity is below no limit, so a wrong length fails the comparison.
  if (actual.size() != expected.size()) return INFINITY;
  // The floor keeps an all-zero reference from dividing by zero. If expected is {4, -2} and actual
  // {4, -1.9}, the result is 0.1 / 4 = 0.025.
  double scale = 1e-12;
  double deviation = 0.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    scale = std::max(scale, std::fabs(static_cast<double>(expected[i])));
    deviation = std::max(deviation, std::fabs(static_cast<double>(actual[i]) - expected[i]));
  }
  return deviation / scale;
}

class ZqFilterScipyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    cases_ = LoadReference();
    // Without a minimum, an empty list would let the loops in the tests pass without one
    // comparison.
    ASSERT_GE(cases_.size(), 20u);
  }
  std::vector<ReferenceCase> cases_;
};

TEST_F(ZqFilterScipyTest, FilteringMatchesLfilterWholeAndInRandomBlocks) {
  std::mt19937 rng(99);
  for (const ReferenceCase& c : cases_) {
    const std::vector<float>& x = c.values.at("x");
    const std::vector<float>& y = c.values.at("y");
    // This filter holds history after its pass, so the pass in blocks below needs one of its own.
    auto whole = MakeFilter(c);
    const ZqVector<float> out = whole->ApplyFilter(V(x));
    EXPECT_LT(RelativeDeviation(std::vector<float>(out.Begin(), out.End()), y), 2e-5) << c.name << ", whole";
    // Blocks of random sizes, many shorter than the order.
    auto blockwise = MakeFilter(c);
    std::vector<float> joined;
    for (size_t at = 0; at < x.size();) {
      // Sizes run from 0 to 39; an empty block leaves at where it is and the loop draws again. The
      // fixed seed repeats the same sizes on each run.
      const size_t n = std::min(x.size() - at, static_cast<size_t>(rng() % 40));
      ZqVector<float> block = V(std::vector<float>(x.begin() + at, x.begin() + at + n));
      blockwise->ApplyFilterInplace(block);
      joined.insert(joined.end(), block.Begin(), block.End());
      at += n;
    }
    EXPECT_LT(RelativeDeviation(joined, y), 2e-5) << c.name << ", in blocks";
    if (c.iir) {
      // FilterIIRCascade takes a before b, the reverse of CreateIirFilter and
      // CalculateIirSpectrum; swapped sets would still compile.
      const std::vector<float> oneShot =
          ZqDsp::FilterIIRCascade(x, c.values.at("a"), c.values.at("b"), static_cast<uint32_t>(c.cascadingFactor));
      EXPECT_LT(RelativeDeviation(oneShot, y), 2e-5) << c.name << ", FilterIIRCascade";
    }
  }
}

TEST_F(ZqFilterScipyTest, SpectraMatchFreqzAndSosfreqz) {
  for (const ReferenceCase& c : cases_) {
    const std::vector<float>& f = c.values.at("f");
    // The response is multiplied in, so starting from ones leaves the bare magnitude to compare
    // with h.
    ZqVector<float> spectrum(static_cast<int>(f.size()), 1.0f);
    MakeFilter(c)->CalculateSpectrum(spectrum, V(f));
    EXPECT_LT(RelativeDeviation(std::vector<float>(spectrum.Begin(), spectrum.End()), c.values.at("h")), 2e-5)
        << c.name;
    if (c.iir) {
      // The free function on the sets as given (a[0] != 1 included).
      ZqVector<float> direct(static_cast<int>(f.size()), 1.0f);
      ZqDsp::CalculateIirSpectrum(direct, V(f), V(c.values.at("b")), V(c.values.at("a")), c.cascadingFactor);
      EXPECT_LT(RelativeDeviation(std::vector<float>(direct.Begin(), direct.End()), c.values.at("h")), 2e-5)
          << c.name << ", CalculateIirSpectrum";
    }
  }
}

}  // namespace

}  // namespace zq_filter_scipy_test
