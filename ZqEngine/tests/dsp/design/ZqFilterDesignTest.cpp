/*
 * Checks the FIR and IIR design functions in two ways: against known coefficients, and through the
 * frequency response that Response and LevelDb compute from them. Cutoffs passed to
 * GenerateFirFilter are fractions of half the sample rate, while frequencies given to Response are
 * fractions of the whole sample rate. One test compares with scipy. The antialiasing FIR filters
 * are read from stored resources, so their test first writes these with a python script into the
 * folder that a ZqScopedXdgFolders sets up.
 */
#include <core/dsp/design/ZqFilterDesign.h>

#include <core/dsp/antialiasing/ZqAntialiasingFirFilter.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ZqDsp::FilterType;

constexpr double kPi = 3.14159265358979323846;
// The refusals raised by GenerateFirFilter itself start with its signature, so changing the
// signature changes these expected texts too.
const std::string kFirPrefix =
    "ZqVector<float> ZqDsp::GenerateFirFilter(int, ZqDsp::FilterType, std::vector<float>, "
    "FirFilterGeneratorParameters): ";

// Copies the values, so they outlive a temporary result, and gives a type whose == compares length
// and values at once.
std::vector<float> Taps(const ZqVector<float>& v) { return {v.begin(), v.end()}; }

// The response of b / a at `frequency` (a fraction of the sample rate).
std::complex<double> Response(const ZqVector<float>& b, const ZqVector<float>& a, double frequency) {
  // Evaluates the sum of c[k] * z^-k on the unit circle. At frequency 0 this is the plain sum of
  // the coefficients, at 0.5 their sum with alternating signs: {0.25, 0.5, 0.25} gives 1 and 0.
  auto polynomial = [&](const ZqVector<float>& c) {
    std::complex<double> sum = 0.0;
    for (int k = 0; k < c.Size(); ++k) {
      sum += static_cast<double>(c[k]) * std::polar(1.0, -2.0 * kPi * frequency * k);
    }
    return sum;
  };
  return polynomial(b) / polynomial(a);
}

