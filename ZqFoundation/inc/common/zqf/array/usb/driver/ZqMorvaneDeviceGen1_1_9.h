#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>

// The driver generation for array firmware that reports API 1.9: the second configuration with an
// isochronous streaming interface, a 4096-byte runtime buffer, the larger extended status and the
// debug logs over the data endpoint and from EEPROM; no DMA buffer configuration.
//
// In configuration 2 the array streams through USB interface 1, whose alternate setting 1 is
// isochronous; the interface state is read from the USB device on every call. Keeps no state of
// its own; threads as its base.
class ZqMorvaneDeviceGen1_1_9 : public ZqMorvaneDeviceGen1_1_8 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_9(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Streaming interface. Not gated. True when the active configuration has the value 2; the USB
  // layer's failure when there is no active configuration.
  bool HasDedicatedStreamingInterface() override;
  bool HasDedicatedExtraInterface() override;
  bool HasIsoInterface() override;
  // Gated. Selects the isochronous alternate setting of interface 1. Throws MvException "Streaming
  // interface has to be claimed prior to switching to alternate." (-63) while interface 1 is not
  // claimed, ZqException "Interface not found" without it, and the USB layer's failures.
  void SwitchToIsoInterface() override;
  // Not gated. Iso while the active configuration has the streaming interface and its alternate
  // setting 1 is selected, else Bulk; ZqException "Interface not found" when configuration 2 has
  // no interface 1.
  MvStreamingInterfaceType GetCurrentStreamingInterfaceType() override;
  bool IsStreamingOverIso() override;
  // Gated. Whether the isochronous interface carries the sample rate in use; the MvException of
  // _GetCachedSampleRate while none is known.
  bool SupportsIsoThroughput() override;

  // Withdrawn: false, and both operations throw MvApiNotSupportedException with their names.
  bool HasDmaBufferConfig() override;
  MvDmaBufferConfig GetDmaBufferConfig() override;
  void SetDmaBufferConfig(MvDmaBufferConfig config) override;

  // Debug logs. _GetDebugLog reads over the data endpoint while the data interface is claimed,
  // over endpoint 0 otherwise; `full` picks the whole log (runtime id 60, request 0xEC) or the
  // recent part (62, 0xEB).
  bool _SupportsDebugLogUsingDataEndpoint() override;
  std::vector<MvDebugLogEntry> _GetDebugLog(bool full) override;
  // Reads the 4096-byte log as runtime data and decodes its entries up to the first one that
  // breaks the index sequence, has a type other than 1, 2 and 4, or names an unknown source
  // file; an empty log gives no entry. Throws the runtime-data failures.
  std::vector<MvDebugLogEntry> _GetDebugLogUsingDataEndpoint(bool full) override;
  bool SupportsEepromDebugLog() override;
  // Gated. The entries kept in the EEPROM's 512-byte debug-log area (at 1536 when byte 26 of the
  // EEPROM data map is set, else at 1024): as many as its stored count says, in order. A count
  // above the 41 entries the area holds is cut to 41 with a warning in the log. Throws the
  // failures of the data map and EEPROM reads.
  std::vector<MvDebugLogEntry> GetEepromDebugLog() override;

  // 4096 bytes.
  uint16_t _GetRuntimeMaxBufferSize() override;

  // The 1536-byte extended status record over IN 0xE6 (1000 ms) or as runtime data id 16.
  // The control form throws MvException "Extended device status control request returned an
  // unexpected number of bytes." (code: the count moved); the data form the runtime-data
  // failures.
  MvExtendedDeviceStatus _GetExtendedDeviceStatusUsingControlEndpoint() override;
  MvExtendedDeviceStatus _GetExtendedDeviceStatusUsingDataEndpoint() override;
};
