/*
 * Checks the conversions between hertz and mel, on the HTK and the Slaney scale, and the
 * triangular filters built from them. A bank holds for each band a run of weights with its first
 * bin and the bin past its last, and Apply turns a spectrum into one value per band. Small banks
 * are compared with weights worked out by hand, larger ones by their invariants and, expanded to
 * dense rows by Weight, with a numpy reference.
 */
#include <core/features/ZqFilterBanks.h>

#include "FeaturesReference.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zq_filter_banks_test {

namespace {

// Within 1e-6, relative to values above 1.
void ExpectClose(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0, std::abs(expected))) << what;
}

// The weight of bin j in the filter, 0 outside it.
double Weight(const ZqFilterBanks::Filter& filter, size_t bin) {
  // endBin is exclusive, and weights[0] belongs to startBin, not to bin 0. An empty filter has
  // both at 0, so every bin returns 0 here.
  if (bin < filter.startBin || bin >= filter.endBin) return 0.0;
  return filter.weights[bin - filter.startBin];
}

}  // namespace

TEST(ZqFilterBanks, MelScalesAtTheirKnownPoints) {
  // The Slaney scale is linear up to 1000 Hz with 200 / 3 Hz per mel, which makes 1000 Hz 15 mel
  // and 500 Hz 7.5. The exact comparison pins the rounding too, so even an equivalent order of the
  // arithmetic may fail it.
  EXPECT_EQ(ZqFilterBanks::HzToMel(1000, false), 14.999999999999998);
  EXPECT_EQ(ZqFilterBanks::HzToMel(500, false), 7.5);
  // Above 1000 Hz the Slaney scale is logarithmic, with 27 mel for a factor of 6.4: 15 + 27 *
  // ln(2) / ln(6.4) = 25.0819.
  EXPECT_NEAR(ZqFilterBanks::HzToMel(2000, false), 25.0819, 1e-4);
  EXPECT_NEAR(ZqFilterBanks::HzToMel(1000, true), 999.9855, 1e-4);
  EXPECT_EQ(ZqFilterBanks::MelToHz(0, true), 0.0);
  for (const bool htk : {false, true}) {
    for (const double f : {0.0, 500.0, 1000.0, 2000.0, 8000.0}) {
      EXPECT_NEAR(ZqFilterBanks::MelToHz(ZqFilterBanks::HzToMel(f, htk), htk), f, 1e-9 * std::max(1.0, f))
          << f << " Hz, htk " << htk;
    }
  }
  // The three points are evenly spaced in mel and include both ends. 8000 Hz is about 2840 mel on
  // the HTK scale, so the middle lies at 1420 mel, which is about 1768 Hz.
  const ZqVector<double> edges = ZqFilterBanks::GetMelFrequencies(3, 0, 8000, true);
  EXPECT_NEAR(edges[0], 0.0, 1e-9);
  EXPECT_NEAR(edges[1], 1767.79, 0.01);
  EXPECT_NEAR(edges[2], 8000.0, 1e-6);
}

TEST(ZqFilterBanks, ABankOfFortyBandsOverFiveHundredTwelveBins) {
  ZqLogCapture log;
  const auto bank = ZqFilterBanks::MelFilterBank(16000, 512, 40, 0, -1, false, true);
  ASSERT_EQ(bank->filters.size(), 40u);
  // A transform of 512 samples has 512 / 2 + 1 = 257 bins, 31.25 Hz apart at 16000 Hz.
  EXPECT_EQ(bank->Apply(std::vector<float>(257, 0.0f)), std::vector<float>(40, 0.0f));
  // The upper bands need bins past 100, so a spectrum that is too short ends in an exception
  // instead of a partial result.
  EXPECT_EQ(ZqThrownText([&] { bank->Apply(std::vector<float>(100, 1.0f)); }), "out_of_range: vector");
  for (const auto& filter : bank->filters) {
    EXPECT_EQ(filter.weights.size(), filter.endBin - filter.startBin);
    EXPECT_LE(filter.endBin, 257u);
    // Bins of weight 0 are not stored, so a filter starts and ends at a bin that contributes.
    for (float w : filter.weights) EXPECT_GT(w, 0.0f);
  }
  EXPECT_EQ(log.Count("nothing to calculate"), 0u);
}