// A response of exactly 0 gives minus infinity, which still satisfies the upper limits checked in
// the stopbands.
double LevelDb(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

TEST(ZqFilterDesignTest, SincDesignsGiveTheirTaps) {
  struct Case {
    const char* name;
    int order;
    FilterType type;
    std::vector<float> cutoffs;
    std::vector<float> expected;
  };
  // An order of n gives n + 1 taps, and the lowpass tap at distance n from the centre is sin(pi *
  // c * n) / (pi * n), with c itself at the centre. For c = 0.5 the neighbours are 1 / pi =
  // 0.318310. Highpass is the unit impulse minus the lowpass, so order 0 leaves 1 - 0.3 = 0.7;
  // bandpass leaves 0.6 - 0.2 = 0.4 and bandstop 1 - 0.4 = 0.6. The taps are not rescaled to unit
  // gain.
  const Case cases[] = {
      {"lowpass order 2", 2, FilterType::lowpass, {0.5f}, {0.318310f, 0.5f, 0.318310f}},
      {"lowpass order 0", 0, FilterType::lowpass, {0.3f}, {0.3f}},
      {"highpass order 0", 0, FilterType::highpass, {0.3f}, {0.7f}},
      {"highpass order 2", 2, FilterType::highpass, {0.5f}, {-0.318310f, 0.5f, -0.318310f}},
      {"bandpass order 0", 0, FilterType::bandpass, {0.2f, 0.6f}, {0.4f}},
      {"bandstop order 0", 0, FilterType::bandstop, {0.2f, 0.6f}, {0.6f}},
  };
  for (const Case& c : cases) {
    const std::vector<float> taps =
        Taps(ZqDsp::GenerateFirFilter(c.order, c.type, c.cutoffs, ZqDsp::FirSinc1dParameters{}));
    // Has to stop the test on a mismatch, since the loop indexes both vectors by the size of one.
    ASSERT_EQ(taps.size(), c.expected.size()) << c.name;
    for (size_t k = 0; k < taps.size(); ++k) {
      EXPECT_NEAR(taps[k], c.expected[k], 1e-5) << c.name << " tap " << k;
    }
  }
}

TEST(ZqFilterDesignTest, HighpassAndBandstopRaiseAnOddOrder) {
  const std::vector<float> highpass =
      Taps(ZqDsp::GenerateFirFilter(3, FilterType::highpass, {0.3f}, ZqDsp::FirSinc1dParameters{}));
  // Order 3 becomes 4, hence 5 taps. A symmetric filter with an even tap count has a zero at half
  // the sample rate, which highpass and bandstop must let through. The centre tap 1 - 0.3 shows
  // that the design was made for the raised order.
  ASSERT_EQ(highpass.size(), 5u);
  EXPECT_NEAR(highpass[2], 0.7f, 1e-6);
  const std::vector<float> bandstop =
      Taps(ZqDsp::GenerateFirFilter(5, FilterType::bandstop, {0.2f, 0.4f}, ZqDsp::FirSinc1dParameters{}));
  ASSERT_EQ(bandstop.size(), 7u);
  // Order 5 became 6, so tap 3 is the centre: 1 - (0.4 - 0.2) = 0.8.
  EXPECT_NEAR(bandstop[3], 0.8f, 1e-6);
  // Lowpass and bandpass keep an even tap count.
  EXPECT_EQ(ZqDsp::GenerateFirFilter(3, FilterType::lowpass, {0.3f}, ZqDsp::FirSinc1dParameters{}).Size(), 4);
}

TEST(ZqFilterDesignTest, BandpassAndBandstopAddUpToTheUnitImpulse) {
  // The rectangular window leaves the taps as they are, so the plain and the windowed path must
  // both satisfy the same sum.
  for (const ZqDsp::FirFilterGeneratorParameters& parameters :
       {ZqDsp::FirFilterGeneratorParameters(ZqDsp::FirSinc1dParameters{}),
        ZqDsp::FirFilterGeneratorParameters(ZqDsp::FirSinc1dWindowedParameters{ZqWeightings::Rectangular})}) {
    const std::vector<float> pass = Taps(ZqDsp::GenerateFirFilter(20, FilterType::bandpass, {0.2f, 0.4f}, parameters));
    const std::vector<float> stop = Taps(ZqDsp::GenerateFirFilter(20, FilterType::bandstop, {0.2f, 0.4f}, parameters));
    ASSERT_EQ(pass.size(), 21u);
    ASSERT_EQ(stop.size(), 21u);
    for (size_t k = 0; k < pass.size(); ++k) {
      // Bandstop is the unit impulse minus the bandpass with the same cutoffs; for 21 taps the
      // impulse sits at tap 10.
      EXPECT_NEAR(pass[k] + stop[k], k == 10 ? 1.0f : 0.0f, 1e-6) << "tap " << k;
    }
  }
}

TEST(ZqFilterDesignTest, WindowedDesignsTaperToTheWindowsEnds) {
  const std::vector<float> hann = Taps(
      ZqDsp::GenerateFirFilter(4, FilterType::lowpass, {0.4f}, ZqDsp::FirSinc1dWindowedParameters{ZqWeightings::Hann}));
  ASSERT_EQ(hann.size(), 5u);
  // The symmetric Hann window is 0 at both ends. Without it this tap would be sin(0.8 * pi) / (2 *
  // pi), about 0.094.
  EXPECT_NEAR(hann[0], 0.0f, 1e-7);
  EXPECT_NEAR(hann[4], 0.0f, 1e-7);
  EXPECT_NEAR(hann[2], 0.4f, 1e-6);  // the symmetric window is 1 at the centre
  // A single windowed tap fails in the window function.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              // Order 0 is valid for the plain sinc design, but here the single tap reaches the
              // window function, so the message carries that function's signature and not
              // kFirPrefix.
              ZqDsp::GenerateFirFilter(0, FilterType::lowpass, {0.4f},
                                       ZqDsp::FirSinc1dWindowedParameters{ZqWeightings::Hann});
            }),
            "static FP ZqWeightings::GetWindowFunctionFactor(ZqWeightings::WindowFunction, size_t, size_t, "
            "WindowFunctionSymmetry) [FP = float]: fftLenght must be larger than 1.");
}

