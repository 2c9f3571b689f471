/*
 * Supplies the default look of the application's controls as fixed colours, fonts and sizes. Each
 * method builds its value anew on every call and keeps no state. Some colours are derived from
 * others by Blend, Lighten, Darken or WithAlpha, so changing a base colour such as
 * equalizerResponseColor() also changes those built on it. Many others repeat the same numbers
 * independently and have to be changed one by one to stay matched.
 */
#include <shell/theme/ZQLDefaultTheme.h>

ZQLColor ZQLDefaultTheme::splitViewDividerColor() const { return ZQLColor::Calibrated(0.45, 0.45, 0.45, 1.0); }

double ZQLDefaultTheme::splitViewDividerThickness() const { return 1.0; }

ZQLColor ZQLDefaultTheme::buttonBarTopColor() const { return ZQLColor::Calibrated(0.45, 0.45, 0.45, 1.0); }

ZQLColor ZQLDefaultTheme::buttonBarBottomColor() const { return ZQLColor::Calibrated(0.3, 0.3, 0.3, 1.0); }

ZQLGradient ZQLDefaultTheme::segmentedControlBackgroundGradient() const {
  return ZQLGradient{ZQLColor::Calibrated(0.46, 0.5, 0.51, 1.0), ZQLColor::Calibrated(0.19, 0.24, 0.25, 1.0)};
}

// The same two colours as the normal background in reverse order, which makes the pressed segment
// look sunken. A change to one gradient needs the same change in the other.
ZQLGradient ZQLDefaultTheme::segmentedControlPressedBackgroundGradient() const {
  return ZQLGradient{ZQLColor::Calibrated(0.19, 0.24, 0.25, 1.0), ZQLColor::Calibrated(0.46, 0.5, 0.51, 1.0)};
}

ZQLGradient ZQLDefaultTheme::segmentedControlButtonIconGradient() const {
  return ZQLGradient{ZQLColor::Calibrated(0.21, 0.27, 0.32, 1.0).Lighten(0.2),
                     ZQLColor::Calibrated(0.21, 0.27, 0.32, 1.0).Darken(0.2)};
}

ZQLGradient ZQLDefaultTheme::segmentedControlButtonSelectedIconGradient() const {
  return ZQLGradient{ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0).Lighten(0.2),
                     ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0).Darken(0.2)};
}

ZQLColor ZQLDefaultTheme::segmentedControlBadgeBackgroundColor() const {
  return ZQLColor::Calibrated(0.19, 0.514, 0.953, 1.0);
}

ZQLColor ZQLDefaultTheme::segmentedControlBadgeErrorBackgroundColor() const {
  return ZQLColor::Calibrated(0.97, 0.69, 0.14, 1.0);
}

ZQLColor ZQLDefaultTheme::segmentedControlBadgeFontColor() const { return ZQLColor::Calibrated(1.0, 1.0, 1.0, 1.0); }

// Black and not white as on the normal badge, because the error badge's background is a light
// amber.
ZQLColor ZQLDefaultTheme::segmentedControlBadgeErrorFontColor() const {
  return ZQLColor::Calibrated(0.0, 0.0, 0.0, 1.0);
}

ZQLFont ZQLDefaultTheme::segmentedControlBadgeFont() const { return ZQLFont::SmallSystem(false); }

ZQLFont ZQLDefaultTheme::segmentedControlBadgeErrorFont() const { return ZQLFont::SmallSystem(true); }

double ZQLDefaultTheme::toolFrameFrameWidth() const { return 1.0; }

double ZQLDefaultTheme::toolFrameFrameCornerRadius() const { return 2.0; }

ZQLColor ZQLDefaultTheme::toolFrameFrameColor() const { return ZQLColor::Calibrated(0.45, 0.45, 0.45, 1.0); }

ZQLColor ZQLDefaultTheme::toolFrameFrameHighlightColor() const { return ZQLColor::Calibrated(0.55, 0.55, 0.55, 1.0); }

double ZQLDefaultTheme::toolFrameShadowBlurRadius() const { return 2.0; }

ZQLColor ZQLDefaultTheme::toolFrameShadowColor() const { return ZQLColor::Calibrated(0.0, 0.0, 0.0, 0.6); }

ZQLOffset ZQLDefaultTheme::toolFrameShadowOffset() const { return ZQLOffset{1.0, -1.0}; }

ZQLColor ZQLDefaultTheme::toolFrameBackgroundColor() const { return ZQLColor::Calibrated(0.15, 0.15, 0.15, 1.0); }

ZQLColor ZQLDefaultTheme::timeViewTintColor() const { return ZQLColor::Calibrated(0.3, 0.7, 1.0, 1.0); }

