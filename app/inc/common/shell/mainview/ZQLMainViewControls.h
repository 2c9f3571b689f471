#pragma once

#include <shell/glue/ZQLControlViews.h>

#include <functional>

// The few controls of the main view that its controller drives, as the window implements them.
// Main thread.

// A segmented control with its enabled state, its segments' enabled states and their selection
// (the window's widget is ZQLSegmentedControl).
class ZQLSegmentSelector {
 public:
  virtual ~ZQLSegmentSelector() = default;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  virtual void setSegmentEnabled(bool enabled, int segment) = 0;
  virtual void setSelected(bool selected, int segment) = 0;
  virtual bool isSelected(int segment) const = 0;
};

// The banner that says the listening beams are muted while someone speaks: slid in (bottom
// constraint 0, black at alpha 0.6) or tucked away (-45).
class ZQLPrivacyBanner {
 public:
  virtual ~ZQLPrivacyBanner() = default;
  virtual void setBannerShown(bool shown) = 0;
};