TEST(ZqFilterBanks, UnnormalisedPeaksAreOneAndTheTopBandMayReachTheLastBin) {
  const auto bank = ZqFilterBanks::MelFilterBank(16000, 512, 40, 0, -1, true, false);
  for (const auto& filter : bank->filters) {
    for (float w : filter.weights) EXPECT_LE(w, 1.0f);
  }
  // Slaney edges 0, 2 and 4 Hz over the bins 0, 1, 2, 3, 4 Hz: the centre bin weighs 1.
  const auto onBin = ZqFilterBanks::MelFilterBank(8, 8, 1, 0, 4, false, false);
  // Bin 1 lies halfway up the rising side and bin 3 halfway down the falling one. Bins 0 and 4 sit
  // on the edges with weight 0 and are left out, which gives the range 1 to 4, end excluded.
  EXPECT_EQ(onBin->filters[0].startBin, 1u);
  EXPECT_EQ(onBin->filters[0].endBin, 4u);
  EXPECT_EQ(onBin->filters[0].weights, (std::vector<float>{0.5f, 1.0f, 0.5f}));
  // Edges 0, 2.5 and 5 Hz: the last bin (4 Hz) still has weight, so the filter ends past it.
  const auto beyond = ZqFilterBanks::MelFilterBank(8, 8, 1, 0, 5, false, false);
  // The weights are 1 / 2.5, 2 / 2.5, (5 - 3) / 2.5 and (5 - 4) / 2.5. The upper edge may lie
  // above half the sample rate, here 4 Hz, and endBin then equals the number of bins.
  EXPECT_EQ(beyond->filters[0].startBin, 1u);
  EXPECT_EQ(beyond->filters[0].endBin, 5u);
  EXPECT_EQ(beyond->filters[0].weights, (std::vector<float>{0.4f, 0.8f, 0.8f, 0.4f}));
}

TEST(ZqFilterBanks, BandsNarrowerThanABinAreEmpty) {
  ZqLogCapture log;
  // Sixteen samples give 9 bins, 1000 Hz apart. The lowest band spans roughly 0 to 147 Hz and
  // touches just bin 0, at its edge where the weight is 0, so it stays empty.
  const auto bank = ZqFilterBanks::MelFilterBank(16000, 16, 40, 0, -1, false, true);
  ASSERT_EQ(bank->filters.size(), 40u);
  size_t empty = 0;
  for (const auto& filter : bank->filters) {
    if (filter.weights.empty()) {
      ++empty;
      EXPECT_EQ(filter.startBin, 0u);
      EXPECT_EQ(filter.endBin, 0u);
    }
  }
  EXPECT_GT(empty, 0u);
  // The log gets one line per empty band. The capture has to exist before the bank is built, since
  // the lines are written during the build.
  EXPECT_EQ(log.Count("nothing to calculate"), empty);
  EXPECT_EQ(log.Count("For index 0, nothing to calculate"), 1u);
  // Empty bands keep their place in the result, so an index still means the same band.
  EXPECT_EQ(bank->Apply(std::vector<float>(9, 1.0f)).size(), 40u);
}

TEST(ZqFilterBanks, EdgesThatFallStillGiveContiguousBands) {
  // Every weight is the smaller of two straight lines in frequency, so the bins of a band with
  // positive weight always form one run, also when the edges fall: the bands then come in
  // falling order. (A second run would be refused with "mel filter end allready found!".)
  const auto falling = ZqFilterBanks::MelFilterBank(16000, 512, 4, 8000, 100, false, false);
  ASSERT_EQ(falling->filters.size(), 4u);
  EXPECT_GT(falling->filters[0].startBin, falling->filters[3].startBin);
  for (const auto& filter : falling->filters) {
    EXPECT_EQ(filter.weights.size(), filter.endBin - filter.startBin);
  }
  // A band count of zero or below gives an empty bank and no exception.
  EXPECT_TRUE(ZqFilterBanks::MelFilterBank(16000, 512, 0, 0, -1, false, false)->filters.empty());
  EXPECT_TRUE(ZqFilterBanks::MelFilterBank(16000, 512, -3, 0, -1, false, false)->filters.empty());
  // The largest double and NaN as the maximum mean the Nyquist frequency, as a negative one does.
  const auto nyquist = ZqFilterBanks::MelFilterBank(16000, 64, 4, 0, -1, true, false);
  for (const double maximum : {std::numeric_limits<double>::max(), std::numeric_limits<double>::quiet_NaN()}) {
    const auto bank = ZqFilterBanks::MelFilterBank(16000, 64, 4, 0, maximum, true, false);
    ASSERT_EQ(bank->filters.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bank->filters[i].weights, nyquist->filters[i].weights);
  }
}