ZQLColor ZQLDefaultTheme::timeViewTintColorRecording() const { return ZQLColor::Calibrated(1.0, 0.5, 0.5, 1.0); }

double ZQLDefaultTheme::timeViewCornerRadius() const { return 5.0; }

double ZQLDefaultTheme::timeViewSideMargin() const { return 13.0; }

ZQLColor ZQLDefaultTheme::timeViewGlyphTopColor() const { return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0); }

ZQLColor ZQLDefaultTheme::timeViewGlyphBottomColor() const { return ZQLColor::Calibrated(0.3, 0.7, 1.0, 1.0); }

ZQLColor ZQLDefaultTheme::timeViewGlyphTopColorRecording() const { return ZQLColor::Calibrated(1.0, 0.2, 0.2, 1.0); }

ZQLColor ZQLDefaultTheme::timeViewGlyphBottomColorRecording() const { return ZQLColor::Calibrated(0.9, 0.1, 0.1, 1.0); }

double ZQLDefaultTheme::timeViewInactiveGlyphAlpha() const { return 0.3; }

ZQLColor ZQLDefaultTheme::timeViewTimeModeColor() const { return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0); }

ZQLColor ZQLDefaultTheme::timeViewTimeModeColorRecording() const { return ZQLColor::Calibrated(1.0, 0.2, 0.2, 1.0); }

double ZQLDefaultTheme::timeViewInactiveTimeModeAlpha() const { return 0.3; }

ZQLFont ZQLDefaultTheme::timeViewTimeModeFont() const { return ZQLFont::System(8.0); }

ZQLFont ZQLDefaultTheme::timeViewDateFont() const { return ZQLFont::System(13.0); }

ZQLColor ZQLDefaultTheme::sensorViewTintColor() const { return ZQLColor::Calibrated(0.3, 0.7, 1.0, 1.0); }

ZQLColor ZQLDefaultTheme::sensorViewTextColor() const { return ZQLColor::Calibrated(1.0, 1.0, 1.0, 0.8); }

ZQLFont ZQLDefaultTheme::sensorViewTextFont() const { return ZQLFont::System(9.0); }

ZQLColor ZQLDefaultTheme::zqlViewBackgroundColor() const { return ZQLColor::Calibrated(0.15, 0.15, 0.15, 1.0); }

ZQLColor ZQLDefaultTheme::zqlViewBorderColor() const { return ZQLColor::Calibrated(0.45, 0.45, 0.45, 1.0); }

double ZQLDefaultTheme::zqlViewCornerRadius() const { return 5.0; }

double ZQLDefaultTheme::meterViewCornerRadius() const { return 5.0; }

ZQLColor ZQLDefaultTheme::meterViewBackgroundColor() const { return ZQLColor::Calibrated(0.15, 0.15, 0.15, 1.0); }

ZQLColor ZQLDefaultTheme::meterViewNormalColor() const { return ZQLColor::Calibrated(0.24, 0.6, 0.97, 1.0); }

ZQLColor ZQLDefaultTheme::meterViewNormalHoldColor() const { return meterViewNormalColor().Lighten(0.1); }

ZQLColor ZQLDefaultTheme::meterViewWarningColor() const { return ZQLColor::Calibrated(0.94, 0.94, 0.2, 1.0); }

ZQLColor ZQLDefaultTheme::meterViewCriticalColor() const { return ZQLColor::Calibrated(1.0, 0.0, 0.0, 1.0); }

// Five steps from blue through cyan, yellow and orange to red, all of them translucent. The order
// carries the meaning, so new steps must be inserted at their place in the scale.
std::optional<std::vector<ZQLColor>> ZQLDefaultTheme::contourColormap() const {
  return std::vector<ZQLColor>{ZQLColor::Device(0.0, 0.2, 0.8, 0.5), ZQLColor::Device(0.0, 1.0, 1.0, 0.7),
                               ZQLColor::Device(1.0, 1.0, 0.0, 0.7), ZQLColor::Device(1.0, 128 / 255.0, 0.0, 0.7),
                               ZQLColor::Device(1.0, 0.0, 0.0, 0.8)};
}

// The same hues as the contour map with lower alphas. The first step is fully transparent, so that
// end of the scale leaves what lies beneath it visible.
std::optional<std::vector<ZQLColor>> ZQLDefaultTheme::heatmapColormap() const {
  return std::vector<ZQLColor>{ZQLColor::Device(0.0, 0.2, 0.8, 0.0), ZQLColor::Device(0.0, 1.0, 1.0, 0.5),
                               ZQLColor::Device(1.0, 1.0, 0.0, 0.5), ZQLColor::Device(1.0, 128 / 255.0, 0.0, 0.5),
                               ZQLColor::Device(1.0, 0.0, 0.0, 0.7)};
}

