/*
 * Checks filter objects that keep their history between calls, so that a signal may arrive in
 * blocks. Tests build a filter through the FIR or IIR factory, push blocks through it in order and
 * compare the joined output with known values, with one pass over the whole signal or with the
 * free cascade function. Histories change as samples pass, so such a comparison starts from a new,
 * copied or reset filter. Further tests cover the coefficients after normalisation, the magnitude
 * of a whole cascade and the conditions under which a factory or copy throws.
 */
#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/filter/ZqFilterApplication.h>

#include "dsp/filter/FilterTestSignals.h"
#include "support/ZqErrorText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zq_filter_test {

namespace {

using filtertest::RandomSignal;
using filtertest::ToStd;
using filtertest::V;

using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::Pointwise;

// Runs the blocks through the filter in turn and joins the outputs.
std::vector<float> FilterBlocks(ZqFilter& filter, const std::vector<std::vector<float>>& blocks) {
  // The filter keeps its state afterwards: a second call carries on from the last block, so a run
  // that should start from zeros needs a new or reset filter.
  std::vector<float> out;
  for (const auto& block : blocks) {
    ZqVector<float> data = V(block);
    filter.ApplyFilterInplace(data);
    out.insert(out.end(), data.Begin(), data.End());
  }
  return out;
}

TEST(ZqFilterTest, FiltersBlocksWithTheirHistory) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ZqFilter>()> make;
    std::vector<std::vector<float>> blocks;
    std::vector<float> expected;
    // The order of one section times the cascading factor: 1 * 2 = 2 for the filters applied
    // twice, 0 * 3 = 0 for the pure gain.
    int effectiveOrder;
  };
  // In the one-pole case the second block is all zeros, so 0.25 and 0.125 can come only from the
  // output kept from the first. Averaging twice turns an impulse into 0.25, 0.5, 0.25. The order 0
  // gain is 2^3 = 8, and its empty block adds no output.
  const std::vector<Case> cases = {
      {"FIR",
       [] {
         return ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 1);
       },
       {{1, 0}, {0, 0}},
       {0.5f, 0.5f, 0, 0},
       1},
      {"FIR twice",
       [] {
         return ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 2);
       },
       {{1, 0, 0, 0}},
       {0.25f, 0.5f, 0.25f, 0},
       2},
      {"IIR",
       [] {
         return ZqFilter::CreateIirFilter(V({1, 0}), V({1, -0.5f}), 1);
       },
       {{1, 0}, {0, 0}},
       {1, 0.5f, 0.25f, 0.125f},
       1},
      {"IIR twice",
       [] {
         return ZqFilter::CreateIirFilter(V({1, 0}), V({1, -0.5f}), 2);
       },
       {{1}, {0}, {0, 0}},
       {1, 1, 0.75f, 0.5f},
       2},
      {"IIR unnormalised",
       [] {
         // Both sets are twice those of the plain IIR case; dividing by a[0] = 2 gives the same
         // output.
         return ZqFilter::CreateIirFilter(V({2, 0}), V({2, -1}), 1);
       },
       {{1, 0}, {0, 0}},
       {1, 0.5f, 0.25f, 0.125f},
       1},
      {"FIR order 0", [] { return ZqFilter::CreateFirFilter(V({2}), 3); }, {{1, -1}, {}, {0.5f}}, {8, -8, 4}, 0},
  };
  for (const Case& c : cases) {
    auto filter = c.make();
    EXPECT_THAT(FilterBlocks(*filter, c.blocks), Pointwise(FloatNear(1e-6f), c.expected)) << c.name;
    EXPECT_EQ(filter->GetEffectiveOrder(), c.effectiveOrder) << c.name;
  }
}