TEST(ZqFilterBanks, AppliesTheWeightsInOrder) {
  ZqFilterBanks::FilterBank bank;
  bank.AddFilter({{0.5f, 2.0f}, 1, 3});
  bank.AddFilter({});
  // The first filter covers bins 1 and 2: 0.5 * 1 + 2 * 2 = 4.5. The second has no bins and gives
  // 0.
  EXPECT_EQ(bank.Apply({10, 1, 2, 3}), (std::vector<float>{4.5f, 0.0f}));
  bank.AddFilter({{1.0f}, 0, 2});  // fewer weights than bins
  // AddFilter accepts the mismatch; it shows when Apply looks for a second weight.
  EXPECT_EQ(ZqThrownText([&] { bank.Apply({10, 1, 2, 3}); }), "out_of_range: vector");
}

TEST(ZqFilterBanks, AgreesWithNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  // The values lie close around 1000 Hz, and those below around 15 mel, because the Slaney scale
  // changes from linear to logarithmic there.
  const std::vector<double> frequencies = {0, 100, 500, 999, 1000, 1001, 2000, 4000, 8000, 11025};
  const std::vector<double> mels = {0, 1, 10, 14.9, 15, 20, 30, 500, 1000, 2000, 2840};
  std::vector<std::string> requests;
  for (const char* htk : {"0", "1"}) {
    requests.push_back(std::string("hz2mel ") + htk + features_reference::Numbers(frequencies));
    requests.push_back(std::string("mel2hz ") + htk + features_reference::Numbers(mels));
    requests.push_back(std::string("melfreqs ") + htk + " 42 0 8000");
    for (const char* norm : {"0", "1"}) {
      requests.push_back(std::string("melbank ") + htk + " " + norm + " 16000 512 40 0 -1");
    }
  }
  const auto answers = features_reference::Ask(requests);
  ASSERT_TRUE(answers) << "the numpy reference failed";
  // This index walks the answers in the order the requests were added: for each scale two
  // conversions, the edges, then the plain and the normalised bank. A request added above needs
  // its own step here, or later comparisons read the wrong answer.
  size_t request = 0;
  for (const bool htk : {false, true}) {
    const std::string variant = htk ? "HTK" : "Slaney";
    for (size_t i = 0; i < frequencies.size(); ++i) {
      ExpectClose(ZqFilterBanks::HzToMel(frequencies[i], htk), (*answers)[request][i],
                  variant + " mel of " + std::to_string(frequencies[i]));
    }
    ++request;
    for (size_t i = 0; i < mels.size(); ++i) {
      ExpectClose(ZqFilterBanks::MelToHz(mels[i], htk), (*answers)[request][i],
                  variant + " frequency of " + std::to_string(mels[i]));
    }
    ++request;
    // Forty bands need 42 edges, since each band uses three neighbouring ones.
    const ZqVector<double> edges = ZqFilterBanks::GetMelFrequencies(42, 0, 8000, htk);
    for (int i = 0; i < 42; ++i) ExpectClose(edges[i], (*answers)[request][i], variant + " edge " + std::to_string(i));
    ++request;
    for (const bool normalize : {false, true}) {
      const auto bank = ZqFilterBanks::MelFilterBank(16000, 512, 40, 0, -1, htk, normalize);
      const std::vector<double>& dense = (*answers)[request++];
      // The reference bank is dense, 40 rows of 257 weights one after the other, so band 2, bin 3
      // is at 2 * 257 + 3 = 517.
      ASSERT_EQ(dense.size(), 40u * 257);
      for (size_t band = 0; band < 40; ++band) {
        for (size_t bin = 0; bin < 257; ++bin) {
          ExpectClose(Weight(bank->filters[band], bin), dense[band * 257 + bin],
                      variant + (normalize ? " normalised" : "") + " band " + std::to_string(band) + " bin " +
                          std::to_string(bin));
        }
      }
    }
  }
}

}  // namespace zq_filter_banks_test
