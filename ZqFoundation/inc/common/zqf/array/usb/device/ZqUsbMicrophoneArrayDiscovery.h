#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/usb/access/ZqUsbBus.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

class ZqMicrophoneArray;
class ZqMipiVideoCameraDiscovery;
class ZqUsbDevice;
class ZqUsbMicrophoneArray;
class ZqWaitCondition;

// Turns USB hot plug into microphone arrays. A bare FX3 controller in its boot loader is booted
// with the USB controller image (ZqUsbControllerFirmware) and left alone: it comes back as an
// array device. An array device of the Morvane family becomes an array
// (ZqUsbMicrophoneArray::CreateMicrophoneArray), which enters the array list, keyed by its USB
// label, once it confirms that its controller booted. Every array that enters the list is
// announced once as added, every array that leaves it once as removed; an entry replaced by a
// later arrival with the same label leaves unannounced. The thread "Array Usb Discovery" takes
// out arrays that asked to be removed and writes a device-status snapshot of every array once a
// minute; the thread "USB-ArrayTiming" regulates the arrays' clocks every 10 ms.
//
// Threads: arrivals and departures run on the hot-plug source's workers (at most four at a
// time); subscribers are called there, on the discovery thread, on the thread calling Stop and,
// for the replay of arrays present, on the subscribing thread, never under a lock of this class.
// Start and Stop come from one thread at a time; the owner calls Stop before it destroys a
// started discovery. A machine without usable USB gives a discovery that finds nothing.
class ZqUsbMicrophoneArrayDiscovery {
 public:
  using ArrayFunction = std::function<void(std::shared_ptr<ZqMicrophoneArray>)>;
  using DeviceFunction = std::function<void(std::shared_ptr<ZqUsbDevice>)>;

  // A running source of USB hot-plug events. Made by Start, destroyed by Stop (or by the next
  // Start): while it goes it reports a departure for every device it still knows and waits for
  // the deliveries in progress; afterwards it delivers nothing.
  using HotPlugSource = ZqUsbHotPlugSource;
  // Starts following hot plug: reports every device present, then every arrival to `added` and
  // every departure to `removed`, at most `maxConcurrency` deliveries at a time. Throws when the
  // machine offers no USB.
  using HotPlugSourceFactory = std::function<std::unique_ptr<HotPlugSource>(
      DeviceFunction added, DeviceFunction removed, size_t maxConcurrency)>;
  // Makes the array of an arrived array device; exceptions fail the add attempt.
  using ArrayFactory =
      std::function<std::unique_ptr<ZqUsbMicrophoneArray>(std::shared_ptr<ZqUsbDevice>, ZqMipiVideoCameraDiscovery&)>;

  // The time the discovery measures its periods with and the way its threads pause.
  class Clock {
   public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds: discovery cycles, the snapshot interval, the timing-error window.
    virtual int64_t SteadyNanoseconds() = 0;
    // Waits on `condition` for at most `microseconds`: true when the time ran out, false when
    // the condition woke the caller or its waiting is disabled. A negative time returns true at
    // once.
    virtual bool Wait(ZqWaitCondition& condition, long long microseconds) = 0;
  };

  // What the discovery reaches outside itself. An empty member takes the system's own: USB hot
  // plug through libusb (ZqUsbDiscovery), ZqUsbMicrophoneArray::CreateMicrophoneArray, and the
  // steady clock with the condition's own waits.
  struct Environment {
    HotPlugSourceFactory hotPlug;
    ArrayFactory createArray;
    std::shared_ptr<Clock> clock;
  };

  // When not empty, bare controllers are booted with the image file it names instead of the
  // built-in image. Set before Start; read by the hot-plug workers without a lock.
  static std::string OverridedImagePath;

  // Stopped; `timingEnabled` allows Start to run the time regulation.
  explicit ZqUsbMicrophoneArrayDiscovery(bool timingEnabled);
  ZqUsbMicrophoneArrayDiscovery(bool timingEnabled, Environment environment);
  // Stops a discovery still running (errors of subscribers are logged).
  ~ZqUsbMicrophoneArrayDiscovery();
  ZqUsbMicrophoneArrayDiscovery(const ZqUsbMicrophoneArrayDiscovery&) = delete;
  ZqUsbMicrophoneArrayDiscovery& operator=(const ZqUsbMicrophoneArrayDiscovery&) = delete;

  // Stores `path` in OverridedImagePath and logs the message "ZqUsbMicrophoneArrayDiscovery, new
  // fallback image set to: '<path>'". An empty path restores the built-in image.
  static void SetCustomFallbackImagePath(std::string path);

  // Starts hot-plug discovery (a machine without usable USB logs the warning "USB arrays cannot
  // be discovered: <reason>" and goes on without it) and the discovery thread; the
  // time-regulation thread too when timing is enabled and the preferences folder has no entry
  // "disableTimesync". Not for a discovery already running.
  void Start();
  // Stops both threads and hot-plug discovery, then announces every array left as removed. An
  // exception of a removed subscriber reaches the caller. Nothing on a stopped discovery.
  void Stop();

  // Connects `added` and `removed` and returns both connections, added first; the subscription
  // ends when they are destroyed. With `notifyExisting`, `added` is then called for every array
  // present, in label order, on the calling thread.
  std::list<ZqScopedConnection> ConnectToUsbMicrophoneArraysChanged(ArrayFunction added, ArrayFunction removed,
                                                                    bool notifyExisting);
  // Takes the array with this USB label out of the list and announces it as removed; nothing
  // when no array has the label. A subscriber's exception reaches the caller.
  void RemoveMicrophoneArray(std::string label);

 private:
  class Impl;
  std::shared_ptr<Impl> mImpl;
};