// Any split into blocks, also blocks shorter than the order and changing block sizes, gives
// the output of one block over the whole signal.
TEST(ZqFilterTest, AnyBlockSplitEqualsWholeSignal) {
  const std::vector<float> x = RandomSignal(700, 21);
  // Makers rather than filters, because each split has to start with an empty history. The
  // sections have orders 4, 39, 4 and 2.
  const std::vector<std::function<std::unique_ptr<ZqFilter>()>> makers = {
      [] {
        return ZqFilter::CreateFirFilter(V({0.1f, 0.2f, 0.4f, 0.2f, 0.1f}), 1);
      },
      [] { return ZqFilter::CreateFirFilter(V(RandomSignal(40, 3)), 3); },
      [] {
        return ZqFilter::CreateIirFilter(V({0.2f, 0.1f, 0.3f, 0.1f, 0.2f}), V({1, -0.5f, 0.3f, -0.1f, 0.05f}), 1);
      },
      [] {
        return ZqFilter::CreateIirFilter(V({0.3f, 0.4f, 0.3f}), V({1, -0.2f, 0.1f}), 4);
      },
  };
  std::mt19937 rng(5);
  for (size_t f = 0; f < makers.size(); ++f) {
    auto whole = makers[f]();
    const std::vector<float> expected = FilterBlocks(*whole, {x});
    std::vector<std::vector<float>> ones, random;
    // One sample per block is below the order of every section here, so a history has to keep
    // values from several earlier blocks.
    for (float v : x) ones.push_back({v});
    for (size_t at = 0; at < x.size();) {
      // Sizes run from 0 to 59, so empty blocks may occur; they leave at unchanged.
      const size_t n = std::min(x.size() - at, static_cast<size_t>(rng() % 60));
      random.emplace_back(x.begin() + at, x.begin() + at + n);
      at += n;
    }
    // Vector kernels with fused multiply-add round whole blocks differently from single outputs.
    float largest = 0.0f;
    for (float v : expected) largest = std::max(largest, std::fabs(v));
    // The tolerance scales with the largest output, as the gain of the cascaded filter with 40
    // coefficients may lie far from 1.
    const float tolerance = 1e-6f * largest;
    auto one = makers[f]();
    EXPECT_THAT(FilterBlocks(*one, ones), Pointwise(FloatNear(tolerance), expected))
        << "filter " << f << ", one by one";
    auto any = makers[f]();
    EXPECT_THAT(FilterBlocks(*any, random), Pointwise(FloatNear(tolerance), expected)) << "filter " << f << ", random";
  }
}

// Second-order sets run in a loop of their own: in blocks of any size, cascaded or not, they
// give the bits of the general difference equation over the whole signal.
TEST(ZqFilterTest, SecondOrderSetsGiveTheBitsOfTheGeneralLoop) {
  const std::vector<float> x = RandomSignal(900, 8);
  std::mt19937 rng(11);
  for (const int cascade : {1, 3, 6}) {
    const std::vector<float> b = {0.0675f, 0.135f, 0.0675f};
    const std::vector<float> a = {1.0f, -1.143f, 0.4128f};
    // The free function takes a first, while the factory below takes b first.
    const std::vector<float> expected = ZqDsp::FilterIIRCascade(x, a, b, static_cast<uint32_t>(cascade));
    auto filter = ZqFilter::CreateIirFilter(V(b), V(a), cascade);
    std::vector<std::vector<float>> blocks;
    for (size_t at = 0; at < x.size();) {
      const size_t n = std::min(x.size() - at, static_cast<size_t>(rng() % 300));
      blocks.emplace_back(x.begin() + at, x.begin() + at + n);
      at += n;
    }
    // Exact equality: a change that reorders or fuses the arithmetic in just one of the two loops
    // may fail here even if its results are as accurate.
    EXPECT_EQ(FilterBlocks(*filter, blocks), expected) << cascade << " sections";
  }
}

TEST(ZqFilterTest, CopiesAndResetStartFromZeroHistories) {
  const std::vector<float> first = RandomSignal(256, 1);
  const std::vector<float> second = RandomSignal(100, 2);
  for (bool iir : {false, true}) {
    auto filter = iir ? ZqFilter::CreateIirFilter(V({0.3f, 0.4f, 0.3f}), V({1, -0.2f, 0.1f}), 2)
                      : ZqFilter::CreateFirFilter(V({0.3f, 0.4f, 0.3f}), 2);
    const std::vector<float> firstOut = FilterBlocks(*filter, {first});
    // Fills the histories with other samples, so a copy or reset that kept them would start
    // differently from the first run.
    FilterBlocks(*filter, {second});
    auto clean = filter->CleanCopy();
    EXPECT_EQ(FilterBlocks(*clean, {first}), firstOut) << iir;
    EXPECT_EQ(clean->GetCascadingFactor(), 2);
    filter->ResetHistory();
    EXPECT_EQ(FilterBlocks(*filter, {first}), firstOut) << iir;
    // Order 2 times 3 sections gives 6; the original stays at 2 because the new factor goes into
    // the copy alone.
    auto thrice = filter->CopyAndUpdateCascadingFactor(3);
    EXPECT_EQ(thrice->GetEffectiveOrder(), 6);
    EXPECT_EQ(thrice->GetFilterType(), iir ? 1 : 0);
    EXPECT_EQ(filter->GetCascadingFactor(), 2);
  }
}

TEST(ZqFilterTest, ApplyFilterLeavesItsArgumentAndAdvancesTheState) {
  auto filter = ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 1);
  const ZqVector<float> data = V({1, 0});
  // From a zero history the outputs are 0.5 * 1 = 0.5 and 0.5 * 0 + 0.5 * 1 = 0.5. The last input
  // is 0, so the next call on zeros gives zeros.
  EXPECT_EQ(ToStd(filter->ApplyFilter(data)), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(ToStd(data), (std::vector<float>{1, 0}));
  EXPECT_EQ(ToStd(filter->ApplyFilter(V({0, 0}))), (std::vector<float>{0, 0}));
  EXPECT_EQ(ToStd(filter->ApplyFilter(data)), (std::vector<float>{0.5f, 0.5f}));
}

