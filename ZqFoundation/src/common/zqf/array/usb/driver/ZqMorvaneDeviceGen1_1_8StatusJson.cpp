// The device status document of generation 1.1.8 and later: versions, supply measurements, the
// extended status, the USB boot log and, over the data endpoint, the debug log, as one JSON
// object.
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include <string>
#include <utility>
#include <vector>

namespace {

ZqValue Count(uint32_t count) { return ZqValue(static_cast<long long>(count)); }

// The length of the well-formed UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and code
// points above U+10FFFF are not well formed).
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// A text the device sent, as JSON can carry it: every byte that is not part of well-formed
// UTF-8 becomes U+FFFD.
ZqValue DeviceText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      clean += "\xEF\xBF\xBD";
      ++at;
    } else {
      clean.append(text, at, length);
      at += length;
    }
  }
  return ZqValue(std::move(clean));
}

std::string VersionText(const ZqVersion& version) { return version.ToString(ZqVersion::Full); }

ZqKeyValueList VersionMembers(const MvVersion& version) {
  ZqKeyValueList members;
  members.Add({"controller", ZqValue(VersionText(version.controller))});
  members.Add({"fpga", ZqValue(VersionText(version.fpga))});
  members.Add({"api", ZqValue(VersionText(version.api))});
  members.Add({"firmware", ZqValue(VersionText(version.firmware))});
  members.Add({"minimum firmware", ZqValue(VersionText(version.minFirmware))});
  members.Add({"register map", ZqValue(VersionText(version.registerMap))});
  members.Add({"config", ZqValue(VersionText(version.config))});
  // As text: a JSON number would lose the low bits of a 64-bit id.
  members.Add({"id number", ZqValue(std::to_string(version.idNumber))});
  members.Add({"serial number", DeviceText(version.serialNumber)});
  members.Add({"article number", DeviceText(version.articleNumber)});
  members.Add({"revision number", DeviceText(version.revisionNumber)});
  return members;
}

ZqKeyValueList MeasurementMembers(const MvDeviceMeasurements& measurements) {
  ZqKeyValueList members;
  members.Add({"temperature", ZqValue(measurements.temperature)});
  members.Add({"current", ZqValue(measurements.current)});
  members.Add({"voltage vcc", ZqValue(measurements.voltageVcc)});
  members.Add({"voltage v3", ZqValue(measurements.voltageV3)});
  members.Add({"voltage v4", ZqValue(measurements.voltageV4)});
  return members;
}

ZqKeyValueList DmaChannelMembers(const MvDmaChannelStatistics& channel) {
  ZqKeyValueList gpif;
  gpif.Add({"overflow count", Count(channel.gpifOverflowCount)});
  gpif.Add({"undererflow count", Count(channel.gpifUnderflowCount)});
  ZqKeyValueList outgoing;
  outgoing.Add({"total count", Count(channel.outgoingBufferCount)});
  outgoing.Add({"abort count", Count(channel.outgoingBufferAbortCount)});
  outgoing.Add({"error count", Count(channel.outgoingBufferErrorCount)});
  outgoing.Add({"suspend count", Count(channel.outgoingBufferSuspendCount)});
  ZqKeyValueList members;
  members.Add({"gpif", ZqValue(std::move(gpif))});
  members.Add({"outgoing buffer", ZqValue(std::move(outgoing))});
  return members;
}

ZqKeyValueList ControllerMembers(const MvExtendedDeviceStatus& status) {
  ZqKeyValueList members;
  if (!status.isControllerStatusValid) return members;

  ZqKeyValueList runtime;
  runtime.Add({"total error count", Count(status.runtimeErrorCountTotal)});
  runtime.Add({"new error count", Count(status.runtimeErrorCountSinceLast)});
  runtime.Add({"total warning count", Count(status.runtimeWarningCountTotal)});
  runtime.Add({"new warning count", Count(status.runtimeWarningCountSinceLast)});
  members.Add({"runtime", ZqValue(std::move(runtime))});

  ZqKeyValueList usb3;
  usb3.Add({"total phy error count", Count(status.usb3PhyErrorCountTotal)});
  usb3.Add({"new phy error count", Count(status.usb3PhyErrorCountSinceLast)});
  usb3.Add({"total link error count", Count(status.usb3LinkErrorCountTotal)});
  usb3.Add({"new link error count", Count(status.usb3LinkErrorCountSinceLast)});
  members.Add({"usb3", ZqValue(std::move(usb3))});

  members.Add({"total gpif error count", Count(status.controllerGpifErrorCountTotal)});
  members.Add({"new gpif error count", Count(status.controllerGpifErrorCountSinceLast)});

  ZqKeyValueList dma;
  dma.Add({"audio", ZqValue(DmaChannelMembers(status.dmaStatistics[MvDmaChannelAudio]))});
  dma.Add({"video", ZqValue(DmaChannelMembers(status.dmaStatistics[MvDmaChannelVideo]))});
  dma.Add({"sensor", ZqValue(DmaChannelMembers(status.dmaStatistics[MvDmaChannelSensor]))});
  dma.Add({"other", ZqValue(DmaChannelMembers(status.dmaStatistics[MvDmaChannelOther]))});
  members.Add({"dma statistics", ZqValue(std::move(dma))});

  members.Add({"total flash write checksum fail count", Count(status.flashWriteChecksumFailCountTotal)});
  members.Add({"new flash write checksum fail count", Count(status.flashWriteChecksumFailCountSinceLast)});

  ZqKeyValueList state;
  state.Add({"usb speed", Count(status.usbSpeed)});
  state.Add({"fpga loaded", ZqValue(status.isFpgaLoaded)});
  state.Add({"boot sequence complete", ZqValue(status.isBootSequenceComplete)});
  state.Add({"device upgrading", ZqValue(status.isDeviceUpgrading)});
  state.Add({"fpga upload endpoint active", ZqValue(status.isFpgaUploadEndpointUp)});
  state.Add({"data communication endpoints active", ZqValue(status.isDataCommEndpointsUp)});
  state.Add({"streaming endpoints active", ZqValue(status.isStreamingEndpointsUp)});
  state.Add({"iso streaming active", ZqValue(status.isIsoStreamingEndpoints)});
  members.Add({"state", ZqValue(std::move(state))});
  return members;
}