// An absent value, which is not the same as an empty list: callers must test the optional before
// reading it. The names below are absent too, so the two agree.
std::optional<std::vector<ZQLColor>> ZQLDefaultTheme::beamColors() const { return std::nullopt; }

std::optional<std::vector<std::string>> ZQLDefaultTheme::beamColorNames() const { return std::nullopt; }

ZQLColor ZQLDefaultTheme::scrollerHandleColor() const { return ZQLColor::CalibratedWhite(1.0, 0.4); }

// Alpha 0 makes this fully transparent, so the black itself never shows.
ZQLColor ZQLDefaultTheme::scrollerBackgroundColor() const { return ZQLColor::CalibratedWhite(0.0, 0.0); }

ZQLColor ZQLDefaultTheme::timelineRulerTopLineColor() const {
  return buttonBarBottomColor().Blend(0.4, ZQLColor::Black());
}

ZQLColor ZQLDefaultTheme::timelineRulerTopColor() const { return ZQLColor::CalibratedWhite(0.25, 1.0); }

ZQLColor ZQLDefaultTheme::timelineRulerBottomColor() const { return ZQLColor::CalibratedWhite(0.12, 1.0); }

ZQLColor ZQLDefaultTheme::timelineRulerBottomLineColor() const { return ZQLColor::CalibratedWhite(0.0, 1.0); }

ZQLColor ZQLDefaultTheme::timelineRulerMajorTickColor() const { return ZQLColor::CalibratedWhite(1.0, 0.9); }

ZQLColor ZQLDefaultTheme::timelineRulerMinorTickColor() const { return ZQLColor::CalibratedWhite(1.0, 0.3); }

// Half way to black gives about (0.125, 0.325, 0.475). The alpha stays 1 as long as the black is
// opaque.
ZQLColor ZQLDefaultTheme::timelineAudioTrackBackgroundTopColor() const {
  return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0).Blend(0.5, ZQLColor::Black());
}

// The same blue taken further to black than at the top, about (0.075, 0.195, 0.285), so the track
// darkens downwards.
ZQLColor ZQLDefaultTheme::timelineAudioTrackBackgroundBottomColor() const {
  return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0).Blend(0.7, ZQLColor::Black());
}

// The base blue of the track at alpha 0.7, so the background shades through the level.
ZQLColor ZQLDefaultTheme::timelineAudioTrackLevelColor() const { return ZQLColor::Calibrated(0.25, 0.65, 0.95, 0.7); }

int32_t ZQLDefaultTheme::timelineAudioTrackStyle() const { return 0; }

// Both sensor track backgrounds repeat the audio track's numbers without calling its methods. To
// keep the two kinds of track alike, change them together.
ZQLColor ZQLDefaultTheme::timelineSensorTrackBackgroundTopColor() const {
  return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0).Blend(0.5, ZQLColor::Black());
}

ZQLColor ZQLDefaultTheme::timelineSensorTrackBackgroundBottomColor() const {
  return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0).Blend(0.7, ZQLColor::Black());
}

// Mixing half with cyan (0, 1, 1) gives about (0.23, 0.875, 0.99).
ZQLColor ZQLDefaultTheme::timelineSensorTrackLevelColor1() const {
  return ZQLColor::Calibrated(0.46, 0.75, 0.98, 1.0).Blend(0.5, ZQLColor::Cyan());
}

// Mixing the same base with white gives about (0.73, 0.875, 0.99). The two level colours thus
// differ only in red, which is all that tells them apart.
ZQLColor ZQLDefaultTheme::timelineSensorTrackLevelColor2() const {
  return ZQLColor::Calibrated(0.46, 0.75, 0.98, 1.0).Blend(0.5, ZQLColor::White());
}

ZQLFont ZQLDefaultTheme::timelineTrackTitleFont() const { return ZQLFont::System(10.0); }

ZQLColor ZQLDefaultTheme::timelineTrackTitleColor() const { return ZQLColor::CalibratedWhite(1.0, 1.0); }

ZQLColor ZQLDefaultTheme::timelineHeaderTopColor() const { return ZQLColor::CalibratedWhite(0.1, 1.0); }

ZQLColor ZQLDefaultTheme::timelineHeaderBottomColor() const { return ZQLColor::CalibratedWhite(0.0, 1.0); }

ZQLColor ZQLDefaultTheme::timelineContentColor() const { return ZQLColor::Calibrated(0.15, 0.15, 0.15, 1.0); }

