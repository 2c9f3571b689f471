// The device status document of generation 1.1.8 and later: versions, supply measurements, the
// extended status, the USB boot log and, over the data endpoint, the debug log, as one JSON
// object.
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>

#include <zqf/text/ZqStringUtils.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include <string>
#include <utility>
#include <vector>

namespace {

ZqValue Count(uint32_t count) { return ZqValue(static_cast<long long>(count)); }

// A text the device sent, as JSON can carry it.
ZqValue DeviceText(const std::string& text) { return ZqValue(ZqStringUtils::ReplaceIllFormedUtf8(text)); }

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
