// The recovery of a generation-1 USB array whose firmware no longer starts.
#include <zqf/input/array/usb/ZqUsbMicrophoneArrayGen1.h>

#include <stdexcept>

void ZqUsbMicrophoneArrayGen1::ZombieVitalize(std::function<void(double, std::string)>, const std::string&) {
  throw std::runtime_error("not built yet");
}