TEST(ZqFilterDesignTest, RefusesWrongCutoffs) {
  struct Case {
    FilterType type;
    std::vector<float> cutoffs;
    const char* message;
  };
  const char* kTwo = "filterCutoffs must be length 2 for filterType=bandpass/bandstop";
  const char* kOne = "filterCutoffs must be length 1 for filterType=lowpass/highpass";
  const char* kRange = "filterCutoffs must be > 0.f and < 1.0";
  // Both limits are excluded, and with two cutoffs a bad value is refused in either place. NaN is
  // neither above 0 nor below 1, so it counts as out of range.
  const Case cases[] = {
      {FilterType::lowpass, {0.2f, 0.4f}, kOne},   {FilterType::highpass, {}, kOne},
      {FilterType::bandpass, {0.2f}, kTwo},        {FilterType::bandstop, {0.1f, 0.2f, 0.3f}, kTwo},
      {FilterType::bandpass, {0.0f}, kTwo},  // the length is checked first
      {FilterType::lowpass, {0.0f}, kRange},       {FilterType::lowpass, {1.0f}, kRange},
      {FilterType::highpass, {-0.5f}, kRange},     {FilterType::bandpass, {0.2f, 1.0f}, kRange},
      {FilterType::bandstop, {NAN, 0.5f}, kRange},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                  [&] { ZqDsp::GenerateFirFilter(8, c.type, c.cutoffs, ZqDsp::FirSinc1dParameters{}); }),
              kFirPrefix + c.message)
        << "type " << static_cast<int>(c.type) << ", " << c.cutoffs.size() << " cutoffs";
  }
}

TEST(ZqFilterDesignTest, RefusesANegativeOrder) {
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [] { ZqDsp::GenerateFirFilter(-1, FilterType::lowpass, {0.3f}, ZqDsp::FirSinc1dParameters{}); }),
            kFirPrefix + "order >= 0");
}

// scipy.signal.firwin builds the same sums of sincs (scale=False) with the same symmetric windows.
TEST(ZqFilterDesignTest, AgreesWithScipyFirwin) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  struct Case {
    int order;
    FilterType type;
    std::vector<float> cutoffs;
    ZqWeightings::WindowFunction window;
    const char* firwin;  // arguments after the tap count
  };
  // The odd orders test both behaviours: lowpass 31 keeps its 32 taps, while highpass 41 is raised
  // to 42 and has 43.
  const Case cases[] = {
      {30, FilterType::lowpass, {0.3f}, ZqWeightings::Hann, "0.3, window='hann'"},
      {31, FilterType::lowpass, {0.45f}, ZqWeightings::Hamming, "0.45, window='hamming'"},
      {40, FilterType::highpass, {0.25f}, ZqWeightings::Rectangular, "0.25, window='boxcar', pass_zero=False"},
      {41, FilterType::highpass, {0.6f}, ZqWeightings::Hann, "0.6, window='hann', pass_zero=False"},
      {24, FilterType::bandpass, {0.2f, 0.5f}, ZqWeightings::Hamming, "[0.2, 0.5], window='hamming', pass_zero=False"},
      {24, FilterType::bandstop, {0.3f, 0.7f}, ZqWeightings::Hann, "[0.3, 0.7], window='hann', pass_zero=True"},
  };
  // One python run for all cases: one line of taps per case.
  std::string script = "import scipy.signal as s\n";
  for (const Case& c : cases) {
    // The tap count is taken from the design itself because an odd highpass order is raised;
    // firwin refuses an even count for a filter that passes half the sample rate.
    const int taps = ZqDsp::GenerateFirFilter(c.order, c.type, c.cutoffs, ZqDsp::FirSinc1dParameters{}).Size();
    // The star prints the taps as plain numbers separated by spaces, which the stream extraction
    // below can read; printing the array would add brackets and line breaks. By default firwin
    // scales the taps to unit gain, which these designs do not do.
    script += "print(*s.firwin(" + std::to_string(taps) + ", " + c.firwin + ", scale=False))\n";
  }
  const zqtest::CommandResult result = zqtest::Run("/usr/bin/python3 -c " + zqtest::Quoted(script));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream lines(result.output);
  // Must walk the cases in the order in which the script was built, since a line is matched to its
  // case by position alone.
  for (const Case& c : cases) {
    const std::vector<float> taps =
        Taps(ZqDsp::GenerateFirFilter(c.order, c.type, c.cutoffs, ZqDsp::FirSinc1dWindowedParameters{c.window}));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << c.firwin << ": no line from scipy";
    std::istringstream reference(line);
    for (size_t k = 0; k < taps.size(); ++k) {
      double expected = 0.0;
      ASSERT_TRUE(reference >> expected) << c.firwin << ": too few taps from scipy";
      EXPECT_NEAR(taps[k], expected, 2e-6) << c.firwin << " tap " << k;
    }
    // A further number on the line means that scipy's filter is longer, which the loop over our
    // own taps would not notice.
    double extra = 0.0;
    EXPECT_FALSE(reference >> extra) << c.firwin << ": scipy gave more taps";
  }
}

