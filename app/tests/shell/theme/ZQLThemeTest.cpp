// The default theme's values, the values derived from others, the product's theme and the once
// only choice of the process's theme.
#include <shell/theme/ZQLDefaultTheme.h>
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace zqltheme_test {

namespace {

// Pairs a getter's name, used in failure messages, with a pointer to that const getter on the
// ZQLAppTheme interface. Calling a virtual getter through the pointer still dispatches on the
// object's real type, so one table serves to compare two different themes.
template <typename T>
using Operation = std::pair<const char*, T (ZQLAppTheme::*)() const>;

// The colour getters that the product theme is compared on. A getter missing from this table is
// not compared by the loops, so a new colour needs its own entry here. The order has no meaning.
// The table is built on the first call and lives until the process ends, so the returned reference
// stays valid.
const std::vector<Operation<ZQLColor>>& ColourOperations() {
  static const std::vector<Operation<ZQLColor>> operations = {
      {"splitViewDividerColor", &ZQLAppTheme::splitViewDividerColor},
      {"buttonBarTopColor", &ZQLAppTheme::buttonBarTopColor},
      {"buttonBarBottomColor", &ZQLAppTheme::buttonBarBottomColor},
      {"segmentedControlBadgeBackgroundColor", &ZQLAppTheme::segmentedControlBadgeBackgroundColor},
      {"segmentedControlBadgeErrorBackgroundColor", &ZQLAppTheme::segmentedControlBadgeErrorBackgroundColor},
      {"segmentedControlBadgeFontColor", &ZQLAppTheme::segmentedControlBadgeFontColor},
      {"segmentedControlBadgeErrorFontColor", &ZQLAppTheme::segmentedControlBadgeErrorFontColor},
      {"toolFrameFrameColor", &ZQLAppTheme::toolFrameFrameColor},
      {"toolFrameFrameHighlightColor", &ZQLAppTheme::toolFrameFrameHighlightColor},
      {"toolFrameShadowColor", &ZQLAppTheme::toolFrameShadowColor},
      {"toolFrameBackgroundColor", &ZQLAppTheme::toolFrameBackgroundColor},
      {"timeViewTintColor", &ZQLAppTheme::timeViewTintColor},
      {"timeViewTintColorRecording", &ZQLAppTheme::timeViewTintColorRecording},
      {"timeViewGlyphTopColor", &ZQLAppTheme::timeViewGlyphTopColor},
      {"timeViewGlyphBottomColor", &ZQLAppTheme::timeViewGlyphBottomColor},
      {"timeViewGlyphTopColorRecording", &ZQLAppTheme::timeViewGlyphTopColorRecording},
      {"timeViewGlyphBottomColorRecording", &ZQLAppTheme::timeViewGlyphBottomColorRecording},
      {"timeViewTimeModeColor", &ZQLAppTheme::timeViewTimeModeColor},
      {"timeViewTimeModeColorRecording", &ZQLAppTheme::timeViewTimeModeColorRecording},
      {"sensorViewTintColor", &ZQLAppTheme::sensorViewTintColor},
      {"sensorViewTextColor", &ZQLAppTheme::sensorViewTextColor},
      {"zqlViewBackgroundColor", &ZQLAppTheme::zqlViewBackgroundColor},
      {"zqlViewBorderColor", &ZQLAppTheme::zqlViewBorderColor},
      {"meterViewBackgroundColor", &ZQLAppTheme::meterViewBackgroundColor},
      {"meterViewNormalColor", &ZQLAppTheme::meterViewNormalColor},
      {"meterViewNormalHoldColor", &ZQLAppTheme::meterViewNormalHoldColor},
      {"meterViewWarningColor", &ZQLAppTheme::meterViewWarningColor},
      {"meterViewCriticalColor", &ZQLAppTheme::meterViewCriticalColor},
      {"scrollerHandleColor", &ZQLAppTheme::scrollerHandleColor},
      {"scrollerBackgroundColor", &ZQLAppTheme::scrollerBackgroundColor},
      {"timelineRulerTopLineColor", &ZQLAppTheme::timelineRulerTopLineColor},
      {"timelineRulerTopColor", &ZQLAppTheme::timelineRulerTopColor},
      {"timelineRulerBottomColor", &ZQLAppTheme::timelineRulerBottomColor},
      {"timelineRulerBottomLineColor", &ZQLAppTheme::timelineRulerBottomLineColor},
      {"timelineRulerMajorTickColor", &ZQLAppTheme::timelineRulerMajorTickColor},
      {"timelineRulerMinorTickColor", &ZQLAppTheme::timelineRulerMinorTickColor},
      {"timelineAudioTrackBackgroundTopColor", &ZQLAppTheme::timelineAudioTrackBackgroundTopColor},
      {"timelineAudioTrackBackgroundBottomColor", &ZQLAppTheme::timelineAudioTrackBackgroundBottomColor},
      {"timelineAudioTrackLevelColor", &ZQLAppTheme::timelineAudioTrackLevelColor},
      {"timelineSensorTrackBackgroundTopColor", &ZQLAppTheme::timelineSensorTrackBackgroundTopColor},
      {"timelineSensorTrackBackgroundBottomColor", &ZQLAppTheme::timelineSensorTrackBackgroundBottomColor},
      {"timelineSensorTrackLevelColor1", &ZQLAppTheme::timelineSensorTrackLevelColor1},
      {"timelineSensorTrackLevelColor2", &ZQLAppTheme::timelineSensorTrackLevelColor2},
      {"timelineTrackTitleColor", &ZQLAppTheme::timelineTrackTitleColor},
      {"timelineHeaderTopColor", &ZQLAppTheme::timelineHeaderTopColor},
      {"timelineHeaderBottomColor", &ZQLAppTheme::timelineHeaderBottomColor},
      {"timelineContentColor", &ZQLAppTheme::timelineContentColor},
      {"timelineProgressMarkerColor", &ZQLAppTheme::timelineProgressMarkerColor},
      {"timelineSelectionInProgressColor", &ZQLAppTheme::timelineSelectionInProgressColor},
      {"timelineUnselectedColor", &ZQLAppTheme::timelineUnselectedColor},
      {"timelineSelectionMarkerColor", &ZQLAppTheme::timelineSelectionMarkerColor},
      {"timelineSelectionMarkerInLoopColor", &ZQLAppTheme::timelineSelectionMarkerInLoopColor},
      {"progressBorderColor", &ZQLAppTheme::progressBorderColor},
      {"progressViewColor", &ZQLAppTheme::progressViewColor},
      {"fileBrowserBackgroundColor", &ZQLAppTheme::fileBrowserBackgroundColor},
      {"fileSelectionSelectedColor", &ZQLAppTheme::fileSelectionSelectedColor},
      {"filedirectorySelectorColor", &ZQLAppTheme::filedirectorySelectorColor},
      {"equalizerGridColor", &ZQLAppTheme::equalizerGridColor},
      {"equalizerAddFilterHandleColor", &ZQLAppTheme::equalizerAddFilterHandleColor},
      {"equalizerFilterHandleColor", &ZQLAppTheme::equalizerFilterHandleColor},
      {"equalizerMarkerColor", &ZQLAppTheme::equalizerMarkerColor},
      {"equalizerResponseColor", &ZQLAppTheme::equalizerResponseColor},
      {"equalizerResponseFillColor", &ZQLAppTheme::equalizerResponseFillColor},
      {"equalizerTextColor", &ZQLAppTheme::equalizerTextColor},
      {"spectrumLineColor", &ZQLAppTheme::spectrumLineColor},
      {"spectrumFillColor", &ZQLAppTheme::spectrumFillColor},
      {"spectrumHighlightedFillColor", &ZQLAppTheme::spectrumHighlightedFillColor},
      {"serverBackgroundStartGradient", &ZQLAppTheme::serverBackgroundStartGradient},
      {"serverBackgroundEndGradient", &ZQLAppTheme::serverBackgroundEndGradient},
      {"tabViewSelectedColor", &ZQLAppTheme::tabViewSelectedColor},
      {"tabViewUnselectedColor", &ZQLAppTheme::tabViewUnselectedColor},
      {"tabViewBackgroundColor", &ZQLAppTheme::tabViewBackgroundColor},
      {"previewBackgroundColor", &ZQLAppTheme::previewBackgroundColor},
      {"toggleButtonBorderOffColor", &ZQLAppTheme::toggleButtonBorderOffColor},
      {"toggleButtonBorderOnColor", &ZQLAppTheme::toggleButtonBorderOnColor},
      {"toggleButtonOffColor", &ZQLAppTheme::toggleButtonOffColor},
      {"toggleButtonOnColor", &ZQLAppTheme::toggleButtonOnColor},
      {"toggleButtonKnobOnColor", &ZQLAppTheme::toggleButtonKnobOnColor},
      {"toggleButtonKnobOffColor", &ZQLAppTheme::toggleButtonKnobOffColor},
      {"knobViewLinearKnobColor", &ZQLAppTheme::knobViewLinearKnobColor},
      {"knobViewLinearTrackColor", &ZQLAppTheme::knobViewLinearTrackColor},
      {"knobViewRadialTrackColor", &ZQLAppTheme::knobViewRadialTrackColor},
      {"knobViewRadialMarkColor", &ZQLAppTheme::knobViewRadialMarkColor},
      {"knobViewRadialValueLineColor", &ZQLAppTheme::knobViewRadialValueLineColor},
      {"rangedSliderKnobColor", &ZQLAppTheme::rangedSliderKnobColor},
      {"rangedSliderTrackColorSelected", &ZQLAppTheme::rangedSliderTrackColorSelected},
      {"rangedSliderTrackColor", &ZQLAppTheme::rangedSliderTrackColor},
      {"sliderTrackColor", &ZQLAppTheme::sliderTrackColor},
      {"sliderTrackFillColor", &ZQLAppTheme::sliderTrackFillColor},
      {"warningTextColor", &ZQLAppTheme::warningTextColor}};
  return operations;
}

// The names do more than label failures in this table: the product theme's test searches them for
// "BackgroundGradient" to decide which entries must differ from the default theme. The first two
// contain it, the two icon gradients do not.
const std::vector<Operation<ZQLGradient>>& GradientOperations() {
  static const std::vector<Operation<ZQLGradient>> operations = {
      {"segmentedControlBackgroundGradient", &ZQLAppTheme::segmentedControlBackgroundGradient},
      {"segmentedControlPressedBackgroundGradient", &ZQLAppTheme::segmentedControlPressedBackgroundGradient},
      {"segmentedControlButtonIconGradient", &ZQLAppTheme::segmentedControlButtonIconGradient},
      {"segmentedControlButtonSelectedIconGradient", &ZQLAppTheme::segmentedControlButtonSelectedIconGradient}};
  return operations;
}

// A separate table is needed for each return type, because a pointer to a getter that returns a
// ZQLFont does not convert to one that returns a colour or a number.
const std::vector<Operation<ZQLFont>>& FontOperations() {
  static const std::vector<Operation<ZQLFont>> operations = {
      {"segmentedControlBadgeFont", &ZQLAppTheme::segmentedControlBadgeFont},
      {"segmentedControlBadgeErrorFont", &ZQLAppTheme::segmentedControlBadgeErrorFont},
      {"timeViewTimeModeFont", &ZQLAppTheme::timeViewTimeModeFont},
      {"timeViewDateFont", &ZQLAppTheme::timeViewDateFont},
      {"sensorViewTextFont", &ZQLAppTheme::sensorViewTextFont},
      {"timelineTrackTitleFont", &ZQLAppTheme::timelineTrackTitleFont}};
  return operations;
}

// Takes only getters that return double. Values of another type, such as the ZQLOffset from
// toolFrameShadowOffset, cannot be entered here.
const std::vector<Operation<double>>& NumberOperations() {
  static const std::vector<Operation<double>> operations = {
      {"splitViewDividerThickness", &ZQLAppTheme::splitViewDividerThickness},
      {"toolFrameFrameWidth", &ZQLAppTheme::toolFrameFrameWidth},
      {"toolFrameFrameCornerRadius", &ZQLAppTheme::toolFrameFrameCornerRadius},
      {"toolFrameShadowBlurRadius", &ZQLAppTheme::toolFrameShadowBlurRadius},
      {"timeViewCornerRadius", &ZQLAppTheme::timeViewCornerRadius},
      {"timeViewSideMargin", &ZQLAppTheme::timeViewSideMargin},
      {"zqlViewCornerRadius", &ZQLAppTheme::zqlViewCornerRadius},
      {"meterViewCornerRadius", &ZQLAppTheme::meterViewCornerRadius},
      {"timelineTrackHeaderPadding", &ZQLAppTheme::timelineTrackHeaderPadding},
      {"timelineTrackHeaderHeight", &ZQLAppTheme::timelineTrackHeaderHeight},
      {"timeViewInactiveGlyphAlpha", &ZQLAppTheme::timeViewInactiveGlyphAlpha},
      {"timeViewInactiveTimeModeAlpha", &ZQLAppTheme::timeViewInactiveTimeModeAlpha}};
  return operations;
}

// Allows a difference of 1e-6 in each component, since blended colours come out of floating point
// arithmetic and need not match a decimal literal exactly. The colour space is not part of the
// comparison. The checks do not stop the test, so one call can report several wrong components,
// each labelled with the given name.
void ExpectNear(const ZQLColor& actual, const ZQLColor& expected, const char* what) {
  EXPECT_NEAR(actual.red, expected.red, 1e-6) << what;
  EXPECT_NEAR(actual.green, expected.green, 1e-6) << what;
  EXPECT_NEAR(actual.blue, expected.blue, 1e-6) << what;
  EXPECT_NEAR(actual.alpha, expected.alpha, 1e-6) << what;
}

TEST(ZQLDefaultThemeTest, HoldsTheValuesTheViewsStartFrom) {
  const ZQLDefaultTheme theme;
  // Holds finished colours, not getters: both sides are computed while the table is being built,
  // and the loop below only compares them.
  struct Case {
    const char* name;
    ZQLColor actual;
    ZQLColor expected;
  };
  // The derived rows spell out their arithmetic. meterViewNormalHoldColor goes a tenth of the way
  // to white: 0.24 + 0.1 * (1 - 0.24) = 0.316, and likewise 0.64 and 0.973. spectrumFillColor
  // keeps 0.4 of each channel, which is 0.6 of the way to black: 0.21 * 0.4 = 0.084.
  // equalizerResponseFillColor lies 0.08 of the way from the grey 0.15 to the colour (0.21, 0.55,
  // 0.84): 0.15 + (0.21 - 0.15) * 0.08 = 0.1548. A change to a base colour therefore has to be
  // carried into the rows computed from it.
  const Case cases[] = {
      {"splitViewDividerColor", theme.splitViewDividerColor(), ZQLColor::Calibrated(0.45, 0.45, 0.45, 1)},
      {"toolFrameBackgroundColor", theme.toolFrameBackgroundColor(), ZQLColor::Calibrated(0.15, 0.15, 0.15, 1)},
      {"toggleButtonOffColor", theme.toggleButtonOffColor(), ZQLColor{0, 0, 0, 0, ZQLColor::Space::Calibrated}},
      {"toggleButtonOnColor", theme.toggleButtonOnColor(), ZQLColor::Srgb(0, 135 / 255.0, 223 / 255.0, 1)},
      {"scrollerHandleColor", theme.scrollerHandleColor(), ZQLColor::CalibratedWhite(1, 0.4)},
      {"warningTextColor", theme.warningTextColor(), ZQLColor::Device(216 / 255.0, 0.8359375, 56 / 255.0, 1)},
      // Derived: blended toward black or white, the fraction of the way.
      {"meterViewNormalHoldColor", theme.meterViewNormalHoldColor(),
       ZQLColor::Calibrated(0.24 + 0.076, 0.6 + 0.04, 0.97 + 0.003, 1)},
      {"timelineRulerTopLineColor", theme.timelineRulerTopLineColor(), ZQLColor::Calibrated(0.18, 0.18, 0.18, 1)},
      {"spectrumFillColor", theme.spectrumFillColor(), ZQLColor::Calibrated(0.21 * 0.4, 0.55 * 0.4, 0.84 * 0.4, 1)},
      {"equalizerResponseFillColor", theme.equalizerResponseFillColor(),
       ZQLColor::Calibrated(0.15 + 0.06 * 0.08, 0.15 + 0.4 * 0.08, 0.15 + 0.69 * 0.08, 1)},
      {"rangedSliderTrackColor", theme.rangedSliderTrackColor(),
       ZQLColor::Srgb(100 / 255.0, 153 / 255.0, 250 / 255.0, 0.25)},
  };
  for (const Case& c : cases) {
    ExpectNear(c.actual, c.expected, c.name);
  }
  // Offsets, fonts and the style number are compared exactly, unlike the colours above, because no
  // blending is involved in the expected values.
  EXPECT_EQ(theme.toolFrameShadowOffset(), (ZQLOffset{1, -1}));
  EXPECT_EQ(theme.segmentedControlBadgeErrorFont(), (ZQLFont{ZQLFont::kSmallSystemSize, true}));
  EXPECT_EQ(theme.timeViewDateFont(), ZQLFont::System(13));
  EXPECT_EQ(theme.timelineAudioTrackStyle(), 0);
  EXPECT_DOUBLE_EQ(theme.zqlViewCornerRadius(), 5.0);
}

TEST(ZQLDefaultThemeTest, ColourMapsRunFromBlueToRedAndBeamColoursAreNoList) {
  const ZQLDefaultTheme theme;
  // The braced list holds both results for the whole loop, so the reference to each map stays
  // valid.
  for (const auto& map : {theme.contourColormap(), theme.heatmapColormap()}) {
    // The two assertions end the test on failure, which the later lines rely on: dereferencing an
    // empty optional, or asking an empty list for its front or back, would be undefined.
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->size(), 5u);
    // Only the ends of the map are pinned down: a first entry with more than half blue, and a last
    // one with full red and no blue. The entries between them may change freely.
    EXPECT_GT(map->front().blue, 0.5f);
    EXPECT_EQ(map->back().red, 1.0f);
    EXPECT_EQ(map->back().blue, 0.0f);
  }
  // The heatmap's first entry is fully transparent. The dereference is covered by the assertion in
  // the loop, which has already seen this map set.
  EXPECT_EQ(theme.heatmapColormap()->front().alpha, 0.0f);
  // The default theme answers with no list at all, which a caller can tell apart from a list that
  // is empty.
  EXPECT_FALSE(theme.beamColors().has_value());
  EXPECT_FALSE(theme.beamColorNames().has_value());
}

// A theme that overrides the values others are derived from.
class BaseOverridingTheme : public ZQLDefaultTheme {
 public:
  // Black and white sit at the ends of the range, so a blend of them shows its fraction directly:
  // a tenth of the way from black to white reads as 0.1.
  ZQLColor meterViewNormalColor() const override { return ZQLColor::Calibrated(0, 0, 0, 1); }
  ZQLColor buttonBarBottomColor() const override { return ZQLColor::Calibrated(1, 1, 1, 1); }
  // Pure red and, below, pure green leave the other channels at zero, so a derived colour still
  // built from the default values would show up in them at once.
  ZQLColor equalizerResponseColor() const override { return ZQLColor::Calibrated(1, 0, 0, 1); }
  ZQLColor rangedSliderTrackColorSelected() const override { return ZQLColor::Calibrated(0, 1, 0, 1); }
};

// Passes only if the default theme computes its derived colours by calling the overridable
// getters. A derived getter that repeated the default constant would ignore the overrides and fail
// here.
TEST(ZQLDefaultThemeTest, DerivedValuesFollowTheValueTheyDeriveFromInADerivedTheme) {
  const BaseOverridingTheme theme;
  // From black: 0 + 0.1 * (1 - 0) = 0.1 in each channel, the same fraction as in the default
  // theme's table.
  ExpectNear(theme.meterViewNormalHoldColor(), ZQLColor::Calibrated(0.1, 0.1, 0.1, 1), "meterViewNormalHoldColor");
  // From white, 0.4 of the way to black: 1 * (1 - 0.4) = 0.6.
  ExpectNear(theme.timelineRulerTopLineColor(), ZQLColor::Calibrated(0.6, 0.6, 0.6, 1), "timelineRulerTopLineColor");
  ExpectNear(theme.spectrumLineColor(), ZQLColor::Calibrated(1, 0, 0, 1), "spectrumLineColor");
  // The highlighted fill keeps 0.7 of the response colour where the plain fill keeps 0.4, while
  // the line above takes the colour unchanged.
  ExpectNear(theme.spectrumHighlightedFillColor(), ZQLColor::Calibrated(0.7, 0, 0, 1), "spectrumHighlightedFillColor");
  ExpectNear(theme.sliderTrackFillColor(), ZQLColor::Calibrated(0, 1, 0, 1), "sliderTrackFillColor");
  // The track is the selected colour with only its alpha lowered to 0.4; the fill above keeps it
  // fully opaque.
  ExpectNear(theme.sliderTrackColor(), ZQLColor::Calibrated(0, 1, 0, 0.4), "sliderTrackColor");
}

TEST(ZQLRuvodezuCameraThemeTest, ChangesOnlyTheSegmentedControlBackgrounds) {
  const ZQLDefaultTheme base;
  const ZQLRuvodezuCameraTheme product;
  EXPECT_EQ(product.segmentedControlBackgroundGradient(),
            (ZQLGradient{ZQLColor::Calibrated(0.66, 0.7, 0.71, 1), ZQLColor::Calibrated(0.49, 0.54, 0.55, 1)}));
  // The same two colours as above with start and end swapped, so both expectations have to be
  // edited together.
  EXPECT_EQ(product.segmentedControlPressedBackgroundGradient(),
            (ZQLGradient{ZQLColor::Calibrated(0.49, 0.54, 0.55, 1), ZQLColor::Calibrated(0.66, 0.7, 0.71, 1)}));
  // Lighter at the start, reversed while pressed.
  EXPECT_GT(product.segmentedControlBackgroundGradient().start.red,
            product.segmentedControlBackgroundGradient().end.red);
  // Exact equality is right here, without a tolerance: an inherited getter runs the same
  // arithmetic in both themes and so gives identical results.
  for (const auto& [name, operation] : ColourOperations()) {
    EXPECT_EQ((product.*operation)(), (base.*operation)()) << name;
  }
  for (const auto& [name, operation] : GradientOperations()) {
    // True for segmentedControlBackgroundGradient and segmentedControlPressedBackgroundGradient,
    // false for the two icon gradients.
    const bool changed = std::string(name).find("BackgroundGradient") != std::string::npos;
    // Checks both directions at once. For a changed gradient the comparison has to come out false,
    // for the others true, so a product theme that stopped overriding a background would fail as
    // well.
    EXPECT_EQ((product.*operation)() == (base.*operation)(), !changed) << name;
  }
  for (const auto& [name, operation] : FontOperations()) {
    EXPECT_EQ((product.*operation)(), (base.*operation)()) << name;
  }
  for (const auto& [name, operation] : NumberOperations()) {
    EXPECT_EQ((product.*operation)(), (base.*operation)()) << name;
  }
  // Two optionals are equal when both are empty or both hold equal lists, so no check for a value
  // is needed first.
  EXPECT_EQ(product.contourColormap(), base.contourColormap());
  EXPECT_EQ(product.heatmapColormap(), base.heatmapColormap());
}

// The manager's choice is the process's: each case runs in a child process of its own.
TEST(ZQLThemeManagerTest, TheFirstOperationDecidesTheThemeForTheProcess) {
  // The block runs in a child process, so the theme chosen there never reaches the parent or the
  // second case. Keep calls to the manager inside such blocks: a forked child would inherit a
  // choice already made in the parent. The child reports through its exit code alone, 0 for
  // success. Here reading the theme comes first, and the setTheme after it must change nothing:
  // same object, still a default theme. Because a cast to ZQLDefaultTheme also succeeds for
  // classes derived from it, the product's theme is ruled out separately.
  EXPECT_EXIT(
      {
        const ZQLAppTheme& first = ZQLThemeManager::currentTheme();
        ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
        const ZQLAppTheme& second = ZQLThemeManager::currentTheme();
        const bool kept = &first == &second && dynamic_cast<const ZQLRuvodezuCameraTheme*>(&second) == nullptr &&
                          dynamic_cast<const ZQLDefaultTheme*>(&second) != nullptr;
        std::exit(kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "currentTheme first keeps the default theme";
  // Here setTheme comes first and is called twice with different types, so the cast shows which
  // call won. The second theme must be ignored, and repeated reads must return the same object.
  EXPECT_EXIT(
      {
        ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
        ZQLThemeManager::setTheme(std::make_unique<BaseOverridingTheme>());
        const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
        const bool installed = dynamic_cast<const ZQLRuvodezuCameraTheme*>(&theme) != nullptr &&
                               &theme == &ZQLThemeManager::currentTheme();
        std::exit(installed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "the first setTheme stays installed";
}

}  // namespace

}  // namespace zqltheme_test
