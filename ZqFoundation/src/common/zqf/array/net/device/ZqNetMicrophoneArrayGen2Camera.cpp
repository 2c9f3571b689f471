#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace Register = ZqNetArrayGen2Names::Register;
namespace Value = ZqNetArrayGen2Names::Value;

constexpr int kSetupAttempts = 5;

constexpr uint8_t kStateNotSetUp = 0;
constexpr uint8_t kStateSetupUnderWay = 1;
constexpr uint8_t kStateSetUp = 2;

constexpr const char* kAutoExposureSignature =
    "auto ZqNetMicrophoneArrayGen2::ZqNetMicrophoneArrayGen2(ZqNetMicrophoneArray::NetworkArrayInformation)::"
    "(anonymous class)::operator()(bool) const";

// A register's place in the register image, refused when `bytes` from its address would leave
// the image: the stores into the image come before any exchange checks the range.
struct Place {
  size_t address = 0;
  size_t size = 0;
};

Place PlaceOf(const ArrayNetworkRegisterMapping& map, const std::string& name, size_t bytes, size_t imageSize) {
  const ArrayNetworkRegisterDescription description = map.GetRegisterDescription(name);
  const long long extent = std::max<long long>(description.size, static_cast<long long>(bytes));
  if (description.byteOffset < 0 || description.size < 0 ||
      description.byteOffset + extent > static_cast<long long>(imageSize)) {
    throw std::range_error("Register " + name + " lies outside the register image");
  }
  return Place{static_cast<size_t>(description.byteOffset), static_cast<size_t>(description.size)};
}

