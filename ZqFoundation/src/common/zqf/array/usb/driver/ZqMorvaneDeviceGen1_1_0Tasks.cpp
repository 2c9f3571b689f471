#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include "ZqMorvaneDeviceGen1_1_0_Impl.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

namespace {

constexpr uint8_t kRequestIn = 0xC0;
constexpr uint8_t kRequestOut = 0x40;

constexpr uint8_t kTaskCount = 0x90;
constexpr uint8_t kTaskList = 0x91;
constexpr uint8_t kTaskDescriptor = 0x92;
constexpr uint8_t kTaskTrigger = 0x93;
constexpr uint8_t kTaskDataWrite = 0x95;
constexpr uint8_t kTaskDataFetch = 0x96;
constexpr uint8_t kTaskDataReadSetUp = 0x97;
constexpr uint8_t kTaskStatus = 0x9B;
constexpr uint8_t kTaskIdForOperation = 0x9C;

constexpr uint32_t kShortTimeoutMs = 1000;
constexpr uint32_t kLongTimeoutMs = 5000;

constexpr size_t kTaskDescriptorSize = 6;
constexpr size_t kTaskStatusSize = 8;
// Attempts of the completion wait after a task request.
constexpr uint32_t kCompletionAttempts = 3;

// The firmware lists at most this many tasks.
constexpr uint16_t kMaxTaskCount = 2048;

// Task message layout: operation, flags, part, then n data descriptors of 9 bytes and the payload.
constexpr size_t kMessageHeaderSize = 6;
constexpr size_t kDataDescriptorSize = 9;
constexpr uint16_t kDataDescriptorFollows = 0x8000;
constexpr uint16_t kReadFlag = 8;
constexpr uint8_t kTaskInlineSection = 3;
constexpr uint32_t kInlinePayloadLocation = 9;
constexpr size_t kMaxMessageSize = 0xFFFF;

constexpr uint16_t kGlobalStreamOff = 32;
constexpr uint16_t kAudioStreamOff = 48;
constexpr uint16_t kSensorStreamOff = 64;
constexpr uint16_t kCameraStreamOff = 80;
constexpr uint16_t kCameraFramePayloadSize = 96;
constexpr uint16_t kAudioSampleRateOperation = 112;
constexpr uint16_t kCurrentCameraStartUp = 128;

constexpr int32_t kTaskInvalidParameter = -43;
constexpr int32_t kPayloadTooLarge = -19;
constexpr int32_t kInvalidValue = -38;

void Store16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void Store32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Load16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

uint32_t Load32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

std::shared_ptr<ZqHeapDataBlock> ZeroedTaskBlock(size_t size) {
  auto block = ZqHeapDataBlock::Create(size);
  block->Zero();
  return block;
}

uint8_t* Bytes(ZqDataBlock& block) { return static_cast<uint8_t*>(block.Data()); }

void CheckCount(int32_t transferred, size_t expected, const char* message) {
  if (transferred < 0 || static_cast<size_t>(transferred) != expected) {
    throw ZqMorvaneDevice::MvException(message, transferred);
  }
}

struct CameraModeRow {
  uint16_t operation;
  MvCameraMode mode;
};

// The camera modes of the OV5640 parts (5, 13, 17) and of the OV9724 part (32).
const CameraModeRow kOv5640Modes[] = {
    {131, MvCameraMode{1, 15, ZqSize2<double>(2592, 1944), true, 1}},
    {133, MvCameraMode{2, 45, ZqSize2<double>(1280, 960), false, 1}},
};
const CameraModeRow kOv9724Modes[] = {
    {129, MvCameraMode{3, 15, ZqSize2<double>(1280, 720), true, 1}},
    {130, MvCameraMode{4, 3, ZqSize2<double>(1280, 720), false, 2}},
};

// The modes a camera part offers; empty for a part that is no camera.
std::span<const CameraModeRow> CameraModesOf(uint16_t part) {
  if (part == 5 || part == 13 || part == 17) return kOv5640Modes;
  if (part == 32) return kOv9724Modes;
  return {};
}

MvCameraMode UnknownCameraMode() { return MvCameraMode{0, -1, ZqSize2<double>(-1, -1), true, 1}; }

bool IsKnownSampleRate(uint32_t rate) { return rate == 16537 || rate == 22050 || rate == 44100; }

std::vector<MvAudioSampleRate> AllRates() {
  return {MvAudioSampleRate::Rate16537Hz, MvAudioSampleRate::Rate22050Hz, MvAudioSampleRate::Rate44100Hz};
}

void StoreSampleRate(ZqMorvaneDeviceGen1_1_0_Impl& impl, uint32_t rate) {
  std::lock_guard<std::mutex> lock(impl.taskCacheMutex);
  impl.sampleRate = rate;
  impl.sampleRateKnown = true;
}

// A message travels as the data of one control transfer, whose length field has 16 bits.
void CheckMessageSize(const ZqDataBlock& message) {
  if (message.Size() > kMaxMessageSize) {
    throw ZqMorvaneDevice::MvException("Requested payload size is too large.", kPayloadTooLarge);
  }
}

void CheckTaskStatus(const MvTaskStatus& status) {
  if (status.status != 0) throw ZqMorvaneDevice::MvException("Task status indicates an error.", status.status);
}

// A stream switch is on exactly when the first byte of its state, read under the off number, is 1.
bool ReadSwitch(ZqMorvaneDevice& device, uint16_t part, uint16_t instance, uint16_t offOperation) {
  return Bytes(*device._ReadTaskData(part, instance, offOperation, 1))[0] == 1;
}

}  // namespace

