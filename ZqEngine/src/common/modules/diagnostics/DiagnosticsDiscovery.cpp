/*
 * Finds connected microphone arrays by serial number or identifier, at once or by waiting for one
 * to appear. The Find functions look through the arrays connected at that moment and return the
 * first match or null. The WaitFor functions repeat such a search until it succeeds, or throw once
 * the time window has closed. Their pauses come from the shared gTiming, which ScopedWaitTiming
 * replaces for its lifetime.
 */
#include <modules/diagnostics/DiagnosticsDiscovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace DiagnosticsDiscovery {
namespace {

std::mutex gTimingMutex;
WaitTiming gTiming;

// Returns a copy, so the lock is not held while a wait sleeps, and a wait under way keeps the
// timing it began with.
WaitTiming CurrentTiming() {
  std::lock_guard<std::mutex> lock(gTimingMutex);
  return gTiming;
}

// The size test comes first, since a tail longer than the text would make the start position wrap
// around.
bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using Search = std::function<std::shared_ptr<ZqMicrophoneArray>()>;

// Sleeps before the first search, then searches at least once whatever the window is. The last
// search may start after the deadline: with a window of 1 s, a poll of 400 ms and instant
// searches, they run at 0, 400, 800 and 1200 ms.
std::shared_ptr<ZqMicrophoneArray> WaitFor(const Search& search, const std::string& failure) {
  const WaitTiming timing = CurrentTiming();
  std::this_thread::sleep_for(timing.firstPause);
  if (auto array = search()) return array;
  const auto deadline = std::chrono::steady_clock::now() + timing.window;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(timing.poll);
    if (auto array = search()) return array;
  }
  throw std::runtime_error(failure);
}

std::shared_ptr<ZqMicrophoneArray> WaitFor(const Criteria& criteria, const std::string& failure) {
  return WaitFor([&criteria] { return FindConnectedArrayMatchingCriteria(criteria); }, failure);
}

}  // namespace

std::shared_ptr<ZqMicrophoneArray> FindConnectedArrayMatchingCriteria(const Criteria& criteria) {
  std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays;
  {
    const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
        ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
    arrays = discovery->GetMicrophoneArrays();
  }
  for (const auto& array : arrays) {
    if (criteria(array)) return array;
  }
  return nullptr;
}

std::shared_ptr<ZqMicrophoneArray> FindArrayWithIdentifier(std::string_view identifier) {
  return FindConnectedArrayMatchingCriteria([identifier](const std::shared_ptr<ZqMicrophoneArray>& array) {
    return array->GetArrayInformation().identifier == identifier;
  });
}

std::shared_ptr<ZqMicrophoneArray> FindArrayWithSerial(std::string_view serial) {
  return FindConnectedArrayMatchingCriteria([serial](const std::shared_ptr<ZqMicrophoneArray>& array) {
    return EndsWith(array->GetArrayInformation().serialNumber, serial);
  });
}

std::shared_ptr<ZqMicrophoneArray> WaitForArray(std::string_view serial) {
  const std::string text(serial);
  return WaitFor(
      [text](const std::shared_ptr<ZqMicrophoneArray>& array) {
        return EndsWith(array->GetArrayInformation().serialNumber, text);
      },
      "No array was found with serial number " + text);
}

std::shared_ptr<ZqMicrophoneArray> WaitForArrayWithWholeSerial(std::string_view serial) {
  const std::string text(serial);
  return WaitFor(
      [text](const std::shared_ptr<ZqMicrophoneArray>& array) {
        // The whole number has to match here, unlike in WaitForArray, where its ending is enough;
        // an empty number matches nothing.
        return !text.empty() && array->GetArrayInformation().serialNumber == text;
      },
      "No array was found with serial number " + text);
}

std::shared_ptr<ZqMicrophoneArray> WaitForArrayWithIdentifier(std::string_view identifier) {
  const std::string text(identifier);
  const std::optional<ZqUsbDevicePlace> place = ParseUsbDeviceLabel(text);
  return WaitFor(
      [&text, &place]() -> std::shared_ptr<ZqMicrophoneArray> {
        // The exact identifier goes first; the place is a fallback for identifiers that parse as a
        // USB label. An array last seen at bus 1, port 4, address 7 is still found there at
        // address 9.
        if (auto array = FindArrayWithIdentifier(text)) return array;
        if (!place) return nullptr;
        // A USB array that enumerated again (after a vitalize or a reboot) has a new address at
        // its bus and port; its ids may have changed with its factory settings.
        return FindConnectedArrayMatchingCriteria([&place](const std::shared_ptr<ZqMicrophoneArray>& array) {
          const std::optional<ZqUsbDevicePlace> at = ParseUsbDeviceLabel(array->GetArrayInformation().identifier);
          return at && at->bus == place->bus && at->port == place->port;
        });
      },
      "No array was found with identifier " + text);
}

// Scopes have to end in the reverse order of their creation, since each puts back what it found:
// the inner one restores the outer one's timing, and the outer one what was set before both.
ScopedWaitTiming::ScopedWaitTiming(WaitTiming timing) {
  std::lock_guard<std::mutex> lock(gTimingMutex);
  mPrevious = gTiming;
  gTiming = timing;
}

ScopedWaitTiming::~ScopedWaitTiming() {
  std::lock_guard<std::mutex> lock(gTimingMutex);
  gTiming = mPrevious;
}

}  // namespace DiagnosticsDiscovery