double ZQLDefaultTheme::timelineTrackHeaderPadding() const { return 4.0; }

double ZQLDefaultTheme::timelineTrackHeaderHeight() const { return 16.0; }

ZQLColor ZQLDefaultTheme::timelineProgressMarkerColor() const { return ZQLColor::Calibrated(0.7, 0.7, 0.7, 0.7); }

ZQLColor ZQLDefaultTheme::timelineSelectionInProgressColor() const { return ZQLColor::Calibrated(0.3, 0.7, 1.0, 0.5); }

// Translucent black, so whatever it is drawn over is dimmed and still readable.
ZQLColor ZQLDefaultTheme::timelineUnselectedColor() const { return ZQLColor::CalibratedWhite(0.0, 0.4); }

ZQLColor ZQLDefaultTheme::timelineSelectionMarkerColor() const { return ZQLColor::Calibrated(0.7, 0.7, 0.7, 0.8); }

ZQLColor ZQLDefaultTheme::timelineSelectionMarkerInLoopColor() const {
  return ZQLColor::Calibrated(0.18, 0.3, 1.0, 1.0);
}

ZQLColor ZQLDefaultTheme::progressBorderColor() const { return ZQLColor::Calibrated(1.0, 1.0, 1.0, 1.0); }

ZQLColor ZQLDefaultTheme::progressViewColor() const { return ZQLColor::Calibrated(0.3, 0.7, 1.0, 1.0); }

ZQLColor ZQLDefaultTheme::fileBrowserBackgroundColor() const { return ZQLColor::Calibrated(0.15, 0.15, 0.15, 1.0); }

// The theme's bright blue darkened by 30 percent, to about (0.175, 0.455, 0.665).
ZQLColor ZQLDefaultTheme::fileSelectionSelectedColor() const {
  return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0).Blend(0.3, ZQLColor::Black());
}

// A fifth of the way to black: (0.28, 0.36, 0.41) becomes about (0.224, 0.288, 0.328).
ZQLColor ZQLDefaultTheme::filedirectorySelectorColor() const {
  return ZQLColor::Calibrated(0.28, 0.36, 0.41, 1.0).Blend(0.2, ZQLColor::Black());
}

ZQLColor ZQLDefaultTheme::equalizerGridColor() const { return ZQLColor::Calibrated(0.31, 0.4, 0.45, 1.0); }

ZQLColor ZQLDefaultTheme::equalizerAddFilterHandleColor() const { return ZQLColor::Red(); }

ZQLColor ZQLDefaultTheme::equalizerFilterHandleColor() const { return ZQLColor::Calibrated(0.25, 0.65, 0.95, 1.0); }

ZQLColor ZQLDefaultTheme::equalizerMarkerColor() const { return ZQLColor::White(); }

ZQLColor ZQLDefaultTheme::equalizerResponseColor() const { return ZQLColor::Calibrated(0.21, 0.55, 0.84, 1.0); }

// Only 8 percent of the response colour is mixed into the tool frame's background: blue goes from
// 0.15 to 0.15 + 0.69 * 0.08 = 0.205. The result is opaque, so it looks like a faint tint but
// hides what is beneath it.
ZQLColor ZQLDefaultTheme::equalizerResponseFillColor() const {
  return toolFrameBackgroundColor().Blend(0.08, equalizerResponseColor());
}

ZQLColor ZQLDefaultTheme::equalizerTextColor() const { return ZQLColor::White(); }

// Start of a chain: the spectrum's line follows the equalizer's response colour, and both fills
// below follow the line.
ZQLColor ZQLDefaultTheme::spectrumLineColor() const { return equalizerResponseColor(); }

// Keeps 40 percent of the line's brightness, so blue 0.84 becomes 0.336.
ZQLColor ZQLDefaultTheme::spectrumFillColor() const { return spectrumLineColor().Darken(0.6); }

// Darkened less than the normal fill, keeping 70 percent: blue 0.84 becomes 0.588, which makes the
// highlighted part stand out.
ZQLColor ZQLDefaultTheme::spectrumHighlightedFillColor() const { return spectrumLineColor().Darken(0.3); }

ZQLColor ZQLDefaultTheme::serverBackgroundStartGradient() const { return ZQLColor::Clear(); }

// The far end of a gradient that starts fully clear, so it adds at most a light veil of 20 percent
// white.
ZQLColor ZQLDefaultTheme::serverBackgroundEndGradient() const { return ZQLColor::White().WithAlpha(0.2); }

