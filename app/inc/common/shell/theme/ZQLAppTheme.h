/*
 * Defines the abstract interface through which drawing code asks for its look without knowing
 * which concrete theme answers. The getters are pure virtual, const and take no argument, so a
 * theme is never told what a view is showing. Where a look depends on state, such as recording,
 * selected or error, there is a getter for each variant and the caller picks one. Single values
 * come back plain, while the colormaps and beam lists are optional and must be tested before use.
 */
#pragma once

#include <shell/theme/ZQLColor.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The look of every custom view and control: colours, gradients, fonts, lengths in points,
// alphas, offsets, styles and lists. Each call builds a new value and a theme keeps no state, so
// any thread may ask. Views read the values when they are made (some again on every draw); the
// theme of a process never changes while it runs (ZQLThemeManager).
class ZQLAppTheme {
 public:
  // Virtual so that deleting a theme through a ZQLAppTheme pointer runs the derived destructor;
  // without it such a delete would be undefined behaviour.
  virtual ~ZQLAppTheme() = default;

  // Pure, like every getter below: a theme that leaves one out stays abstract and cannot be
  // created, so a getter added here needs a definition in each concrete theme. An overrider must
  // also match the const, or it declares an unrelated method.
  virtual ZQLColor splitViewDividerColor() const = 0;
  // The type sets no range, here or for the other lengths and alphas: a theme's zero or negative
  // value reaches the caller unchanged.
  virtual double splitViewDividerThickness() const = 0;
  virtual ZQLColor buttonBarTopColor() const = 0;
  virtual ZQLColor buttonBarBottomColor() const = 0;
  virtual ZQLGradient segmentedControlBackgroundGradient() const = 0;
  virtual ZQLGradient segmentedControlPressedBackgroundGradient() const = 0;
  virtual ZQLGradient segmentedControlButtonIconGradient() const = 0;
  virtual ZQLGradient segmentedControlButtonSelectedIconGradient() const = 0;
  virtual ZQLColor segmentedControlBadgeBackgroundColor() const = 0;
  // There is no fallback from an error variant to the normal one; a theme that wants the same look
  // for both returns the same value from both.
  virtual ZQLColor segmentedControlBadgeErrorBackgroundColor() const = 0;
  virtual ZQLColor segmentedControlBadgeFontColor() const = 0;
  virtual ZQLColor segmentedControlBadgeErrorFontColor() const = 0;
  virtual ZQLFont segmentedControlBadgeFont() const = 0;
  virtual ZQLFont segmentedControlBadgeErrorFont() const = 0;
  virtual double toolFrameFrameWidth() const = 0;
  virtual double toolFrameFrameCornerRadius() const = 0;
  virtual ZQLColor toolFrameFrameColor() const = 0;
  virtual ZQLColor toolFrameFrameHighlightColor() const = 0;
  virtual double toolFrameShadowBlurRadius() const = 0;
  virtual ZQLColor toolFrameShadowColor() const = 0;
  virtual ZQLOffset toolFrameShadowOffset() const = 0;
  virtual ZQLColor toolFrameBackgroundColor() const = 0;
  virtual ZQLColor timeViewTintColor() const = 0;
  virtual ZQLColor timeViewTintColorRecording() const = 0;
  virtual double timeViewCornerRadius() const = 0;
  virtual double timeViewSideMargin() const = 0;
  virtual ZQLColor timeViewGlyphTopColor() const = 0;
  virtual ZQLColor timeViewGlyphBottomColor() const = 0;
  virtual ZQLColor timeViewGlyphTopColorRecording() const = 0;
  virtual ZQLColor timeViewGlyphBottomColorRecording() const = 0;
  // One alpha covers the glyph colours of both the normal and the recording variants, since no
  // recording counterpart is declared.
  virtual double timeViewInactiveGlyphAlpha() const = 0;
  virtual ZQLColor timeViewTimeModeColor() const = 0;
  virtual ZQLColor timeViewTimeModeColorRecording() const = 0;
  virtual double timeViewInactiveTimeModeAlpha() const = 0;
  virtual ZQLFont timeViewTimeModeFont() const = 0;
  virtual ZQLFont timeViewDateFont() const = 0;
  virtual ZQLColor sensorViewTintColor() const = 0;
  virtual ZQLColor sensorViewTextColor() const = 0;
  virtual ZQLFont sensorViewTextFont() const = 0;
  virtual ZQLColor zqlViewBackgroundColor() const = 0;
  virtual ZQLColor zqlViewBorderColor() const = 0;
  virtual double zqlViewCornerRadius() const = 0;
  virtual double meterViewCornerRadius() const = 0;
  virtual ZQLColor meterViewBackgroundColor() const = 0;
  virtual ZQLColor meterViewNormalColor() const = 0;
  virtual ZQLColor meterViewNormalHoldColor() const = 0;
  virtual ZQLColor meterViewWarningColor() const = 0;
  virtual ZQLColor meterViewCriticalColor() const = 0;
  // None differs from an empty list: an optional holding a vector of size 0 passes has_value() yet
  // has no element 0, so check both before indexing. Keep the result in a local variable before
  // looping over it; in C++20, a range-for directly over the dereferenced return value walks a
  // vector that is already destroyed.
  virtual std::optional<std::vector<ZQLColor>> contourColormap() const = 0;
  virtual std::optional<std::vector<ZQLColor>> heatmapColormap() const = 0;
  virtual std::optional<std::vector<ZQLColor>> beamColors() const = 0;
  // Nothing ties this list to beamColors: either may be none and their lengths may differ. With 8
  // colours and 6 names, index 6 has a colour but no name, so check an index against each list.
  virtual std::optional<std::vector<std::string>> beamColorNames() const = 0;
  virtual ZQLColor scrollerHandleColor() const = 0;
  virtual ZQLColor scrollerBackgroundColor() const = 0;
  virtual ZQLColor timelineRulerTopLineColor() const = 0;
  virtual ZQLColor timelineRulerTopColor() const = 0;
  virtual ZQLColor timelineRulerBottomColor() const = 0;
  virtual ZQLColor timelineRulerBottomLineColor() const = 0;
  virtual ZQLColor timelineRulerMajorTickColor() const = 0;
  virtual ZQLColor timelineRulerMinorTickColor() const = 0;
  virtual ZQLColor timelineAudioTrackBackgroundTopColor() const = 0;
  virtual ZQLColor timelineAudioTrackBackgroundBottomColor() const = 0;
  virtual ZQLColor timelineAudioTrackLevelColor() const = 0;
  // A plain integer, not an enumeration, so the compiler accepts any number from a theme and
  // cannot warn a caller about a value it does not handle.
  virtual int32_t timelineAudioTrackStyle() const = 0;
  virtual ZQLColor timelineSensorTrackBackgroundTopColor() const = 0;
  virtual ZQLColor timelineSensorTrackBackgroundBottomColor() const = 0;
  virtual ZQLColor timelineSensorTrackLevelColor1() const = 0;
  virtual ZQLColor timelineSensorTrackLevelColor2() const = 0;
  virtual ZQLFont timelineTrackTitleFont() const = 0;
  virtual ZQLColor timelineTrackTitleColor() const = 0;
  virtual ZQLColor timelineHeaderTopColor() const = 0;
  virtual ZQLColor timelineHeaderBottomColor() const = 0;
  virtual ZQLColor timelineContentColor() const = 0;
  virtual double timelineTrackHeaderPadding() const = 0;
  virtual double timelineTrackHeaderHeight() const = 0;
  virtual ZQLColor timelineProgressMarkerColor() const = 0;
  virtual ZQLColor timelineSelectionInProgressColor() const = 0;
  virtual ZQLColor timelineUnselectedColor() const = 0;
  virtual ZQLColor timelineSelectionMarkerColor() const = 0;
  virtual ZQLColor timelineSelectionMarkerInLoopColor() const = 0;
  virtual ZQLColor progressBorderColor() const = 0;
  virtual ZQLColor progressViewColor() const = 0;
  virtual ZQLColor fileBrowserBackgroundColor() const = 0;
  virtual ZQLColor fileSelectionSelectedColor() const = 0;
  virtual ZQLColor filedirectorySelectorColor() const = 0;
  virtual ZQLColor equalizerGridColor() const = 0;
  virtual ZQLColor equalizerAddFilterHandleColor() const = 0;
  virtual ZQLColor equalizerFilterHandleColor() const = 0;
  virtual ZQLColor equalizerMarkerColor() const = 0;
  virtual ZQLColor equalizerResponseColor() const = 0;
  virtual ZQLColor equalizerResponseFillColor() const = 0;
  virtual ZQLColor equalizerTextColor() const = 0;
  virtual ZQLColor spectrumLineColor() const = 0;
  virtual ZQLColor spectrumFillColor() const = 0;
  virtual ZQLColor spectrumHighlightedFillColor() const = 0;
  virtual ZQLColor serverBackgroundStartGradient() const = 0;
  virtual ZQLColor serverBackgroundEndGradient() const = 0;
  virtual ZQLColor tabViewSelectedColor() const = 0;
  virtual ZQLColor tabViewUnselectedColor() const = 0;
  virtual ZQLColor tabViewBackgroundColor() const = 0;
  virtual ZQLColor previewBackgroundColor() const = 0;
  virtual ZQLColor toggleButtonBorderOffColor() const = 0;
  virtual ZQLColor toggleButtonBorderOnColor() const = 0;
  virtual ZQLColor toggleButtonOffColor() const = 0;
  virtual ZQLColor toggleButtonOnColor() const = 0;
  // The knob pair is declared on before off, the reverse of the border and fill pairs above. All
  // six return ZQLColor, so swapping two of them still compiles.
  virtual ZQLColor toggleButtonKnobOnColor() const = 0;
  virtual ZQLColor toggleButtonKnobOffColor() const = 0;
  virtual ZQLColor knobViewLinearKnobColor() const = 0;
  virtual ZQLColor knobViewLinearTrackColor() const = 0;
  virtual ZQLColor knobViewRadialTrackColor() const = 0;
  virtual ZQLColor knobViewRadialMarkColor() const = 0;
  virtual ZQLColor knobViewRadialValueLineColor() const = 0;
  virtual ZQLColor rangedSliderKnobColor() const = 0;
  virtual ZQLColor rangedSliderTrackColorSelected() const = 0;
  virtual ZQLColor rangedSliderTrackColor() const = 0;
  virtual ZQLColor sliderTrackColor() const = 0;
  virtual ZQLColor sliderTrackFillColor() const = 0;
  // Adding, removing or reordering virtual methods changes the class's virtual table, so
  // everything compiled against this header must be rebuilt together.
  virtual ZQLColor warningTextColor() const = 0;
};
