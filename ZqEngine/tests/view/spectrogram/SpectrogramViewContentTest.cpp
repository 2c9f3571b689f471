// The live spectrogram view drawn off screen on llvmpipe: levels through the colour map with and
// without weighting, the reduction of wide matrices, the axis labels it reports, the hover
// readout, when it asks for a redraw, and a shader that does not build.
#include <core/view/spectrogram/SpectrogramViewContent.h>

#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kViewWidth = 128;
constexpr int kViewHeight = 96;

// The default theme's map as the view draws it: the first colour transparent, the others opaque.
const float kViewColorMap[5][4] = {
    {0, 0.2f, 0.8f, 0}, {0, 1, 1, 1}, {1, 1, 0, 1}, {1, 0.5019607843137255f, 0, 1}, {1, 0, 0, 1}};

struct Pixel {
  int r, g, b;
};

// Draws one view into a small off-screen context. Matrix builds uniform input and counts releases,
// At reads a pixel back, and Expected computes the same colour on the CPU, so a test can compare
// the shader's result with plain arithmetic.
class SpectrogramViewContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = std::make_unique<OffscreenOpenGlContext>(kViewWidth, kViewHeight);
    context->SetContent(&view);
  }
  // The context goes while the view it points to still exists.
  void TearDown() override { context.reset(); }

  // A matrix of rows x bins values, all `value`, optionally with one louder bin.
  std::shared_ptr<SpectrogramData> Matrix(float value, int64_t bins = 513, int rows = 50) {
    // One buffer serves every matrix of the fixture: a further call replaces the storage the
    // previous matrix was made from, so only the newest one should be drawn. The callback counts
    // how often the view gives a matrix back.
    values = std::vector<float>(static_cast<size_t>(bins) * rows, value);
    return SpectrogramData::Create(values.data(), values.size(), bins, 48000.0, [this] { ++released; });
  }
  // The pixel at x, y from the top.
  Pixel At(int x, int y) {
    context->RequestRedraw();
    const auto image = context->ReadPixelBuffer(4);
    // OpenGL delivers the bottom row first, so y = 0 reads row 95 of the 96. Each pixel takes 4
    // bytes, and its alpha is left out of the result.
    const uint8_t* p = image->Data() + (kViewHeight - 1 - y) * image->rowStride + x * 4;
    return {p[0], p[1], p[2]};
  }
  // The colour a level in dB gets, laid over black.
  static Pixel Expected(double levelDb) {
    // The map spans 20 to 80 dB, and levels outside take its end colours. 70 dB gives n = 0.833
    // and x = 3.33, so entries 3 and 4 are blended with a third of the latter.
    const double n = std::clamp((levelDb - 20.0) / 60.0, 0.0, 1.0);
    const double x = n * 4.0;
    // At the top x is exactly 4; ceil then leaves upper at 4, whereas lower + 1 would read past
    // the five entries.
    const int lower = static_cast<int>(x), upper = static_cast<int>(std::ceil(x));
    const double blend = x - lower;
    double c[4];
    for (int i = 0; i < 4; ++i) c[i] = kViewColorMap[lower][i] * (1 - blend) + kViewColorMap[upper][i] * blend;
    // Multiplying by alpha lays the colour over black, so the transparent first entry comes out as
    // black despite its blue.
    return {static_cast<int>(std::lround(c[0] * c[3] * 255)), static_cast<int>(std::lround(c[1] * c[3] * 255)),
            static_cast<int>(std::lround(c[2] * c[3] * 255))};
  }
  static void ExpectNear(Pixel got, Pixel want, const std::string& what) {
    // Three steps of 255 leave room for rounding and interpolation on the drawing side.
    EXPECT_NEAR(got.r, want.r, 3) << what;
    EXPECT_NEAR(got.g, want.g, 3) << what;
    EXPECT_NEAR(got.b, want.b, 3) << what;
  }
  // The row of the view where a frequency lies on the current axis.
  int RowOf(float frequencyHz) {
    // The axis comes from the view's current settings, so call this after UpdateSettings.
    const SpectrogramSettings s = view.GetSettings();
    const double gl =
        SpectrogramViewContent::GlPositionForFrequency(frequencyHz, s.minFreq, s.maxFreq, s.logarithmicScale);
    // GL positions run from -1 at the bottom to 1 at the top: 0 gives row 48 and 1 gives row 0.
    // The position -1 would give 96, one past the last row, so the frequency must lie above the
    // lower end of the axis.
    return static_cast<int>(std::lround((1.0 - (gl + 1.0) / 2.0) * kViewHeight));
  }

  SpectrogramViewContent view;
  std::unique_ptr<OffscreenOpenGlContext> context;
  std::vector<float> values;
  int released = 0;
};

