#pragma once

#include <functional>

// The few controls of the main view that its controller drives, as the window implements them.
// Main thread.

// An on/off switch (the frame-delay switch).
class ZQLToggleControl {
 public:
  virtual ~ZQLToggleControl() = default;
  virtual bool selected() const = 0;
  // Changes the look only: neither the handler nor the action.
  virtual void setSelected(bool selected) = 0;
  // Called after a press has toggled the switch.
  virtual void setToggleChangedBlock(std::function<void()> block) = 0;
};

// A segmented control with its enabled state and the selection of its segments.
class ZQLSegmentedControl {
 public:
  virtual ~ZQLSegmentedControl() = default;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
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

// A bar that is shown or hidden as a whole (the preset buttons).
class ZQLHideableView {
 public:
  virtual ~ZQLHideableView() = default;
  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
};