ZqKeyValueList FpgaMembers(const MvExtendedDeviceStatus& status) {
  ZqKeyValueList members;
  if (!status.isFpgaStatusValid) return members;
  members.Add({"data", ZqValue(std::shared_ptr<const ZqDataBlock>(status.fpgaStatusData))});
  members.Add({"data is encoded", ZqValue(status.isDataEncoded)});
  members.Add({"data is register dump", ZqValue(status.isDataRegisterDump)});
  return members;
}

ZqKeyValueList StatusMembers(const MvExtendedDeviceStatus& status) {
  ZqKeyValueList members;
  members.Add({"controller", ZqValue(ControllerMembers(status))});
  members.Add({"fpga", ZqValue(FpgaMembers(status))});
  members.Add({"sensor", ZqValue(ZqKeyValueList())});
  return members;
}

ZqValueList UsbLogEntries(const std::vector<MvBootLogEntry>& log) {
  ZqValueList entries;
  long long index = 0;
  for (const auto& entry : log) {
    ZqKeyValueList members;
    members.Add({"index", ZqValue(index++)});
    members.Add({"value", ZqValue(static_cast<int>(entry.code))});
    members.Add({"description", ZqValue(entry.text)});
    entries.Add(ZqValue(std::move(members)));
  }
  return entries;
}

const char* DebugTypeText(uint32_t type) {
  switch (type) {
    case 1:
      return "error";
    case 4:
      return "warning";
    default:
      return "info";
  }
}

ZqValueList DebugLogEntries(const std::vector<MvDebugLogEntry>& log) {
  ZqValueList entries;
  for (const auto& entry : log) {
    ZqKeyValueList members;
    members.Add({"index", Count(entry.index)});
    members.Add({"filename", ZqValue(entry.filename)});
    members.Add({"line", ZqValue(static_cast<int>(entry.line))});
    members.Add({"type", ZqValue(DebugTypeText(entry.type))});
    if (entry.type != 2) {
      members.Add({"internal", ZqValue(entry.internalError)});
      members.Add({"cascade", ZqValue(entry.cascadeError)});
      members.Add({"data", ZqValue(entry.errorData)});
    }
    members.Add({"value", Count(entry.value)});
    members.Add({"description", ZqValue(entry.description)});
    entries.Add(ZqValue(std::move(members)));
  }
  return entries;
}

}  // namespace

std::string ZqMorvaneDeviceGen1_1_8::GetDeviceStatusAsJson() {
  _PublicApiGate();
  // Every read goes through the internal operations, which choose their endpoint by the data
  // interface's state; a failing read ends the operation without a document.
  const MvVersion version = _GetDeviceVersion(MvVersionRequest::Cached);
  const MvDeviceMeasurements measurements = _GetDeviceMeasurements();
  const MvExtendedDeviceStatus status = _GetExtendedDeviceStatus();
  const std::vector<MvBootLogEntry> usbLog = _GetDeviceUsbBootLog();
  std::vector<MvDebugLogEntry> debugLog;
  if (_SupportsDebugLogUsingDataEndpoint() && _IsDataInterfaceClaimed()) debugLog = _GetDebugLog(true);

  ZqKeyValueList document;
  document.Add({"version", ZqValue(VersionMembers(version))});
  document.Add({"measurements", ZqValue(MeasurementMembers(measurements))});
  document.Add({"status", ZqValue(StatusMembers(status))});
  document.Add({"usb log", ZqValue(UsbLogEntries(usbLog))});
  document.Add({"debug log", ZqValue(DebugLogEntries(debugLog))});
  return ZqValue(std::move(document)).ToJson(false);
}
