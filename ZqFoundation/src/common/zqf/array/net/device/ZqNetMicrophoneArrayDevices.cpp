#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>

#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>

#include <memory>

ZqNetMicrophoneArrayGenerations ZqNetMicrophoneArrayDevices() {
  ZqNetMicrophoneArrayGenerations generations;
  generations.createFirst = [](const ZqNetworkArrayInformation& information) -> std::unique_ptr<ZqNetMicrophoneArray> {
    return std::make_unique<ZqNetMicrophoneArrayGen1>(information);
  };
  generations.createSecond = [](const ZqNetworkArrayInformation& information) -> std::unique_ptr<ZqNetMicrophoneArray> {
    return std::make_unique<ZqNetMicrophoneArrayGen2>(information);
  };
  generations.listFirst = [] { return ZqNetMicrophoneArrayGen1::ListSupportedArrays(); };
  generations.listSecond = [] { return ZqNetMicrophoneArrayGen2::ListSupportedArrays(); };
  return generations;
}