ZQLColor ZQLDefaultTheme::tabViewSelectedColor() const {
  // Given as 8-bit sRGB values over 255.0: 40, 59 and 71 become about 0.157, 0.231 and 0.278.
  return ZQLColor::Srgb(40 / 255.0, 59 / 255.0, 71 / 255.0, 1.0);
}

// The selected tab's colour with 30 percent of its brightness left, so 40, 59 and 71 become about
// 12, 18 and 21.
ZQLColor ZQLDefaultTheme::tabViewUnselectedColor() const {
  return ZQLColor::Srgb(40 / 255.0, 59 / 255.0, 71 / 255.0, 1.0).Blend(0.7, ZQLColor::Black());
}

// Equal to the unselected tab's colour, so those tabs merge into the bar and only the selected one
// stands out. Changing one of the two makes the unselected tabs visible as shapes.
ZQLColor ZQLDefaultTheme::tabViewBackgroundColor() const {
  return ZQLColor::Srgb(40 / 255.0, 59 / 255.0, 71 / 255.0, 1.0).Blend(0.7, ZQLColor::Black());
}

ZQLColor ZQLDefaultTheme::previewBackgroundColor() const { return ZQLColor::Black(); }

ZQLColor ZQLDefaultTheme::toggleButtonBorderOffColor() const {
  return ZQLColor::Srgb(131 / 255.0, 149 / 255.0, 160 / 255.0, 1.0);
}

ZQLColor ZQLDefaultTheme::toggleButtonBorderOnColor() const {
  return ZQLColor::Srgb(164 / 255.0, 187 / 255.0, 201 / 255.0, 1.0);
}

// Fully transparent, so a switched-off button shows its background inside the border.
ZQLColor ZQLDefaultTheme::toggleButtonOffColor() const { return ZQLColor::Black().WithAlpha(0.0); }

ZQLColor ZQLDefaultTheme::toggleButtonOnColor() const {
  return ZQLColor::Srgb(0.0, 135 / 255.0, 223 / 255.0, 1.0).WithAlpha(1.0);
}

ZQLColor ZQLDefaultTheme::toggleButtonKnobOnColor() const {
  return ZQLColor::Srgb(196 / 255.0, 222 / 255.0, 239 / 255.0, 1.0);
}

ZQLColor ZQLDefaultTheme::toggleButtonKnobOffColor() const {
  return ZQLColor::Srgb(170 / 255.0, 193 / 255.0, 208 / 255.0, 1.0);
}

// The same grey-blue as the toggle's knob in its off state, repeated by the radial track and mark
// below. The numbers are separate copies, so a new shade has to be entered in each.
ZQLColor ZQLDefaultTheme::knobViewLinearKnobColor() const {
  return ZQLColor::Srgb(170 / 255.0, 193 / 255.0, 208 / 255.0, 1.0);
}

ZQLColor ZQLDefaultTheme::knobViewLinearTrackColor() const { return ZQLColor::White().WithAlpha(0.5); }

ZQLColor ZQLDefaultTheme::knobViewRadialTrackColor() const {
  return ZQLColor::Srgb(170 / 255.0, 193 / 255.0, 208 / 255.0, 1.0);
}

ZQLColor ZQLDefaultTheme::knobViewRadialMarkColor() const {
  return ZQLColor::Srgb(170 / 255.0, 193 / 255.0, 208 / 255.0, 1.0);
}

// The same blue as the switched-on toggle button, so a knob's value and an active toggle look
// related.
ZQLColor ZQLDefaultTheme::knobViewRadialValueLineColor() const {
  return ZQLColor::Srgb(0.0, 135 / 255.0, 223 / 255.0, 1.0).WithAlpha(1.0);
}

ZQLColor ZQLDefaultTheme::rangedSliderKnobColor() const { return ZQLColor::White(); }

ZQLColor ZQLDefaultTheme::rangedSliderTrackColorSelected() const {
  return ZQLColor::Srgb(100 / 255.0, 153 / 255.0, 250 / 255.0, 1.0);
}

// The selected colour at a quarter of full alpha, so the two parts of the track differ in strength
// and not in hue.
ZQLColor ZQLDefaultTheme::rangedSliderTrackColor() const { return rangedSliderTrackColorSelected().WithAlpha(0.25); }

ZQLColor ZQLDefaultTheme::sliderTrackColor() const { return rangedSliderTrackColorSelected().WithAlpha(0.4); }

ZQLColor ZQLDefaultTheme::sliderTrackFillColor() const { return rangedSliderTrackColorSelected(); }

ZQLColor ZQLDefaultTheme::warningTextColor() const { return ZQLColor::Device(216 / 255.0, 0.8359375, 56 / 255.0, 1.0); }
