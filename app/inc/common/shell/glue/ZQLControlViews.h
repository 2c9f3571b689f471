#pragma once

#include <functional>
#include <memory>
#include <string>

class RawRgbImage;

// The controls that the toolkit-free controllers drive, as a window implements them. A setter
// changes what the control shows and never runs the control's action. Main thread.

// An on/off switch.
class ZQLToggleControl {
 public:
  virtual ~ZQLToggleControl() = default;
  virtual bool selected() const = 0;
  // Changes the look only: neither the handler nor the action.
  virtual void setSelected(bool selected) = 0;
  // Called after a press has toggled the switch.
  virtual void setToggleChangedBlock(std::function<void()> block) = 0;
  virtual void setEnabled(bool) {}
  virtual void setHidden(bool) {}
};

// A segmented control whose segments are selected one at a time (or none).
class ZQLSegmentedControlView {
 public:
  virtual ~ZQLSegmentedControlView() = default;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  virtual void setSegmentEnabled(bool enabled, int segment) = 0;
  virtual bool isSegmentEnabled(int segment) const = 0;
  // -1 for none.
  virtual int selectedSegment() const = 0;
  // Selecting a segment deselects the others; deselecting the selected one leaves none.
  virtual void setSelected(bool selected, int segment) = 0;
  bool isSelected(int segment) const { return selectedSegment() == segment; }
};

// A slider holding a double between its minimum and maximum.
class ZQLSliderView {
 public:
  virtual ~ZQLSliderView() = default;
  virtual double doubleValue() const = 0;
  virtual void setDoubleValue(double value) = 0;
  virtual double minValue() const = 0;
  virtual double maxValue() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
};

// A text field, editable or not.
class ZQLTextFieldView {
 public:
  virtual ~ZQLTextFieldView() = default;
  virtual std::string stringValue() const = 0;
  virtual void setStringValue(const std::string& text) = 0;
  // The number the text starts with; 0 for text that is not a number.
  virtual double doubleValue() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
};

// A menu item with a check mark.
class ZQLMenuItemView {
 public:
  virtual ~ZQLMenuItemView() = default;
  virtual void setState(bool on) = 0;
  virtual bool state() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
};

// A level meter, in dB.
class ZQLLevelIndicatorView {
 public:
  virtual ~ZQLLevelIndicatorView() = default;
  virtual void setLevel(float levelDb) = 0;
};

// A view shown or hidden as a whole.
class ZQLHideableView {
 public:
  virtual ~ZQLHideableView() = default;
  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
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