// Task primitives.

std::vector<uint16_t> ZqMorvaneDeviceGen1_1_0::_GetTaskListUsingControlEndpoint() {
  ZqUsbDevice& usb = *GetUsbDevice();
  uint8_t countBytes[2] = {0, 0};
  int32_t transferred = 0;
  usb.ControlTransfer(kRequestIn, kTaskCount, 0, 0, countBytes, sizeof countBytes, transferred, kShortTimeoutMs);
  CheckCount(transferred, sizeof countBytes, "Task count control request returned an unexpected number of bytes.");
  const uint16_t count = std::min(Load16(countBytes), kMaxTaskCount);
  std::vector<uint16_t> ids;
  if (count == 0) return ids;

  auto list = ZeroedTaskBlock(2u * count);
  usb.ControlTransfer(kRequestIn, kTaskList, 0, 0, list, transferred, kShortTimeoutMs);
  CheckCount(transferred, list->Size(), "Task list control request returned an unexpected number of bytes.");
  ids.reserve(count);
  for (uint16_t i = 0; i < count; ++i) ids.push_back(Load16(Bytes(*list) + 2 * i));
  return ids;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_GetTaskUsingControlEndpoint(uint16_t taskId) {
  auto descriptor = ZeroedTaskBlock(kTaskDescriptorSize);
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestIn, kTaskDescriptor, 0, taskId, descriptor, transferred, kShortTimeoutMs);
  CheckCount(transferred, descriptor->Size(), "Task control request returned an unexpected number of bytes.");
  return descriptor;
}

std::vector<MvTaskInfo> ZqMorvaneDeviceGen1_1_0::_GetAllAvailableTasks() {
  auto& impl = _Impl();
  {
    std::lock_guard<std::mutex> lock(impl.taskCacheMutex);
    if (!impl.availableTasks.empty()) return impl.availableTasks;
  }
  // Read without the lock; when two first calls race, the first list stored stays.
  std::vector<MvTaskInfo> tasks;
  for (uint16_t id : _GetTaskList()) {
    auto descriptor = _GetTask(id);
    if (!descriptor || descriptor->Size() < kTaskDescriptorSize) {
      throw MvException("Task control request returned an unexpected number of bytes.",
                        descriptor ? static_cast<int32_t>(descriptor->Size()) : 0);
    }
    tasks.push_back(MvTaskInfo{id, Load16(Bytes(*descriptor)), Load16(Bytes(*descriptor) + 4)});
  }
  std::lock_guard<std::mutex> lock(impl.taskCacheMutex);
  if (impl.availableTasks.empty()) impl.availableTasks = std::move(tasks);
  return impl.availableTasks;
}

uint16_t ZqMorvaneDeviceGen1_1_0::_GetTaskIdForOperation(uint16_t operation, uint16_t part) {
  {
    auto& impl = _Impl();
    std::lock_guard<std::mutex> lock(impl.taskCacheMutex);
    for (const MvTaskInfo& task : impl.availableTasks) {
      if (task.operation == operation && task.part == part) return task.taskId;
    }
  }
  return _GetTaskIdForOperationWrapper(operation, part);
}

uint16_t ZqMorvaneDeviceGen1_1_0::_GetTaskIdForOperationUsingControlEndpoint(uint16_t operation, uint16_t part) {
  uint8_t idBytes[2] = {0, 0};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestIn, kTaskIdForOperation, part, operation, idBytes, sizeof idBytes,
                                  transferred, kShortTimeoutMs);
  CheckCount(transferred, sizeof idBytes, "Task ID control request returned an unexpected number of bytes.");
  return Load16(idBytes);
}

