#pragma once

#include <zqf/array/usb/driver/MvTypes.h>

#include <memory>
#include <string>

class ZqMorvaneDevice;

// What the long production runs (firmware upgrade, static configuration) hold for their whole
// length: the wrapped device's busy flag and their own progress range in its progress handle.

// Sets the device's upgrade-in-progress flag, so that its gate refuses every public operation of
// the device and of every production device over it, and clears it again when the object goes,
// whichever way the run ends. Refuses with the gate's "Firmware upgrade in progress." while
// another run holds the flag, which then stays set; throws what setting the flag throws.
class ZqMorvaneBusyDeviceGuard {
 public:
  explicit ZqMorvaneBusyDeviceGuard(std::shared_ptr<ZqMorvaneDevice> device);
  ~ZqMorvaneBusyDeviceGuard();

  ZqMorvaneBusyDeviceGuard(const ZqMorvaneBusyDeviceGuard&) = delete;
  ZqMorvaneBusyDeviceGuard& operator=(const ZqMorvaneBusyDeviceGuard&) = delete;

 private:
  std::shared_ptr<ZqMorvaneDevice> device_;
};

// The progress range of one run. The record lives in this object; Install puts it into the
// handle, where the writers and flash primitives report inside it and move it as they go. The
// destructor takes it out of the handle again and clears the nested-reporting flag, so that no
// later operation reports into a range that no longer exists. Used on the run's thread only.
class ZqMorvaneRunProgress {
 public:
  // Takes any range out of the handle (a run starts without one).
  explicit ZqMorvaneRunProgress(MvUpgradeProgressHandle& handle);
  ~ZqMorvaneRunProgress();

  ZqMorvaneRunProgress(const ZqMorvaneRunProgress&) = delete;
  ZqMorvaneRunProgress& operator=(const ZqMorvaneRunProgress&) = delete;

  void Install();
  void SetRange(float begin, float end, const std::string& text);
  void SetBegin(float begin) { step_.begin = begin; }
  void SetEnd(float end) { step_.end = end; }
  void SetText(const std::string& text) { step_.text = text; }
  float Begin() const { return step_.begin; }
  float End() const { return step_.end; }
  // The handle's nested-reporting flag: whether the operations called report inside the range.
  void SetNestedReporting(bool enabled) { handle_.enabled = enabled; }
  // One report of the run itself: to the handle's callback when one is installed, whatever the
  // nested-reporting flag says.
  void Report(const std::string& text, float fraction) const;

 private:
  MvUpgradeProgressHandle& handle_;
  MvUpgradeProgressStep step_;
};
