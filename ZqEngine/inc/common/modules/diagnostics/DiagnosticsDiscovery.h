#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class ZqMicrophoneArray;

// Finds a connected array for the diagnostics: every call asks the process-wide array discovery
// (ZqMicrophoneArrayDiscovery) for its current list and keeps no state. The lookups answer an
// empty pointer when nothing matches; the waits fail with a std::runtime_error instead. Errors
// of the arrays (GetArrayInformation) and of the criteria reach the caller. Any thread; the
// waits block for up to about a minute.
namespace DiagnosticsDiscovery {

using Criteria = std::function<bool(const std::shared_ptr<ZqMicrophoneArray>&)>;

// The first array of the discovery's list for which the criteria hold.
std::shared_ptr<ZqMicrophoneArray> FindConnectedArrayMatchingCriteria(const Criteria& criteria);
// The array whose identifier is exactly this one (case-sensitive).
std::shared_ptr<ZqMicrophoneArray> FindArrayWithIdentifier(std::string_view identifier);
// The first array whose serial number ends with the text ("2345" finds "12345"; an empty text
// finds the first array).
std::shared_ptr<ZqMicrophoneArray> FindArrayWithSerial(std::string_view serial);

// Pauses once, searches, then searches again after every further pause until the window (on the
// steady clock) has passed: 1 s, 60 s and 1 s, about 61 s in all.
struct WaitTiming {
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds window{60000};
  std::chrono::milliseconds poll{1000};
};

// Waits for an array that FindArrayWithSerial finds; fails with "No array was found with serial
// number " + serial.
std::shared_ptr<ZqMicrophoneArray> WaitForArray(std::string_view serial);
// Waits for the array whose serial number is exactly this one; an empty text matches no array.
// Fails as WaitForArray.
std::shared_ptr<ZqMicrophoneArray> WaitForArrayWithWholeSerial(std::string_view serial);
// Waits for the array with exactly this identifier, or, for the identifier of a USB array (its
// device label), for the USB array at the same bus and port, whatever its address and ids: a USB
// array that enumerated again after a vitalize or a reboot. Fails with "No array was found with
// identifier " + identifier.
std::shared_ptr<ZqMicrophoneArray> WaitForArrayWithIdentifier(std::string_view identifier);

// Shortens the waits while it lives (tests only); not for use while a wait runs.
class ScopedWaitTiming {
 public:
  explicit ScopedWaitTiming(WaitTiming timing);
  ~ScopedWaitTiming();
  ScopedWaitTiming(const ScopedWaitTiming&) = delete;
  ScopedWaitTiming& operator=(const ScopedWaitTiming&) = delete;

 private:
  WaitTiming mPrevious;
};

}  // namespace DiagnosticsDiscovery
