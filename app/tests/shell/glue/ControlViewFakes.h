/*
 * Keeps the state of controls in plain fields, so a controller can be driven and inspected with no
 * window. Setters store their argument and getters read it back; a test may also read or plant the
 * public fields directly. The exclusive controls hold no selection themselves: FakeSegments and
 * the group-bound FakeMenuItem read and write one FakeActionGroup, which they refer to without
 * owning, so the group must outlive them. FakeSegmentedWithMenu bundles the three with matching
 * lifetimes.
 */
#pragma once

// Controls for the controllers' tests, held as a window holds them. A segmented
// control and its menu twins share their check marks as the window's checkable actions of one
// group do: selecting a segment checks its item, checking an item selects its segment.
#include <shell/glue/ZQLControlViews.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app_test {

class FakeToggle : public ZQLToggleControl {
 public:
  bool selected() const override { return on; }
  // Does not run the block: only Press does, so a controller that writes the state never sets off
  // its own handler.
  void setSelected(bool selected) override { on = selected; }
  void setToggleChangedBlock(std::function<void()> newBlock) override { block = std::move(newBlock); }
  void setEnabled(bool newEnabled) override { enabled = newEnabled; }
  void setHidden(bool newHidden) override { hidden = newHidden; }
  // A press: the switch flips, then the handler runs.
  void Press() {
    on = !on;
    if (block) block();
  }
  bool on = false;
  // Starts false, unlike the sliders, fields and menu items below, so a test that needs an enabled
  // toggle has to see or make a setEnabled call.
  bool enabled = false;
  bool hidden = false;
  std::function<void()> block;
};

class FakeHideable : public ZQLHideableView {
 public:
  void setHidden(bool newHidden) override { hidden = newHidden; }
  bool isHidden() const override { return hidden; }
  bool hidden = false;
};

class FakeLevel : public ZQLLevelIndicatorView {
 public:
  void setLevel(float levelDb) override { level = levelDb; }
  float level = 0.0f;
};

class FakeSlider : public ZQLSliderView {
 public:
  FakeSlider(double minimum, double maximum) : minimum(minimum), maximum(maximum), value(minimum) {}
  double doubleValue() const override { return value; }
  // Stores the value unclamped: with a range of 0 to 10, writing 12 reads back 12, so a
  // controller's out-of-range write stays visible.
  void setDoubleValue(double newValue) override { value = newValue; }
  double minValue() const override { return minimum; }
  double maxValue() const override { return maximum; }
  void setEnabled(bool newEnabled) override { enabled = newEnabled; }
  bool isEnabled() const override { return enabled; }
  double minimum;
  double maximum;
  double value;
  bool enabled = true;
};

class FakeTextField : public ZQLTextFieldView {
 public:
  std::string stringValue() const override { return text; }
  void setStringValue(const std::string& newText) override { text = newText; }
  // Takes the number the text starts with: "12 m" gives 12, while empty or non-numeric text gives
  // 0.
  double doubleValue() const override { return std::strtod(text.c_str(), nullptr); }
  void setEnabled(bool newEnabled) override { enabled = newEnabled; }
  bool isEnabled() const override { return enabled; }
  std::string text;
  bool enabled = true;
};

// The checkable actions of one exclusive group: a segment is an action's check mark.
class FakeActionGroup {
 public:
  // The size of enabled comes from checked, which works because checked is declared first and so
  // is built first. The count must not be negative, as the cast would make it huge.
  explicit FakeActionGroup(int count) : checked(static_cast<size_t>(count), false), enabled(checked.size(), true) {}
  // Checking clears the whole group first; unchecking touches one entry and may leave none. With
  // three entries, Check(2, true) leaves only 2 checked, then Check(2, false) makes Checked()
  // return -1. The index must be within the group.
  void Check(int index, bool on) {
    if (on) {
      for (size_t i = 0; i < checked.size(); ++i) checked[i] = false;
    }
    checked[static_cast<size_t>(index)] = on;
  }
  int Checked() const {
    for (size_t i = 0; i < checked.size(); ++i) {
      if (checked[i]) return static_cast<int>(i);
    }
    return -1;
  }
  int CheckedCount() const {
    int count = 0;
    for (const bool on : checked) count += on ? 1 : 0;
    return count;
  }
  std::vector<bool> checked;
  std::vector<bool> enabled;
};

class FakeSegments : public ZQLSegmentedControlView {
 public:
  explicit FakeSegments(FakeActionGroup& group) : group(group) {}
  void setEnabled(bool newEnabled) override { enabled = newEnabled; }
  bool isEnabled() const override { return enabled; }
  // Stored in the group, apart from the control's own enabled flag and from the flag of the menu
  // item with the same index.
  void setSegmentEnabled(bool on, int segment) override { group.enabled[static_cast<size_t>(segment)] = on; }
  bool isSegmentEnabled(int segment) const override { return group.enabled[static_cast<size_t>(segment)]; }
  int selectedSegment() const override { return group.Checked(); }
  void setSelected(bool selected, int segment) override { group.Check(segment, selected); }
  FakeActionGroup& group;
  bool enabled = true;
};

class FakeMenuItem : public ZQLMenuItemView {
 public:
  FakeMenuItem(FakeActionGroup& group, int index) : group(&group), index(index) {}
  FakeMenuItem() = default;
  void setState(bool on) override {
    if (group != nullptr) {
      group->Check(index, on);
    } else {
      own = on;
    }
  }
  bool state() const override { return group != nullptr ? group->checked[static_cast<size_t>(index)] : own; }
  void setEnabled(bool newEnabled) override { enabled = newEnabled; }
  bool isEnabled() const override { return enabled; }
  FakeActionGroup* group = nullptr;
  int index = 0;
  bool own = false;
  bool enabled = true;
};

// A group with its segmented control and one menu item per segment.
struct FakeSegmentedWithMenu {
  // The segments and items point at this object's own group, so the group is declared before them
  // and the object must stay where it was built.
  explicit FakeSegmentedWithMenu(int count) : group(count), segments(group) {
    for (int i = 0; i < count; ++i) items.push_back(std::make_unique<FakeMenuItem>(group, i));
  }
  FakeActionGroup group;
  FakeSegments segments;
  std::vector<std::unique_ptr<FakeMenuItem>> items;
};

}  // namespace app_test
