#pragma once

#include <shell/theme/ZQLDefaultTheme.h>

// The acoustic camera's theme: the default theme with lighter segmented-control backgrounds.
class ZQLRuvodezuCameraTheme : public ZQLDefaultTheme {
 public:
  ZQLGradient segmentedControlBackgroundGradient() const override;
  ZQLGradient segmentedControlPressedBackgroundGradient() const override;
};