void ZqMorvaneDeviceGen1_1_0::_TriggerTaskUsingControlEndpoint(uint16_t taskId, uint16_t instance) {
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestOut, kTaskTrigger, instance, taskId, nullptr, 0, transferred, kLongTimeoutMs);
  CheckCount(transferred, 0, "Task trigger control request returned an unexpected number of bytes.");
}

MvTaskStatus ZqMorvaneDeviceGen1_1_0::_GetTaskStatus() {
  uint8_t reply[kTaskStatusSize] = {};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestIn, kTaskStatus, 0, 0, reply, sizeof reply, transferred, kShortTimeoutMs);
  CheckCount(transferred, sizeof reply, "Task status control request returned an unexpected number of bytes.");
  return MvTaskStatus{static_cast<int32_t>(Load32(reply)), reply[4], Load16(reply + 6)};
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadTaskData(uint16_t part, uint16_t instance,
                                                                    uint16_t operation, uint32_t length) {
  if (length == 0) throw MvException("Reading zero bytes.", kTaskInvalidParameter);
  // The fetch carries its length in the 16-bit length field of a control request.
  if (length > kMaxMessageSize) throw MvException("Requested payload size is too large.", kPayloadTooLarge);

  auto message = ZeroedTaskBlock(kMessageHeaderSize + kDataDescriptorSize);
  uint8_t* bytes = Bytes(*message);
  Store16(bytes, static_cast<uint16_t>(operation | kReadFlag));
  Store16(bytes + 2, kDataDescriptorFollows);
  Store16(bytes + 4, part);
  bytes[6] = 0;  // medium: none
  Store32(bytes + 7, length);
  Store32(bytes + 11, 0);

  auto& impl = _Impl();
  std::lock_guard<std::mutex> lock(impl.taskMutex);
  ++impl.taskSequenceNumber;
  return _ReadTaskDataWrapper(message, impl.taskSequenceNumber, instance, static_cast<uint16_t>(length));
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadTaskDataUsingControlEndpoint(
    std::shared_ptr<const ZqDataBlock> message, uint16_t sequence, uint16_t instance, uint16_t length) {
  CheckMessageSize(*message);
  ZqUsbDevice& usb = *GetUsbDevice();
  const auto messageSize = static_cast<uint16_t>(message->Size());
  int32_t transferred = 0;
  usb.ControlTransfer(kRequestOut, kTaskDataReadSetUp, 0, sequence,
                      const_cast<unsigned char*>(static_cast<const unsigned char*>(message->Data())), messageSize,
                      transferred, kShortTimeoutMs);
  CheckCount(transferred, messageSize, "Setup read task control request returned an unexpected number of bytes.");
  _WaitForInternalOperationCompletionWithRetries(kCompletionAttempts);
  CheckTaskStatus(_GetTaskStatus());

  auto reply = ZeroedTaskBlock(length);
  usb.ControlTransfer(kRequestIn, kTaskDataFetch, instance, sequence, reply, transferred, kShortTimeoutMs);
  CheckCount(transferred, length, "Read task control request returned an unexpected number of bytes.");
  return reply;
}

void ZqMorvaneDeviceGen1_1_0::_WriteTaskData(uint16_t part, uint16_t instance, uint16_t operation,
                                             std::shared_ptr<const ZqDataBlock> data) {
  const size_t payloadSize = data ? static_cast<size_t>(data->Size()) : 0;
  const size_t descriptors = payloadSize > 0 ? 1 : 0;
  const size_t headerSize = kMessageHeaderSize + kDataDescriptorSize * descriptors;
  if (payloadSize > kMaxMessageSize - headerSize) {
    throw MvException("Requested payload size is too large.", kPayloadTooLarge);
  }

  auto message = ZeroedTaskBlock(headerSize + payloadSize);
  uint8_t* bytes = Bytes(*message);
  Store16(bytes, operation);
  Store16(bytes + 2, descriptors ? kDataDescriptorFollows : 0);
  Store16(bytes + 4, part);
  if (descriptors) {
    bytes[6] = kTaskInlineSection;
    Store32(bytes + 7, static_cast<uint32_t>(payloadSize));
    Store32(bytes + 11, kInlinePayloadLocation);
    std::memcpy(bytes + headerSize, data->Data(), payloadSize);
  }
  // The task status is one register of the controller: without the lock a concurrent read's
  // set-up could replace the status of a refused write, and the refusal would be lost.
  std::lock_guard<std::mutex> lock(_Impl().taskMutex);
  _WriteTaskDataWrapper(instance, message);
}

void ZqMorvaneDeviceGen1_1_0::_WriteTaskDataUsingControlEndpoint(uint16_t instance,
                                                                 std::shared_ptr<const ZqDataBlock> message) {
  CheckMessageSize(*message);
  const auto messageSize = static_cast<uint16_t>(message->Size());
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestOut, kTaskDataWrite, instance, 0,
                                  const_cast<unsigned char*>(static_cast<const unsigned char*>(message->Data())),
                                  messageSize, transferred, kLongTimeoutMs);
  CheckCount(transferred, messageSize, "Write task control request returned an unexpected number of bytes.");
  _WaitForInternalOperationCompletionWithRetries(kCompletionAttempts);
  CheckTaskStatus(_GetTaskStatus());
}

