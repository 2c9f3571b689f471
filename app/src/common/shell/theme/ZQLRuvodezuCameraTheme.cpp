/*
 * Two segmented control gradients run between the same pair of calibrated colours, and the pressed
 * one swaps their order.
 */
#include <shell/theme/ZQLRuvodezuCameraTheme.h>

ZQLGradient ZQLRuvodezuCameraTheme::segmentedControlBackgroundGradient() const {
  return ZQLGradient{ZQLColor::Calibrated(0.66, 0.7, 0.71, 1.0), ZQLColor::Calibrated(0.49, 0.54, 0.55, 1.0)};
}

ZQLGradient ZQLRuvodezuCameraTheme::segmentedControlPressedBackgroundGradient() const {
  return ZQLGradient{ZQLColor::Calibrated(0.49, 0.54, 0.55, 1.0), ZQLColor::Calibrated(0.66, 0.7, 0.71, 1.0)};
}