// With gain 50 and no weighting: 1e-10 is 70 dB, a third of the way from entry 3 to 4; 1e-15 and
// below are transparent; 1e-9 and above the last colour. A-weighting lowers 100 Hz by 19.1 dB.
TEST_F(SpectrogramViewContentTest, LevelsAreColouredThroughTheMapWithAndWithoutWeighting) {
  SpectrogramSettings settings;
  // This weighting corrects by 0 dB at any frequency, so the colour depends on the value alone.
  settings.soundWeighting = SoundWeighting::unsupported;
  view.UpdateSettings(settings, kViewHeight);
  struct Case {
    float value;
    double levelDb;
  };
  // The values are powers, so the level is 10 x log10(value) + 170: 1e-10 gives 70 dB and 3e-13
  // gives 44.77 dB. Zero has no logarithm; -1000 stands in for it and is clamped to the bottom of
  // the map.
  for (const Case& c : {Case{1e-10f, 70.0}, Case{1e-15f, 20.0}, Case{1e-17f, 0.0}, Case{1e-9f, 80.0},
                        Case{1e-6f, 110.0}, Case{3e-13f, 44.77}, Case{0.0f, -1000.0}}) {
    view.SetData(Matrix(c.value));
    ExpectNear(At(kViewWidth / 2, kViewHeight / 2 + 7), Expected(c.levelDb), std::to_string(c.value));
  }
  const Pixel third = Expected(70.0);
  // This checks the helper itself against values worked out by hand, since the comparisons above
  // rest on it.
  EXPECT_EQ(third.r, 255);
  EXPECT_NEAR(third.g, 85, 1) << "a third of the way from orange to red";
  // Axes of 20 Hz around the frequency have no grid lines.
  settings.soundWeighting = SoundWeighting::dBA;
  settings.logarithmicScale = false;
  settings.minFreq = 90.0f;
  settings.maxFreq = 110.0f;
  view.UpdateSettings(settings, kViewHeight);
  view.SetData(Matrix(1e-10f));
  // The matrix is the same everywhere, so only the weighting can change the colour: 70 - 19.1 =
  // 50.9 dB, just above entry 2 of the map.
  const double at100 = 70.0 + SpectrogramViewContent::WeightingCorrectionDb(SoundWeighting::dBA, 100.0);
  ExpectNear(At(kViewWidth / 2, RowOf(100.0f)), Expected(at100), "A-weighted 100 Hz");
  settings.minFreq = 9990.0f;
  settings.maxFreq = 10010.0f;
  // Only the settings change; the matrix handed over before is drawn again with the new axis.
  view.UpdateSettings(settings, kViewHeight);
  const double at10k = 70.0 + SpectrogramViewContent::WeightingCorrectionDb(SoundWeighting::dBA, 10000.0);
  ExpectNear(At(kViewWidth / 2, RowOf(10000.0f)), Expected(at10k), "A-weighted 10 kHz");
  // A failed program would draw only the background, which matches the expected black of the quiet
  // cases, so the build is checked as well.
  EXPECT_FALSE(view.ProgramFailed());
}

TEST(SpectrogramViewWeightingTest, CorrectionsAtTheTableFrequencies) {
  struct Case {
    SoundWeighting weighting;
    double frequencyHz;
    double correctionDb;
  };
  for (const Case& c : {Case{SoundWeighting::dBA, 1000, 0.0}, Case{SoundWeighting::dBA, 100, -19.1},
                        Case{SoundWeighting::dBA, 10000, -2.5}, Case{SoundWeighting::dBB, 100, -5.6},
                        Case{SoundWeighting::dBC, 100, -0.3}, Case{SoundWeighting::dBC, 10000, -4.4},
                        Case{SoundWeighting::unsupported, 100, 0.0}}) {
    // The table gives one decimal, and 0.05 is the rounding error that allows.
    EXPECT_NEAR(SpectrogramViewContent::WeightingCorrectionDb(c.weighting, c.frequencyHz), c.correctionDb, 0.05)
        << RawValue(c.weighting) << " at " << c.frequencyHz;
  }
}