TEST(ZqFilterDesignTest, DcStopFilterBlocksDcAndPassesTheAudioBand) {
  const auto [b, a] = ZqDsp::GenerateDcStopFilter();
  // This is 0.997484505 times {1, -2, 1}, which adds up to zero and so blocks DC.
  EXPECT_EQ(Taps(b), (std::vector<float>{0.997484505f, -1.99496901f, 0.997484505f}));
  EXPECT_EQ(Taps(a), (std::vector<float>{1.0f, -1.99496269f, 0.994975388f}));
  // The denominator adds up to only about 1.3e-5 at DC, so a small change in one coefficient of b
  // would be magnified almost 80000 times here.
  EXPECT_LT(std::abs(Response(b, a, 0.0)), 1e-3);
  // The corner: -3.01 dB is half the power, at 25 Hz for a sample rate of 44100 Hz.
  EXPECT_NEAR(LevelDb(Response(b, a, 25.0 / 44100.0)), -3.01, 0.05);
  EXPECT_NEAR(LevelDb(Response(b, a, 1000.0 / 44100.0)), 0.0, 0.01);
}

TEST(ZqFilterDesignTest, AntialiasingIirSectionsMeetTheirEdges) {
  struct Case {
    size_t factor;
    double passbandEdge;
    double stopbandEdge;
  };
  // Each pair of edges encloses 0.5 / factor, the highest frequency left after reducing the rate
  // by that factor: for factor 4 that is 0.125, between 0.1194 and 0.1373.
  const Case cases[] = {{2, 0.2494, 0.2742}, {4, 0.1194, 0.1373}, {6, 0.0816, 0.0947}, {8, 0.0589, 0.0686}};
  for (const Case& c : cases) {
    const ZqDsp::IirSections sections = ZqDsp::GenerateAntialiasingIirFilter(c.factor);
    for (size_t s = 0; s < sections.size(); ++s) {
      // The first four sections are of second order and the fifth of first order, an order of 4 *
      // 2 + 1 = 9 in total.
      const int count = s < 4 ? 3 : 2;
      EXPECT_EQ(sections[s].first.Size(), count) << "factor " << c.factor << " section " << s;
      ASSERT_EQ(sections[s].second.Size(), count) << "factor " << c.factor << " section " << s;
      EXPECT_EQ(sections[s].second[0], 1.0f);
    }
    // The sections run one after the other, so their responses multiply. The limits below hold for
    // the whole chain, not for a single section.
    auto level = [&](double frequency) {
      std::complex<double> h = 1.0;
      for (const auto& [b, a] : sections) h *= Response(b, a, frequency);
      return LevelDb(h);
    };
    EXPECT_NEAR(level(0.0), 0.0, 1e-3) << "factor " << c.factor;
    // Steps finely, at 0.2494 / 2000 or about 0.000125 for factor 2, so that narrow ripples are
    // not stepped over. The ASSERT ends the test at the first bad point instead of reporting
    // thousands.
    for (double f = 0.0; f <= c.passbandEdge; f += c.passbandEdge / 2000.0) {
      const double db = level(f);
      // 1 dB ripple, give or take the rounding of the coefficients to floats.
      ASSERT_TRUE(db >= -1.001 && db <= 1e-3) << "factor " << c.factor << " at " << f << ": " << db << " dB";
    }
    for (double f = c.stopbandEdge; f <= 0.5; f += 0.0001) {
      ASSERT_LE(level(f), -79.9) << "factor " << c.factor << " at " << f;
    }
  }
}

// Factor 3 is accepted and gets the coefficients of factor 4, although the refusal message does
// not list it. That is why 3 is absent from the refused IIR factors in the next test.
TEST(ZqFilterDesignTest, AntialiasingIirFactorThreeIsFactorFour) {
  const ZqDsp::IirSections three = ZqDsp::GenerateAntialiasingIirFilter(3);
  const ZqDsp::IirSections four = ZqDsp::GenerateAntialiasingIirFilter(4);
  for (size_t s = 0; s < three.size(); ++s) {
    EXPECT_EQ(Taps(three[s].first), Taps(four[s].first));
    EXPECT_EQ(Taps(three[s].second), Taps(four[s].second));
  }
}