// Stream switches.

bool ZqMorvaneDeviceGen1_1_0::IsGlobalStreamingEnabled(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  return ReadSwitch(*this, part, instance, kGlobalStreamOff);
}

void ZqMorvaneDeviceGen1_1_0::_EnableGlobalStreaming(uint16_t part, uint16_t instance) {
  _WriteTaskData(part, instance, kGlobalStreamOff + 1, nullptr);
}

void ZqMorvaneDeviceGen1_1_0::_DisableGlobalStreaming(uint16_t part, uint16_t instance) {
  _WriteTaskData(part, instance, kGlobalStreamOff, nullptr);
}

bool ZqMorvaneDeviceGen1_1_0::IsAudioStreamingEnabled(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  return ReadSwitch(*this, part, instance, kAudioStreamOff);
}

void ZqMorvaneDeviceGen1_1_0::EnableAudioStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _WriteTaskData(part, instance, kAudioStreamOff + 1, nullptr);
}

void ZqMorvaneDeviceGen1_1_0::DisableAudioStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _WriteTaskData(part, instance, kAudioStreamOff, nullptr);
}

bool ZqMorvaneDeviceGen1_1_0::IsVideoStreamingEnabled(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  return ReadSwitch(*this, part, instance, kCameraStreamOff);
}

void ZqMorvaneDeviceGen1_1_0::EnableVideoStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _WriteTaskData(part, instance, kCameraStreamOff + 1, nullptr);
}

void ZqMorvaneDeviceGen1_1_0::DisableVideoStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _WriteTaskData(part, instance, kCameraStreamOff, nullptr);
}

bool ZqMorvaneDeviceGen1_1_0::IsSensorStreamingEnabled(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  return ReadSwitch(*this, part, instance, kSensorStreamOff);
}

void ZqMorvaneDeviceGen1_1_0::EnableSensorStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _WriteTaskData(part, instance, kSensorStreamOff + 1, nullptr);
}

void ZqMorvaneDeviceGen1_1_0::DisableSensorStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _WriteTaskData(part, instance, kSensorStreamOff, nullptr);
}

void ZqMorvaneDeviceGen1_1_0::StartStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _SwitchToState(MvControllerState::Streaming);
  _EnableGlobalStreaming(part, instance);
}

void ZqMorvaneDeviceGen1_1_0::StopStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _DisableGlobalStreaming(part, instance);
  _SwitchToState(MvControllerState::StreamingStopped);
}

// Camera modes and frame size.

std::vector<MvCameraMode> ZqMorvaneDeviceGen1_1_0::_ListAvailableCameraModes(uint16_t part) {
  std::vector<MvCameraMode> modes;
  const std::vector<MvTaskInfo> tasks = _GetAllAvailableTasks();
  const std::span<const CameraModeRow> table = CameraModesOf(part);
  if (tasks.empty() || table.empty()) return modes;
  for (const MvTaskInfo& task : tasks) {
    if (task.part != part) continue;
    for (const CameraModeRow& row : table) {
      if (row.operation == task.operation) modes.push_back(row.mode);
    }
  }
  return modes;
}

MvCameraMode ZqMorvaneDeviceGen1_1_0::GetCameraMode(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  auto reply = _ReadTaskData(part, instance, kCurrentCameraStartUp, 2);
  const uint16_t operation = Load16(Bytes(*reply));
  int32_t id = 0;
  for (const CameraModeRow& row : CameraModesOf(part)) {
    if (row.operation == operation) id = row.mode.id;
  }
  for (const MvCameraMode& mode : ListAvailableCameraModes(part)) {
    if (mode.id == id) return mode;
  }
  return UnknownCameraMode();
}