uint8_t HighByte(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t LowByte(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

void ZqNetMicrophoneArrayGen2_Impl::WriteCameraRegister(int reg, uint16_t value, bool verify) {
  const size_t imageSize = static_cast<size_t>(BlockSize());
  std::vector<uint8_t> image(imageSize, 0);

  const Place data = PlaceOf(mRegisterMap, Register::kCameraRegDataMOSI, 2, imageSize);
  const Place address = PlaceOf(mRegisterMap, Register::kCameraRegAddressMOSI, 1, imageSize);
  const Place command = PlaceOf(mRegisterMap, Register::kCameraRegCommand, 1, imageSize);
  // One write covers the three from the data register on: anything between or out of order
  // would leave the command unsent or send a stray byte.
  if (address.address != data.address + data.size || command.address != address.address + address.size) {
    throw std::runtime_error("WriteCameraRegister: the camera mailbox registers are not consecutive");
  }
  const uint8_t sensorRegister = static_cast<uint8_t>(reg & 0xFF);

  image[data.address] = HighByte(value);
  image[data.address + 1] = LowByte(value);
  image[address.address] = sensorRegister;
  image[command.address] =
      mRegisterMap.BuildRegisterValueFromFields(Register::kCameraRegCommand, {Value::kCameraRegCommandWrite});

  WriteRegisterWithRetry(1, image.data(), static_cast<int>(address.size + data.size + command.size),
                         static_cast<int>(data.address), false);
  // The array carries the access out in its own time and does not say when it is done.
  ZqMonotonicClock::SleepFor(200ms);
  if (!verify) return;

  image[command.address] =
      mRegisterMap.BuildRegisterValueFromFields(Register::kCameraRegCommand, {Value::kCameraRegCommandRead});
  WriteRegisterWithRetry(1, image.data(), static_cast<int>(command.size + address.size),
                         static_cast<int>(address.address), false);
  ZqMonotonicClock::SleepFor(200ms);

  const std::shared_ptr<ZqDataBlock> answer = ReadRegisterWithRetry(1);
  const Place readData = PlaceOf(mRegisterMap, Register::kCameraRegDataMISO, 2, imageSize);
  const Place readAddress = PlaceOf(mRegisterMap, Register::kCameraRegAddressMISO, 1, imageSize);
  const auto* bytes = static_cast<const uint8_t*>(answer->Data());
  if (bytes[readData.address] != HighByte(value) || bytes[readData.address + 1] != LowByte(value) ||
      bytes[readAddress.address] != sensorRegister) {
    throw std::runtime_error("Data not written correctly");
  }
}

void ZqNetMicrophoneArrayGen2_Impl::SetInternalCameraAutoExposure(bool enabled) {
  std::lock_guard<std::mutex> lock(mCameraMutex);
  try {
    // Page 1, then the controller's auto-exposure variable through its address and data registers.
    WriteCameraRegister(0xF0, 0x0001, true);
    WriteCameraRegister(0xC6, 0xA102, true);
    WriteCameraRegister(0xC8, enabled ? 0x000F : 0x0000, true);
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", kAutoExposureSignature, error.what());
  }
}

void ZqNetMicrophoneArrayGen2_Impl::InitializeInternalCamera(bool force) {
  try {
    const size_t imageSize = static_cast<size_t>(BlockSize());
    const std::shared_ptr<ZqDataBlock> state = ReadRegisterWithRetry(kSetupAttempts);
    auto* stateImage = static_cast<uint8_t*>(state->Data());
    const Place access = PlaceOf(mRegisterMap, Register::kCameraAccessControl, 1, imageSize);
    if (stateImage[access.address] != kStateNotSetUp && !force) return;

    // The array keeps the state for every host: a set-up under way is not started again.
    stateImage[access.address] = kStateSetupUnderWay;
    WriteRegisterWithRetry(kSetupAttempts, stateImage, static_cast<int>(access.size), static_cast<int>(access.address),
                           false);

    std::vector<uint8_t> control(imageSize, 0);
    const Place direct = PlaceOf(mRegisterMap, Register::kCameraDirectControl, 1, imageSize);
    control[direct.address] = mRegisterMap.BuildRegisterValueFromFields(Register::kCameraDirectControl,
                                                                        {Value::kCameraDirectControlHardResetEnable});
    WriteRegisterWithRetry(kSetupAttempts, control.data(), static_cast<int>(direct.size),
                           static_cast<int>(direct.address), false);
    control[direct.address] = mRegisterMap.BuildRegisterValueFromFields(Register::kCameraDirectControl,
                                                                        {Value::kCameraDirectControlHardResetDisable});
    ZqMonotonicClock::SleepFor(100ms);
    WriteRegisterWithRetry(kSetupAttempts, control.data(), static_cast<int>(direct.size),
                           static_cast<int>(direct.address), false);
    // The sensor comes out of reset before it takes registers.
    ZqMonotonicClock::SleepFor(1500ms);

    struct Write {
      int reg;
      uint16_t value;
    };
    // Page 0: the PLL set up and switched in.
    for (const Write& w :
         {Write{0xF0, 0x0000}, Write{0x65, 0xA000}, Write{0x66, 0x1805}, Write{0x65, 0x8000}, Write{0x65, 0x0000}}) {
      WriteCameraRegister(w.reg, w.value, false);
    }
    ZqMonotonicClock::SleepFor(500ms);
    // Page 1: variables of the sensor's controller, address through 0xC6, value through 0xC8.
    for (const Write& w :
         {Write{0xF0, 0x0001}, Write{0xC6, 0xA907}, Write{0xC8, 0x0025}, Write{0xC6, 0xA120}, Write{0xC8, 0x0072}}) {
      WriteCameraRegister(w.reg, w.value, false);
    }
    ZqMonotonicClock::SleepFor(1000ms);
    for (const Write& w : {Write{0xC6, 0xA103}, Write{0xC8, 0x0002}, Write{0xF0, 0x0000}}) {
      WriteCameraRegister(w.reg, w.value, false);
    }

    stateImage[access.address] = kStateSetUp;
    WriteRegisterWithRetry(kSetupAttempts, stateImage, static_cast<int>(access.size), static_cast<int>(access.address),
                           false);
  } catch (const std::exception& error) {
    ZqPrintWarning("Unable to GetCameraSetupState: %s", error.what());
  }
}