TEST(SpectrogramViewReductionTest, WideRowsAreSummedInEvenGroups) {
  struct Case {
    int64_t bins;
    int maxTexture;
    int factor;
    int width;
  };
  // Rows are reduced well before they fill the largest texture: 513 bins are halved although 1024
  // would fit. With a limit of 8192, 2049 bins stay whole and one more bin already halves the row.
  for (const Case& c :
       {Case{2049, 8192, 1, 2049}, Case{2050, 8192, 2, 1026}, Case{4097, 4096, 4, 1025}, Case{513, 1024, 2, 257}}) {
    const int factor = SpectrogramViewContent::ReductionFactor(c.bins, c.maxTexture);
    EXPECT_EQ(factor, c.factor) << c.bins;
    EXPECT_EQ(SpectrogramViewContent::ReducedWidth(c.bins, factor), c.width) << c.bins;
  }
  std::vector<float> row(2050);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(i);
  std::vector<float> out(1026);
  // The first bin keeps a column to itself and the others are summed in pairs, column c taking
  // bins 2c - 1 and 2c. For 2050 bins that makes 1 + 1024 pairs + 1 left over = 1026 columns.
  SpectrogramViewContent::ReduceRow(row.data(), 2050, 2, out.data(), 1026);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f + 2.0f);
  EXPECT_EQ(out[2], 3.0f + 4.0f);
  EXPECT_EQ(out[1025], 2049.0f) << "the last column holds the last value alone";
}

TEST(SpectrogramViewLabelsTest, LinearAndLogarithmicAxes) {
  const auto frequencies = [](const std::vector<SpectrogramViewContent::Label>& labels, bool emphasizedOnly) {
    std::vector<float> out;
    for (const auto& label : labels) {
      if (!emphasizedOnly || label.emphasize) out.push_back(label.frequencyHz);
    }
    return out;
  };
  // Labels keep clear of both ends: the first is at least one step above the minimum, the last at
  // least two below the maximum. With steps of 1000, 20 to 20000 Hz therefore gives 2000 to 18000.
  std::vector<float> linear;
  for (int f = 2000; f <= 18000; f += 1000) linear.push_back(static_cast<float>(f));
  EXPECT_EQ(frequencies(SpectrogramViewContent::LinearFrequencyLabels(20, 20000), false), linear);
  EXPECT_EQ(frequencies(SpectrogramViewContent::LinearFrequencyLabels(1000, 1500), false),
            (std::vector<float>{1100, 1200, 1300}));
  const auto tens = frequencies(SpectrogramViewContent::LinearFrequencyLabels(100, 250), false);
  ASSERT_EQ(tens.size(), 13u);
  EXPECT_EQ(tens.front(), 110.0f);
  EXPECT_EQ(tens.back(), 230.0f);

  // The step grows tenfold at each power of ten, from 100 to 1000 at 1000 Hz. The lower end is
  // labelled here, the upper end of 5000 is not, and only powers of ten are emphasized.
  EXPECT_EQ(frequencies(SpectrogramViewContent::LogarithmicFrequencyLabels(200, 5000), false),
            (std::vector<float>{200, 300, 400, 500, 600, 700, 800, 900, 1000, 2000, 3000, 4000}));
  EXPECT_EQ(frequencies(SpectrogramViewContent::LogarithmicFrequencyLabels(200, 5000), true),
            (std::vector<float>{1000}));
  const auto full = SpectrogramViewContent::LogarithmicFrequencyLabels(20, 20000);
  EXPECT_EQ(full.size(), 19u);
  EXPECT_EQ(frequencies(full, true), (std::vector<float>{100, 1000, 10000}));
  EXPECT_TRUE(SpectrogramViewContent::LogarithmicFrequencyLabels(20000, 20000).empty());
}