TEST(ZqFilterDesignTest, AntialiasingFiltersRefuseOtherFactors) {
  for (size_t factor : {0, 1, 5, 7, 16}) {
    EXPECT_EQ(
        ZqErrorText<std::runtime_error>([&] { ZqDsp::GenerateAntialiasingIirFilter(factor); }),
        "std::array<std::pair<ZqVector<float>, ZqVector<float>>, 5> ZqDsp::GenerateAntialiasingIirFilter(size_t): "
        "Unsupported upsampling factor " +
            std::to_string(factor) + ". Supported values are 2, 4, 6, and 8.");
  }
  // Unlike the IIR design, the FIR design refuses 3. No resources are written in this test, so the
  // factor has to be refused before a stored filter is needed.
  for (size_t factor : {0, 1, 3, 5, 16}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqDsp::GenerateAntialiasingFirFilter(factor); }),
              "auto ZqDsp::GenerateAntialiasingFirFilter(size_t)::(anonymous class)::operator()() const: "
              "Unsupported upsampling factor " +
                  std::to_string(factor) + ". Supported values are 2, 4, 6, and 8.");
  }
}

// Writes the antialiasing FIR resources into the platform's array-processing folder, enciphered
// with the resource key; false when the script failed.
bool WriteAntialiasingResources(std::string* output) {
  const std::string folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  // Needs a name: an unnamed temporary would be gone before the script starts, and the script
  // inherits the key through the environment.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  const zqtest::CommandResult result =
      zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                  "/scripts/make-antialiasing-filters.py --enciphered " + zqtest::Quoted(folder));
  *output = result.output;
  return result.exitCode == 0;
}

TEST(ZqFilterDesignTest, AntialiasingFirFiltersMeetTheirEdges) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  // Must come before the resources are written, because the target folder is looked up at that
  // moment; it also has to stay alive while the filters are read back.
  ZqScopedXdgFolders xdg;
  std::string output;
  ASSERT_TRUE(WriteAntialiasingResources(&output)) << output;

  struct Case {
    size_t factor;
    double passbandEdge;
    double stopbandEdge;
  };
  const Case cases[] = {{2, 0.24943, 0.27411}, {4, 0.11943, 0.13728}, {6, 0.08163, 0.09464}, {8, 0.05896, 0.06860}};
  for (const Case& c : cases) {
    const ZqVector<float> taps = ZqDsp::GenerateAntialiasingFirFilter(c.factor);
    ASSERT_GT(taps.Size(), 100) << "factor " << c.factor;
    // An odd count with mirrored taps delays the signal by a whole number of samples, (count - 1)
    // / 2.
    EXPECT_EQ(taps.Size() % 2, 1) << "factor " << c.factor;
    // Half the taps are enough, as each is compared with its mirror image and the middle one is
    // its own. The comparison is exact, not within a tolerance.
    for (int k = 0; k < taps.Size() / 2; ++k) {
      ASSERT_EQ(taps[k], taps[taps.Size() - 1 - k]) << "factor " << c.factor << ": not linear phase at " << k;
    }
    // A denominator of 1 turns Response into that of a pure FIR filter.
    const ZqVector<float> one{1.0f};
    auto level = [&](double frequency) { return LevelDb(Response(taps, one, frequency)); };
    EXPECT_NEAR(level(0.0), 0.0, 1e-4) << "factor " << c.factor;
    for (double f = 0.0; f <= c.passbandEdge; f += c.passbandEdge / 1000.0) {
      ASSERT_NEAR(level(f), 0.0, 0.01) << "factor " << c.factor << " at " << f;
    }
    for (double f = c.stopbandEdge; f <= 0.5; f += 0.0002) {
      ASSERT_LE(level(f), -80.0) << "factor " << c.factor << " at " << f;
    }
  }
  // The store's index names the files; the stored files are enciphered, not the plain JSON.
  const std::string folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string() + "/";
  const auto files = ZqCryptoUtils::ListFilesInVirtualFolder(folder, "filters/antialiasing");
  EXPECT_EQ(files.size(), 4u);
  // The index maps the plain name to the stored one, which is hashed from the whole virtual path
  // and not from the bare file name.
  EXPECT_EQ(files.at("halfNyquist.json"),
            ZqCryptoUtils::GetHashedFilenameForFilepath("filters/antialiasing/halfNyquist.json"));
  // grep -c prints the number of matching lines; "1" would mean that the word can be read in the
  // stored file.
  EXPECT_NE(zqtest::Run("grep -c Coefficients " + zqtest::Quoted(folder + files.at("halfNyquist.json"))).output, "1\n");
}

TEST(ZqFilterDesignTest, AntialiasingFirFilterNeedsItsResource) {
  ZqScopedXdgFolders xdg;
  // Factor 2 is supported, so the failure comes from the empty folder; it is an out_of_range,
  // unlike the runtime_error for an unsupported factor.
  EXPECT_THROW(ZqDsp::GenerateAntialiasingFirFilter(2), std::out_of_range);
}

}  // namespace
