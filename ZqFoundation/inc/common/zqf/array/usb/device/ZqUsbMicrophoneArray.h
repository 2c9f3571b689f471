#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZqMipiVideoCameraDiscovery;
class ZqMorvaneDevice;
class ZqUsbDevice;

// The base of the microphone arrays reached over USB through the array's protocol driver. It
// holds the driver and the mark by which an array asks the USB array discovery to take it out of
// the list of present arrays, and makes the array object for a newly arrived USB device.
class ZqUsbMicrophoneArray : public ZqMicrophoneArray {
 public:
  // When not empty, generation-1 arrays created afterwards read their device configuration from
  // this file instead of asking the device. Set before discovery starts.
  static std::string OverriddenDeviceConfigPath;

  // Opens the device, creates its protocol driver (the generation its API version asks for),
  // resets the whole device state when the driver offers that (API 1.8 on), and builds the
  // generation-1 array over the driver. Exceptions of every step reach the caller; no array is
  // left behind.
  static std::unique_ptr<ZqUsbMicrophoneArray> CreateMicrophoneArray(std::shared_ptr<ZqUsbDevice> device,
                                                                     ZqMipiVideoCameraDiscovery& cameras);
  // Stores `path` in OverriddenDeviceConfigPath and logs the message "ZqUsbMicrophoneArray, new
  // device config set to: '<path>'". An empty path restores reading the configuration from the
  // device.
  static void SetCustomDeviceConfigPath(std::string path);
  // One set of construction parameters per supported USB array type.
  static std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays();

  // A USB array serves one consumer.
  bool IsSingleConsumerArray() const override;
  // True when the array confirms that its USB controller booted; the discovery admits an array
  // only after a true answer.
  virtual bool VerifyUSBControllerBoot() const = 0;

  std::shared_ptr<ZqMorvaneDevice> GetMorvaneDevice() const;
  // The removal mark: set by MarkArrayForRemoval, never cleared; the discovery's next cycle takes
  // a marked array out of its list. Any thread.
  bool ArrayShouldBeRemoved() const;
  void MarkArrayForRemoval();

 protected:
  explicit ZqUsbMicrophoneArray(std::shared_ptr<ZqMorvaneDevice> device);

  // A function that sets this array's removal mark, callable from any thread; once the array is
  // gone it does nothing. For callbacks that may outlive the array.
  std::function<void()> MakeRemovalMarker() const;

 private:
  struct State;
  std::shared_ptr<State> mState;
};
