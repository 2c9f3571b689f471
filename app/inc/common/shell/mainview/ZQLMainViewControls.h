#pragma once

#include <shell/glue/ZQLControlViews.h>

#include <functional>
#include <memory>
#include <string>

class RawRgbImage;

// The few controls of the main view that its controller drives, as the window implements them.
// Main thread.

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

// A popover shown next to a rectangle of a view (points, from the view's top left).
class ZQLPopoverView {
 public:
  virtual ~ZQLPopoverView() = default;
  virtual void showRelativeToRect(double x, double y, double width, double height) = 0;
};

// The window's save panels: window-modal, each calls accepted with the chosen path when the user
// confirms and nothing otherwise.
class ZQLSavePanelHost {
 public:
  virtual ~ZQLSavePanelHost() = default;
  virtual void showSavePanel(const std::string& title, const std::string& extension, const std::string& proposedName,
                             std::function<void(const std::string& path)> accepted) = 0;
};

// A view read back as it is drawn: 4 bytes per pixel, top row first; none when it cannot be.
class ZQLSnapshotView {
 public:
  virtual ~ZQLSnapshotView() = default;
  virtual std::shared_ptr<RawRgbImage> snapshot() = 0;
};