TEST(ZqFilterTest, ReportsCoefficients) {
  ZqVector<float> b = V({1, 2, 3, 4, 5});
  auto fir = ZqFilter::CreateFirFilter(b, 1);
  b[0] = 9;  // the filter holds its own copy
  EXPECT_EQ(fir->GetOrder(), 4);
  EXPECT_EQ(fir->GetFilterType(), 0);
  EXPECT_EQ(ToStd(fir->GetFeedforwardCoefficients()), (std::vector<float>{1, 2, 3, 4, 5}));
  // A FIR filter reports its feedback as 1 followed by zeros, as long as the feedforward set: the
  // same filter in IIR form.
  EXPECT_EQ(ToStd(fir->GetFeedbackCoefficients()), (std::vector<float>{1, 0, 0, 0, 0}));
  auto iir = ZqFilter::CreateIirFilter(V({1, 2}), V({2, 1}), 1);
  // The reported sets are already divided by a[0] = 2: (1, 2) becomes (0.5, 1) and (2, 1) becomes
  // (1, 0.5).
  EXPECT_EQ(ToStd(iir->GetFeedforwardCoefficients()), (std::vector<float>{0.5f, 1}));
  EXPECT_EQ(ToStd(iir->GetFeedbackCoefficients()), (std::vector<float>{1, 0.5f}));
}

TEST(ZqFilterTest, SpectrumOfTheWholeCascade) {
  auto fir = ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 2);
  // Ones, because the response is multiplied in. At half of Nyquist one average gives sqrt(0.5),
  // so two give 0.5.
  ZqVector<float> spectrum(2, 1.0f);
  fir->CalculateSpectrum(spectrum, V({0, 0.5f}));
  EXPECT_THAT(ToStd(spectrum), Pointwise(FloatNear(1e-6f), std::vector<float>{1, 0.5f}));
  // The same filter at the same physical frequency: IIR frequencies are fractions of the rate.
  auto iir = ZqFilter::CreateIirFilter(V({1, 1}), V({2, 0}), 2);
  ZqVector<float> iirSpectrum(2, 1.0f);
  iir->CalculateSpectrum(iirSpectrum, V({0, 0.25f}));
  EXPECT_THAT(ToStd(iirSpectrum), Pointwise(FloatNear(1e-6f), std::vector<float>{1, 0.5f}));
}

TEST(ZqFilterTest, RefusesInvalidCoefficients) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* condition;
  };
  // The copy cases below capture these two by reference, so they must live until the loop has run.
  auto fir = ZqFilter::CreateFirFilter(V({1, 1}), 1);
  auto iir = ZqFilter::CreateIirFilter(V({1, 1}), V({1, 0}), 1);
  // With no coefficients and a factor of 0 the text names the coefficients, so that check has to
  // come first. Two empty IIR sets agree in length and are still refused.
  const std::vector<Case> cases = {
      {"FIR empty", [] { ZqFilter::CreateFirFilter(ZqVector<float>(), 1); }, "mCoeffsB.Size() > 0"},
      {"FIR factor 0", [] { ZqFilter::CreateFirFilter(V({1}), 0); }, "mCascadingFactor > 0"},
      {"FIR empty and factor 0", [] { ZqFilter::CreateFirFilter(ZqVector<float>(), 0); }, "mCoeffsB.Size() > 0"},
      {"IIR empty", [] { ZqFilter::CreateIirFilter(ZqVector<float>(), ZqVector<float>(), 1); }, "mCoeffsB.Size() > 0"},
      {"IIR factor -1", [] { ZqFilter::CreateIirFilter(V({1}), V({1}), -1); }, "mCascadingFactor > 0"},
      {"IIR lengths",
       [] {
         ZqFilter::CreateIirFilter(V({1, 2}), V({1}), 1);
       },
       "mCoeffsB.Size() == mCoeffsA.Size()"},
      {"IIR a[0] zero",
       [] {
         ZqFilter::CreateIirFilter(V({1, 2}), V({0, 1}), 1);
       },
       "mCoeffsA[0] != 0"},
      {"FIR copy factor 0", [&] { fir->CopyAndUpdateCascadingFactor(0); }, "mCascadingFactor > 0"},
      {"IIR copy factor 0", [&] { iir->CopyAndUpdateCascadingFactor(0); }, "mCascadingFactor > 0"},
  };
  for (const Case& c : cases) {
    // The leading colon ties the match to the start of the reported condition, not to some part
    // within a longer one.
    EXPECT_THAT(ZqErrorText<std::invalid_argument>(c.make), HasSubstr(std::string(": ") + c.condition)) << c.name;
  }
}

}  // namespace

}  // namespace zq_filter_test