TEST_F(SpectrogramViewContentTest, ReportsLabelsAndTheHoveredFrequency) {
  std::vector<FrequencyPosition> labels;
  std::vector<std::optional<FrequencyPosition>> hovers;
  // The callbacks are set before the first UpdateSettings, because that call reports the labels
  // straight away.
  view.SetOnFrequenciesCallback([&](std::vector<FrequencyPosition> l) { labels = std::move(l); });
  view.SetOnHoveredCallback([&](std::optional<FrequencyPosition> p) { hovers.push_back(p); });
  SpectrogramSettings settings;
  settings.minFreq = 200;
  settings.maxFreq = 5000;
  ASSERT_TRUE(view.UpdateSettings(settings, 400));
  // Only the emphasized label is reported, not the twelve that the axis from 200 to 5000 Hz has.
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].frequencyHz, 1000.0f);
  // Offsets count from the top in the height passed in, 400, not in that of the context. 1000 is
  // the geometric mean of 200 and 5000, so it lies half way, at 200.
  const double expected = (1.0 - (SpectrogramViewContent::GlPositionForFrequency(1000, 200, 5000, true) + 1) / 2) * 400;
  EXPECT_NEAR(labels[0].offset, expected, 1e-9);
  labels.clear();
  EXPECT_FALSE(view.UpdateSettings(settings, 400)) << "equal settings change nothing";
  EXPECT_TRUE(labels.empty());

  settings.minFreq = 20;
  settings.maxFreq = 20000;
  view.UpdateSettings(settings, 400);
  view.UpdateHoveredFrequency(0.5, 400);
  ASSERT_EQ(hovers.size(), 1u);
  ASSERT_TRUE(hovers[0]);
  // Half way up a logarithmic axis is the geometric mean of its ends: sqrt(20 x 20000) = 632.5 Hz.
  EXPECT_NEAR(hovers[0]->frequencyHz, 632.5f, 0.5f);
  EXPECT_EQ(hovers[0]->offset, 200.0);
  EXPECT_TRUE(view.HandleMouseHover(10, kViewHeight / 4));
  ASSERT_EQ(hovers.size(), 2u);
  // A mouse y counts from the top, so a quarter of the height down is 0.75 of the axis. It covers
  // three decades: 20 x 10^2.25 is about 3557 Hz.
  EXPECT_NEAR(hovers[1]->frequencyHz, std::pow(10.0, std::log10(20.0) + 3.0 * 0.75), 0.5);
  view.HandleMouseExited();
  // Leaving the view is reported too, as an empty value, so a listener can remove its read-out.
  ASSERT_EQ(hovers.size(), 3u);
  EXPECT_FALSE(hovers[2]);
  EXPECT_FALSE(view.GetHoveredFrequency());
}

// Nothing is drawn until a matrix arrives; new data and changed settings ask for one redraw, a
// hover asks for none. A new matrix releases the one before; the same one handed again stays.
TEST_F(SpectrogramViewContentTest, RedrawsOnlyOnChangeAndReleasesReplacedMatrices) {
  EXPECT_FALSE(view.TakeRedraw()) << "no matrix yet";
  const auto first = Matrix(1e-10f);
  view.SetData(first);
  EXPECT_TRUE(view.TakeRedraw());
  // Asking takes the request away, so a second call without a change returns false.
  EXPECT_FALSE(view.TakeRedraw());
  view.UpdateHoveredFrequency(0.5, kViewHeight);
  EXPECT_FALSE(view.TakeRedraw()) << "a hover waits for the next draw";
  SpectrogramSettings settings;
  settings.dBDynamicGain = 40;
  view.UpdateSettings(settings, kViewHeight);
  EXPECT_TRUE(view.TakeRedraw());
  view.SetData(first);
  // The view recognises the matrix it already holds; it neither gives it back nor asks for a
  // redraw.
  EXPECT_EQ(released, 0) << "the matrix shown is not released";
  EXPECT_FALSE(view.TakeRedraw());
  std::vector<float> other(513 * 10, 1e-9f);
  view.SetData(SpectrogramData::Create(other.data(), other.size(), 513, 48000.0, {}));
  // The test still holds `first`, so the count shows that the view calls the release function on
  // replacement and does not wait for the last reference to go.
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(view.TakeRedraw());
  // Drawn only for its side effect: the texture takes the size of the new matrix, 513 bins by 10
  // rows.
  At(0, 0);
  EXPECT_EQ(view.GetTextureSize(), std::make_pair(513, 10));
}

TEST(SpectrogramViewShaderTest, AShaderThatDoesNotCompileLeavesTheBackground) {
  // The vertex shader uses an undeclared name and cannot compile. The fragment shader is valid and
  // would paint white, so anything drawn would show against the clear colour.
  SpectrogramViewContent view("#version 330 core\nin vec2 position; in vec2 texCoord; void main() { nonsense; }\n",
                              "#version 330 core\nout vec4 c; void main() { c = vec4(1.0); }\n");
  OffscreenOpenGlContext context(kViewWidth, kViewHeight);
  context.SetContent(&view);
  EXPECT_TRUE(view.ProgramFailed());
  std::vector<float> values(64 * 4, 1.0f);
  view.SetData(SpectrogramData::Create(values.data(), values.size(), 64, 48000.0, {}));
  context.RequestRedraw();
  const auto image = context.ReadPixelBuffer(4);
  // A step of 97 shares no factor with the width of 128, so the samples move across the columns
  // instead of testing a single one.
  for (int i = 0; i < kViewWidth * kViewHeight; i += 97) {
    EXPECT_EQ(image->Data()[i * 4 + 0], 0);
    EXPECT_EQ(image->Data()[i * 4 + 3], 0) << "only the clear colour";
  }
  context.SetContent(nullptr);
}

}  // namespace

