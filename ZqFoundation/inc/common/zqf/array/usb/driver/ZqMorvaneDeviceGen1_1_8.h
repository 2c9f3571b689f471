#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_6.h>

#include <string>

// The driver generation for array firmware that reports API 1.8: the device-state reset,
// measurements, the device status as JSON, and the bulk runtime-data road for status, task, EEPROM,
// capability, endpoint and DMA exchanges.
//
// Operations with a control-endpoint and a data-endpoint form choose on every call: the
// runtime-data exchange on 0x05/0x85 while this process has claimed the data interface
// (interface 0), vendor requests on endpoint 0 otherwise. Choosing throws the USB layer's
// failures of GetInterface. The device resets its runtime state itself, so the runtime-data
// reads of this generation start without draining the IN endpoint. The data-endpoint forms fail
// as the runtime-data exchange does ("Requesting too much data.", "Reading zero bytes.", "Read
// runtime data bulk transfer returned an unexpected number of bytes.", "Write runtime data bulk
// transfer returned an unexpected number of bytes.", ...); USB failures pass unchanged.
class ZqMorvaneDeviceGen1_1_8 : public ZqMorvaneDeviceGen1_1_6 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_8(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Device-state reset: OUT 0xDF with the mask of the parts to reset as wIndex (0xFF: all), no
  // data, 1000 ms; gated. A count other than 0 throws MvException "Device state reset control
  // request returned an unexpected number of bytes." with the count.
  bool HasDeviceStateReset() override;
  void ResetDeviceState() override;
  void ResetDeviceStatePartial(uint16_t parts) override;

  // Measurements: IN 0xAF or runtime id 58, 1024 bytes either way. Over endpoint 0 another count
  // throws MvException "Device measurements control request returned an unexpected number of
  // bytes." with the count.
  bool HasDeviceMeasurements() override;
  MvDeviceMeasurements _GetDeviceMeasurements() override;
  MvDeviceMeasurements _GetDeviceMeasurementsUsingControlEndpoint() override;
  MvDeviceMeasurements _GetDeviceMeasurementsUsingDataEndpoint() override;

  // Gated; true when the device is fully loaded, otherwise logs a warning and answers false.
  bool HasDeviceStatusAndHealth() override;
  // Gated; checks nothing more.
  void CheckArrayHealth() override;
  // Gated; the device's versions, measurements, extended status, USB boot log and, when the
  // generation reads its debug log over the data endpoint and the data interface is claimed, the
  // debug log, as one compact JSON object ("version", "measurements", "status", "usb log",
  // "debug log"). The reads follow the data-interface rule; any failing read throws its error and
  // no document is made.
  std::string GetDeviceStatusAsJson() override;

  // Status (runtime id 48, 36 bytes; the words at 11 and 20 are 16 bits wide there) and the
  // streaming endpoints (runtime id 44, 64 bytes).
  MvDeviceStatus _GetDeviceStatus() override;
  MvDeviceStatus _GetDeviceStatusUsingDataEndpoint() override;
  std::vector<MvEndpointInfo> _GetEndpoints() override;
  std::vector<MvEndpointInfo> _GetEndpointsUsingDataEndpoint() override;

  // Capabilities: bytes 4 to 6 of the 256-byte record (runtime id 42 over the data endpoint).
  MvCapabilities _GetCapabilities() override;
  MvCapabilities _GetCapabilitiesUsingDataEndpoint() override;

  // DMA buffer configuration, not gated: runtime id 46, 17 bytes, over the data endpoint. A
  // configuration without four buffers per speed throws MvException "DMA buffer configuration
  // needs four buffers per USB speed" (code -43) before anything is sent.
  MvDmaBufferConfig GetDmaBufferConfig() override;
  void SetDmaBufferConfig(MvDmaBufferConfig config) override;
  MvDmaBufferConfig _GetDmaBufferConfigUsingDataEndpoint() override;
  void _SetDmaBufferConfigUsingDataEndpoint(MvDmaBufferConfig config) override;

  // EEPROM over runtime id 36 with the address as offset: reads in chunks of the runtime buffer,
  // writes in chunks of the runtime buffer less its 16-byte header, each written once. Throws
  // MvException "EEPROM read out of bounds." / "EEPROM write out of bounds." past 64 KiB and
  // "Reading zero bytes." for an empty read (code -43 each), std::invalid_argument for a null
  // block; an empty block writes nothing.
  std::shared_ptr<ZqDataBlock> _ReadFromEeprom(uint16_t offset, uint32_t length) override;
  std::shared_ptr<ZqDataBlock> _ReadFromEepromUsingDataEndpoint(uint16_t offset, uint32_t length) override;
  void _WriteToEeprom(uint16_t offset, std::shared_ptr<const ZqDataBlock> data) override;
  void _WriteToEepromUsingDataEndpoint(uint16_t offset, std::shared_ptr<const ZqDataBlock> data) override;

  // Tasks over the data endpoint: the task count (id 52) and ids (id 54, at most half the runtime
  // buffer of them; a count of 0 fails in that read with "Reading zero bytes."), one task record
  // (id 50 at the task id), task data (read: the request block as id 30 at the sequence number,
  // then the reply as id 32 at sequence << 16 | instance; write: id 32 at the instance), the
  // trigger (id 34 at task id << 16 | instance) and the task id of an operation (id 56 at
  // operation << 16 | part). Nothing waits for completion or reads the task status here.
  std::vector<uint16_t> _GetTaskList() override;
  std::vector<uint16_t> _GetTaskListUsingDataEndpoint() override;
  std::shared_ptr<ZqDataBlock> _GetTask(uint16_t taskId) override;
  std::shared_ptr<ZqDataBlock> _GetTaskUsingDataEndpoint(uint16_t taskId) override;
  std::shared_ptr<ZqDataBlock> _ReadTaskDataWrapper(std::shared_ptr<const ZqDataBlock> message, uint16_t sequence,
                                                    uint16_t instance, uint16_t length) override;
  std::shared_ptr<ZqDataBlock> _ReadTaskDataUsingDataEndpoint(std::shared_ptr<const ZqDataBlock> message,
                                                              uint16_t sequence, uint16_t instance,
                                                              uint16_t length) override;
  void _WriteTaskDataWrapper(uint16_t instance, std::shared_ptr<const ZqDataBlock> message) override;
  void _WriteTaskDataUsingDataEndpoint(uint16_t instance, std::shared_ptr<const ZqDataBlock> message) override;
  uint16_t _GetTaskIdForOperationWrapper(uint16_t operation, uint16_t part) override;
  uint16_t _GetTaskIdForOperationUsingDataEndpoint(uint16_t operation, uint16_t part) override;
  void _TriggerTask(uint16_t taskId, uint16_t instance) override;
  void _TriggerTaskUsingDataEndpoint(uint16_t taskId, uint16_t instance) override;
};