void ZqMorvaneDeviceGen1_1_0::SetCameraMode(uint16_t part, uint16_t instance, const MvCameraMode& mode) {
  _PublicApiGate();
  const std::span<const CameraModeRow> table = CameraModesOf(part);
  if (table.empty()) {
    throw MvException("Unrecognized part (" + std::to_string(part) + ").", kInvalidValue);
  }
  const CameraModeRow* selected = nullptr;
  for (const CameraModeRow& row : table) {
    if (row.mode.id == mode.id) selected = &row;
  }
  if (!selected) {
    throw MvException("Invalid camera mode (" + std::to_string(mode.id) + ") for part " + std::to_string(part) + ".",
                      kInvalidValue);
  }
  _TriggerTask(_GetTaskIdForOperation(selected->operation, part), instance);
}

uint16_t ZqMorvaneDeviceGen1_1_0::GetCameraFrameSize(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  return Load16(Bytes(*_ReadTaskData(part, instance, kCameraFramePayloadSize, 2)));
}

void ZqMorvaneDeviceGen1_1_0::SetCameraFrameSize(uint16_t part, uint16_t instance, uint16_t size) {
  _PublicApiGate();
  auto payload = ZeroedTaskBlock(2);
  Store16(Bytes(*payload), size);
  _WriteTaskData(part, instance, kCameraFramePayloadSize, payload);
}

// Sample rates.

MvAudioSampleRate ZqMorvaneDeviceGen1_1_0::GetAudioSampleRate(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  const uint32_t rate = Load32(Bytes(*_ReadTaskData(part, instance, kAudioSampleRateOperation, 4)));
  if (!IsKnownSampleRate(rate)) {
    throw MvException("Received unexpected audio sample rate (" + std::to_string(rate) + ").", kInvalidValue);
  }
  StoreSampleRate(_Impl(), rate);
  return static_cast<MvAudioSampleRate>(rate);
}

void ZqMorvaneDeviceGen1_1_0::SetAudioSampleRate(uint16_t part, uint16_t instance, MvAudioSampleRate rate) {
  _PublicApiGate();
  auto payload = ZeroedTaskBlock(4);
  Store32(Bytes(*payload), static_cast<uint32_t>(rate));
  _WriteTaskData(part, instance, kAudioSampleRateOperation, payload);
  StoreSampleRate(_Impl(), static_cast<uint32_t>(rate));
}

MvAudioSampleRate ZqMorvaneDeviceGen1_1_0::_GetCachedSampleRate() {
  auto& impl = _Impl();
  std::lock_guard<std::mutex> lock(impl.taskCacheMutex);
  if (!impl.sampleRateKnown) {
    throw MvException("No defined sample rate. Call GetSampleRate() or SetSampleRate() prior to this.", kInvalidValue);
  }
  return static_cast<MvAudioSampleRate>(impl.sampleRate);
}

std::vector<MvAudioSampleRate> ZqMorvaneDeviceGen1_1_0::_GetAvailableSampleRatesForBulk() { return AllRates(); }

std::vector<MvAudioSampleRate> ZqMorvaneDeviceGen1_1_0::_GetAvailableSampleRatesForIso() {
  const MvUsbSpeed speed = _GetUsbSpeed();
  const uint16_t productId = GetUsbDevice()->GetProductId();
  std::vector<MvAudioSampleRate> rates;
  if (speed == MvUsbSpeedSuper) {
    rates = AllRates();
  } else {
    switch (productId) {
      case 1:
      case 4:
      case 7:
      case 8:
      case 9:
      case 11:
      case 15:
        rates = AllRates();
        break;
      case 3:
      case 5:
      case 6:
      case 10:
      case 12:
      case 13:
      case 14:
        rates = {MvAudioSampleRate::Rate22050Hz, MvAudioSampleRate::Rate16537Hz};
        break;
      default:
        ZqPrintWarning("Unknown Morvane array (0x%02x). Unable to determine available ISO samplerates", productId);
        break;
    }
  }
  auto& impl = _Impl();
  std::lock_guard<std::mutex> lock(impl.taskCacheMutex);
  auto& cache = impl.isoSampleRates;
  if (cache.empty()) {
    for (MvAudioSampleRate rate : rates) cache.push_back(static_cast<int32_t>(rate));
  }
  return rates;
}