namespace {

// A history moved on by one spectrum uploads only its new row, and draws the pixels a full
// upload of the same matrix draws.
TEST(SpectrogramViewScrollTest, AScrolledHistoryUploadsOneRowWithTheSamePixels) {
  constexpr int64_t kBins = 257;
  constexpr int kRows = 40;
  // Row r of a history whose newest spectrum is n: levels from 1e-14 to 1e-9 by row and bin.
  const auto history = [&](int newest) {
    std::vector<float> values(static_cast<size_t>(kBins) * kRows);
    for (int r = 0; r < kRows; ++r) {
      // Row 0 holds the newest spectrum. Row 1 of history(101) thus equals row 0 of history(100),
      // which is the shift by one row the view is to detect.
      const int spectrum = newest - r;
      for (int64_t b = 0; b < kBins; ++b) {
        // Each step of the pattern is 1 dB. Neighbouring rows are 7 steps apart, so a row drawn in
        // the wrong place would change the pixels.
        values[static_cast<size_t>(r * kBins + b)] =
            static_cast<float>(1e-14 * std::pow(10.0, 5.0 * ((spectrum * 7 + b * 3) % 50) / 50.0));
      }
    }
    return values;
  };
  const auto frame = [](OffscreenOpenGlContext& context) {
    context.RequestRedraw();
    const auto image = context.ReadPixelBuffer(4);
    return std::vector<uint8_t>(image->Data(), image->Data() + image->SizeInBytes());
  };
  SpectrogramSettings settings;
  settings.soundWeighting = SoundWeighting::unsupported;
  settings.logarithmicScale = false;

  SpectrogramViewContent scrolling;
  scrolling.UpdateSettings(settings, kViewHeight);
  OffscreenOpenGlContext context(kViewWidth, kViewHeight);
  context.SetContent(&scrolling);
  // Keeps the values of every history alive. When the outer vector grows, the inner vectors are
  // moved and keep their buffers, so pointers handed out earlier stay valid.
  std::vector<std::vector<float>> held;
  for (int newest = 100; newest < 104; ++newest) {
    held.push_back(history(newest));
    scrolling.SetData(SpectrogramData::Create(held.back().data(), held.back().size(), kBins, 48000.0, {}));
    // Each history is drawn before the next arrives, so every draw sees a shift of exactly one
    // row.
    frame(context);
  }
  EXPECT_EQ(scrolling.GetScrollUploads(), 3) << "after the first, each history scrolled by one";
  const std::vector<uint8_t> scrolled = frame(context);

  // A new view has no earlier history to scroll from and must upload the same last matrix whole,
  // which makes it the reference.
  SpectrogramViewContent full;
  full.UpdateSettings(settings, kViewHeight);
  OffscreenOpenGlContext fullContext(kViewWidth, kViewHeight);
  fullContext.SetContent(&full);
  full.SetData(SpectrogramData::Create(held.back().data(), held.back().size(), kBins, 48000.0, {}));
  const std::vector<uint8_t> whole = frame(fullContext);
  EXPECT_EQ(full.GetScrollUploads(), 0);
  ASSERT_EQ(scrolled.size(), whole.size());
  int differing = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    // One step of difference is allowed per byte. Counting gives one result instead of up to 49152
    // failure messages.
    if (std::abs(static_cast<int>(scrolled[i]) - static_cast<int>(whole[i])) > 1) ++differing;
  }
  EXPECT_EQ(differing, 0);

  // A history that did not scroll by one is uploaded whole.
  held.push_back(history(200));
  // The pattern repeats every 50 spectra, so history(200) has the values of history(100). That is
  // three rows back from the 103 on display, not one forward, and the scroll count must stay at 3.
  scrolling.SetData(SpectrogramData::Create(held.back().data(), held.back().size(), kBins, 48000.0, {}));
  frame(context);
  EXPECT_EQ(scrolling.GetScrollUploads(), 3);
  context.SetContent(nullptr);
  fullContext.SetContent(nullptr);
}

}  // namespace
