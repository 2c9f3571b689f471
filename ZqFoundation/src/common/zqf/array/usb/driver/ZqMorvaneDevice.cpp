/*
 * Provides the common base of the array driver: it owns the USB device, reads and caches the
 * version record, resets the device and clears endpoint halts. Nearly everything else is a default
 * that either reports a feature as absent or throws MvApiNotSupportedException with the method's
 * name. Where a public call is wired up, it passes _PublicApiGate, goes to an underscored method
 * and from there usually to a control endpoint variant, which throws here. Data endpoint variants
 * stand beside these but no default route leads to them. The gate is empty at this level, so it
 * holds nothing back.
 */
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>

#include <zqf/array/usb/driver/MvApiNotSupportedException.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/access/ZqUsbUtils.h>
#include <zqf/value/ZqKeyValueList.h>

#include <array>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>

// The base's state: the USB device and the version cache (valid exactly when the cached record
// is valid), guarded because several threads may read the version.
struct ZqMorvaneDeviceImpl {
  // Set in the constructor and not replaced afterwards, which is why GetUsbDevice reads it without
  // the mutex.
  std::shared_ptr<ZqUsbDevice> usbDevice;
  // Held during the USB request as well as the cache access, so threads asking at the same time do
  // not send several requests.
  std::mutex versionMutex;
  // Starts out invalid, which makes the first version query go to the device.
  MvVersion cachedVersion;
};

namespace {

// Request type bits from the USB standard: bit 7 set means data flows from device to host, 0x40
// marks a vendor request, and the zero low bits address the device as a whole.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kDeviceVersionRequest = 0xAA;
constexpr uint8_t kDeviceResetRequest = 0xE0;
// The last text field starts at offset 108 and is 32 bytes long, which gives 140.
// DecodeDeviceVersion indexes up to this end, so both must change together.
constexpr uint16_t kDeviceVersionReplySize = 140;
constexpr uint32_t kControlTimeoutMs = 1000;
// Also the distance between the three text fields at offsets 44, 76 and 108.
constexpr size_t kVersionTextSize = 32;

// Low byte first: the bytes 34 12 read as 0x1234.
uint16_t ReadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Low byte first as well. The loop starts at the highest byte and shifts it up as the others
// follow, so 02 01 and six zero bytes give 0x0102.
uint64_t ReadU64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Ends at the first NUL, never past the field; erased memory (first byte 0xFF) reads as "unknown".
std::string ReadText(const uint8_t* bytes) {
  if (bytes[0] == 0xFF) return "unknown";
  // The field need not be terminated: a text that fills all 32 bytes has no NUL, memchr returns
  // null and the full width is used. A NUL in the first byte gives an empty string.
  const void* end = std::memchr(bytes, 0, kVersionTextSize);
  const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes) : kVersionTextSize;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string VersionText(const ZqVersion& version) { return version.ToString(ZqVersion::Full); }

// Reads fields at fixed offsets, so the reply must be complete; _RequestDeviceVersion checks the
// length before calling. The fixed-size array type keeps a shorter buffer from being passed in.
MvVersion DecodeDeviceVersion(const std::array<uint8_t, kDeviceVersionReplySize>& reply) {
  const uint8_t* b = reply.data();
  MvVersion version;
  // Marks the record as usable. Callers test this flag to tell a decoded record from the default
  // one that stands for failure.
  version.valid = true;
  version.controller = ZqVersion(b[4], b[5], ReadU16(b + 6), "");
  version.fpga = ZqVersion(b[8], b[9], ReadU16(b + 10), "");
  // Must follow controller and fpga, whose texts go into the suffix. The third number comes from
  // offset 12, ahead of the first two at 16 and 17, with the api version in between.
  version.firmware = ZqVersion(b[16], b[17], ReadU16(b + 12),
                               "-(" + VersionText(version.controller) + "/" + VersionText(version.fpga) + ")");
  version.api = ZqVersion(b[14], b[15], 0, "");
  version.minFirmware = ZqVersion(b[18], b[19], 0, "");
  // Both numbers are 16 bits wide here, unlike the single bytes of the other versions, so each may
  // go up to 65535.
  version.registerMap = ZqVersion(ReadU16(b + 20), ReadU16(b + 22), 0, "");
  // Two zero bytes count as no config version, and the field keeps its default. One nonzero byte
  // is enough: 0 and 3 are stored as a version.
  if (b[24] != 0 || b[25] != 0) version.config = ZqVersion(b[24], b[25], 0, "");
  version.idNumber = ReadU64(b + 36);
  version.serialNumber = ReadText(b + 44);
  version.articleNumber = ReadText(b + 76);
  version.revisionNumber = ReadText(b + 108);
  return version;
}

}  // namespace

// An invalid record yields a fixed text, so default field values are not printed as if the device
// had sent them.
std::string MvVersion::ToString() const {
  if (!valid) return "MvVersion(invalid)";
  std::ostringstream text;
  text << "MvVersion(idNumber=" << idNumber << ", serialNumber='" << serialNumber << "', articleNumber='"
       << articleNumber << "', revisionNumber='" << revisionNumber << "', controller=" << VersionText(controller)
       << ", fpga=" << VersionText(fpga) << ", api=" << VersionText(api) << ", firmware=" << VersionText(firmware)
       << ", minFirmware=" << VersionText(minFirmware) << ", registerMap=" << VersionText(registerMap)
       << ", config=" << VersionText(config) << ")";
  return text.str();
}

// Sends nothing to the device; the version is first requested when somebody asks for it.
ZqMorvaneDevice::ZqMorvaneDevice(std::shared_ptr<ZqUsbDevice> usbDevice)
    : impl_(std::make_shared<ZqMorvaneDeviceImpl>()) {
  impl_->usbDevice = std::move(usbDevice);
}

ZqMorvaneDevice::~ZqMorvaneDevice() = default;

// Decides from the device descriptor alone, before any driver object is needed. usbDevice must not
// be null.
bool ZqMorvaneDevice::IsSupportedDevice(const std::shared_ptr<ZqUsbDevice>& usbDevice) {
  return ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) == ZqUsbUtils::MorvaneArray;
}

std::vector<MvFpgaStatusEntry> ZqMorvaneDevice::GetDecodedFpgaDeviceStatusList(
    const std::shared_ptr<const ZqDataBlock>& block) {
  // The leading :: selects the free function. Without it the name would resolve to this member,
  // which would call itself without end.
  return ::GetDecodedFpgaDeviceStatusList(block);
}

// Interface 0 is the data interface; the cable diagnostic streams over interface 1, whose claim
// does not show up here.
bool ZqMorvaneDevice::_IsDataInterfaceClaimed() const { return GetUsbDevice()->GetInterface(0)->claimed; }

// Returns a shared pointer, so the USB device stays alive for the caller even if this object goes
// away first.
std::shared_ptr<ZqUsbDevice> ZqMorvaneDevice::GetUsbDevice() const { return impl_->usbDevice; }

// Clears both directions of endpoint 5: bit 7 of the address marks the IN side, hence 0x85 and
// 0x05. If the first call throws, the second is not made.
void ZqMorvaneDevice::ClearDataEndpointHalts() {
  _PublicApiGate();
  impl_->usbDevice->ClearEndpointHalt(0x85);
  impl_->usbDevice->ClearEndpointHalt(0x05);
}

// Works on the device passed in and touches neither the cache nor its mutex. A USB error and a
// reply of the wrong length both come back as an invalid record, but only the USB error is logged,
// so callers must test valid.
MvVersion ZqMorvaneDevice::_RequestDeviceVersion(ZqUsbDevice& usbDevice) {
  std::array<uint8_t, kDeviceVersionReplySize> reply{};
  int32_t transferred = 0;
  try {
    usbDevice.ControlTransfer(kVendorIn, kDeviceVersionRequest, 0, 0, reply.data(), kDeviceVersionReplySize,
                              transferred, kControlTimeoutMs);
  } catch (const ZqUsbDeviceException& e) {
    ZqPrintError("Device version control request libusb error (%d: %s).", e.GetErrorCode(), e.what());
    e.GetStackTrace().Print();
    return MvVersion();
  }
  // A shorter reply would leave zeros in the rest of the buffer, and these would decode as
  // plausible version numbers.
  if (transferred != kDeviceVersionReplySize) return MvVersion();
  return DecodeDeviceVersion(reply);
}

// Serves the cached record unless it is invalid or a reread is asked for. The lock spans the
// request, so a second thread waits and then finds the record filled in. The result is a copy made
// under the lock, which later rereads cannot change.
MvVersion ZqMorvaneDevice::_GetDeviceVersion(MvVersionRequest request) {
  std::lock_guard<std::mutex> lock(impl_->versionMutex);
  if (request == MvVersionRequest::Reread || !impl_->cachedVersion.valid) {
    MvVersion version = _RequestDeviceVersion(*impl_->usbDevice);
    // Thrown before the assignment, so a failed reread leaves an earlier valid record in the
    // cache.
    if (!version.valid) throw MvException("Failed to get device version.", -38);
    impl_->cachedVersion = std::move(version);
  }
  return impl_->cachedVersion;
}

void ZqMorvaneDevice::_InvalidateCurrentDeviceVersion() {
  std::lock_guard<std::mutex> lock(impl_->versionMutex);
  // Clearing the flag is enough: _GetDeviceVersion tests it first and replaces the whole record
  // with the next reply.
  impl_->cachedVersion.valid = false;
}

// Sends a vendor request without a data stage. Unlike _RequestDeviceVersion it does not catch
// transfer exceptions, so a USB error reaches the caller.
void ZqMorvaneDevice::Reset() {
  _PublicApiGate();
  int32_t transferred = 0;
  impl_->usbDevice->ControlTransfer(kVendorOut, kDeviceResetRequest, 0, 0, nullptr, 0, transferred, kControlTimeoutMs);
  // With no data stage the count should be 0; any other count becomes the code of the exception.
  if (transferred != 0) {
    throw MvException("Device reset control request returned an unexpected number of bytes.", transferred);
  }
}

// Gate, state and version.

void ZqMorvaneDevice::_PublicApiGate() {}

// Throws instead of ignoring the flag, so a caller cannot take the upgrade state as recorded.
void ZqMorvaneDevice::_SetUpgradeInProgress(bool) { throw MvApiNotSupportedException("_SetUpgradeInProgress"); }

// The throw is the sole way out, which is why no value is returned. The same holds for the other
// defaults with a result type.
bool ZqMorvaneDevice::_ApiAvailabilityCheck(const char*) { throw MvApiNotSupportedException("_ApiAvailabilityCheck"); }

MvUpgradeProgressHandle* ZqMorvaneDevice::_GetHandle() { throw MvApiNotSupportedException("_GetHandle"); }

MvLoadedState ZqMorvaneDevice::_GetLoadedState() { throw MvApiNotSupportedException("_GetLoadedState"); }

void ZqMorvaneDevice::_SetLoadedState(MvLoadedState) { throw MvApiNotSupportedException("_SetLoadedState"); }

// The first call may wait for a USB transfer and can throw MvException; later ones are served from
// the cache until it is invalidated.
MvVersion ZqMorvaneDevice::GetDeviceVersion() {
  _PublicApiGate();
  return _GetDeviceVersion(MvVersionRequest::Cached);
}

// Separate from the speed in the extended status, which is what the cable diagnostic goes by.
MvUsbSpeed ZqMorvaneDevice::_GetUsbSpeed() { throw MvApiNotSupportedException("_GetUsbSpeed"); }

// Status, endpoints, health.

MvDeviceStatus ZqMorvaneDevice::GetDeviceStatus() {
  _PublicApiGate();
  return _GetDeviceStatus();
}

// The place where the route to the device is chosen. As it stands the control endpoint is used, so
// the exception a caller of GetDeviceStatus sees names the control endpoint variant and not the
// public method.
MvDeviceStatus ZqMorvaneDevice::_GetDeviceStatus() { return _GetDeviceStatusUsingControlEndpoint(); }

MvDeviceStatus ZqMorvaneDevice::_GetDeviceStatusUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetDeviceStatusUsingControlEndpoint");
}

MvDeviceStatus ZqMorvaneDevice::_GetDeviceStatusUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetDeviceStatusUsingDataEndpoint");
}

// Throws at once, without passing the gate or _GetEndpoints. Making the control endpoint variant
// work therefore does not by itself make this call work.
std::vector<MvEndpointInfo> ZqMorvaneDevice::GetEndpoints() { throw MvApiNotSupportedException("GetEndpoints"); }

std::vector<MvEndpointInfo> ZqMorvaneDevice::_GetEndpoints() { return _GetEndpointsUsingControlEndpoint(); }

std::vector<MvEndpointInfo> ZqMorvaneDevice::_GetEndpointsUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetEndpointsUsingControlEndpoint");
}

std::vector<MvEndpointInfo> ZqMorvaneDevice::_GetEndpointsUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetEndpointsUsingDataEndpoint");
}

// Goes with GetExtendedDeviceStatus, which ends in an exception at this level. The answer and the
// method behind it have to change together, because callers may ask here first.
bool ZqMorvaneDevice::HasExtendedDeviceStatus() { return false; }

// The cable diagnostic reads its error totals and the USB speed from this, after streaming has
// stopped.
MvExtendedDeviceStatus ZqMorvaneDevice::GetExtendedDeviceStatus() {
  _PublicApiGate();
  return _GetExtendedDeviceStatus();
}

// False matches the throwing getter below it; a channel count of 0 is never returned as a
// substitute.
bool ZqMorvaneDevice::HasAudioChannelCount() { return false; }

uint16_t ZqMorvaneDevice::GetAudioChannelCount() { throw MvApiNotSupportedException("GetAudioChannelCount"); }

MvExtendedDeviceStatus ZqMorvaneDevice::_GetExtendedDeviceStatus() {
  return _GetExtendedDeviceStatusUsingControlEndpoint();
}

MvExtendedDeviceStatus ZqMorvaneDevice::_GetExtendedDeviceStatusUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetExtendedDeviceStatusUsingControlEndpoint");
}

MvExtendedDeviceStatus ZqMorvaneDevice::_GetExtendedDeviceStatusUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetExtendedDeviceStatusUsingDataEndpoint");
}

// False because the measurement route below ends in the control endpoint variant, which throws.
bool ZqMorvaneDevice::HasDeviceMeasurements() { return false; }

MvDeviceMeasurements ZqMorvaneDevice::GetDeviceMeasurements() {
  _PublicApiGate();
  return _GetDeviceMeasurements();
}

bool ZqMorvaneDevice::HasDeviceStatusAndHealth() { return false; }

// Throws rather than returning an empty document, so a missing status cannot pass for an empty
// one.
std::string ZqMorvaneDevice::GetDeviceStatusAsJson() { throw MvApiNotSupportedException("GetDeviceStatusAsJson"); }

// Has no result to return, so the exception is what tells an unsupported check from a passed one.
void ZqMorvaneDevice::CheckArrayHealth() { throw MvApiNotSupportedException("CheckArrayHealth"); }

MvDeviceMeasurements ZqMorvaneDevice::_GetDeviceMeasurements() { return _GetDeviceMeasurementsUsingControlEndpoint(); }

MvDeviceMeasurements ZqMorvaneDevice::_GetDeviceMeasurementsUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetDeviceMeasurementsUsingControlEndpoint");
}

MvDeviceMeasurements ZqMorvaneDevice::_GetDeviceMeasurementsUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetDeviceMeasurementsUsingDataEndpoint");
}

// Logs.

std::vector<MvBootLogEntry> ZqMorvaneDevice::GetDeviceUsbBootLog() {
  _PublicApiGate();
  return _GetDeviceUsbBootLog();
}

// Gives the log entries themselves; the cable diagnostic takes its boot log statistics from the
// production device instead.
std::vector<MvBootLogEntry> ZqMorvaneDevice::_GetDeviceUsbBootLog() {
  return _GetDeviceUsbBootLogUsingControlEndpoint();
}

std::vector<MvBootLogEntry> ZqMorvaneDevice::_GetDeviceUsbBootLogUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetDeviceUsbBootLogUsingControlEndpoint");
}

std::vector<MvBootLogEntry> ZqMorvaneDevice::_GetDeviceUsbBootLogUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetDeviceUsbBootLogUsingDataEndpoint");
}

// The full flag travels unchanged down to the endpoint variant; no step in between acts on it.
std::vector<MvDebugLogEntry> ZqMorvaneDevice::GetDebugLog(bool full) {
  _PublicApiGate();
  return _GetDebugLog(full);
}

// Callers can ask this before GetEepromDebugLog, which throws here and does not fall back on the
// ordinary debug log.
bool ZqMorvaneDevice::SupportsEepromDebugLog() { return false; }

std::vector<MvDebugLogEntry> ZqMorvaneDevice::GetEepromDebugLog() {
  throw MvApiNotSupportedException("GetEepromDebugLog");
}

bool ZqMorvaneDevice::_SupportsDebugLogUsingDataEndpoint() { return false; }

// Goes to the control endpoint without consulting _SupportsDebugLogUsingDataEndpoint. Changing
// that answer alone therefore does not move the log to the other endpoint.
std::vector<MvDebugLogEntry> ZqMorvaneDevice::_GetDebugLog(bool full) { return _GetDebugLogUsingControlEndpoint(full); }

std::vector<MvDebugLogEntry> ZqMorvaneDevice::_GetDebugLogUsingControlEndpoint(bool) {
  throw MvApiNotSupportedException("_GetDebugLogUsingControlEndpoint");
}

std::vector<MvDebugLogEntry> ZqMorvaneDevice::_GetDebugLogUsingDataEndpoint(bool) {
  throw MvApiNotSupportedException("_GetDebugLogUsingDataEndpoint");
}

// Capabilities, reset, interfaces.

MvCapabilities ZqMorvaneDevice::_GetCapabilities() { return _GetCapabilitiesUsingControlEndpoint(); }

// Reached through _GetCapabilities, which adds no gate call of its own; underscored methods leave
// the gate to the public ones.
MvCapabilities ZqMorvaneDevice::_GetCapabilitiesUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetCapabilitiesUsingControlEndpoint");
}

MvCapabilities ZqMorvaneDevice::_GetCapabilitiesUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetCapabilitiesUsingDataEndpoint");
}

// With this answer RunCableDiagnosticTest throws before it claims an interface or starts a
// capture.
bool ZqMorvaneDevice::HasDedicatedStreamingInterface() { return false; }

bool ZqMorvaneDevice::HasDedicatedExtraInterface() { return false; }

// While this is false the cable diagnostic skips its iso branch and calls neither
// SupportsIsoThroughput nor SwitchToIsoInterface.
bool ZqMorvaneDevice::HasIsoInterface() { return false; }

// The cable diagnostic calls this only after HasIsoInterface and SupportsIsoThroughput have both
// answered true.
void ZqMorvaneDevice::SwitchToIsoInterface() { throw MvApiNotSupportedException("SwitchToIsoInterface"); }

bool ZqMorvaneDevice::SupportsIsoThroughput() { return false; }

// Agrees with IsStreamingOverIso, which answers false. The two describe one state and must stay in
// step.
MvStreamingInterfaceType ZqMorvaneDevice::GetCurrentStreamingInterfaceType() { return MvStreamingInterfaceType::Bulk; }

bool ZqMorvaneDevice::IsStreamingOverIso() { return false; }

void ZqMorvaneDevice::_SwitchToState(MvControllerState) { throw MvApiNotSupportedException("_SwitchToState"); }

// Upgrade progress and stored configuration.

void ZqMorvaneDevice::SetUpgradeProgressCallback(MvUpgradeProgressCallback) {
  throw MvApiNotSupportedException("SetUpgradeProgressCallback");
}

// Throws even though no callback can have been set, so clean-up code cannot call it blindly.
void ZqMorvaneDevice::ClearUpgradeProgressCallback() {
  throw MvApiNotSupportedException("ClearUpgradeProgressCallback");
}

// Throws where HasPartConfig answers false. HasRegisterMap and HasHostContext do the same, so
// these three cannot serve as a plain query at this level.
bool ZqMorvaneDevice::HasDeviceConfig() { throw MvApiNotSupportedException("HasDeviceConfig"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::GetDeviceConfig() { throw MvApiNotSupportedException("GetDeviceConfig"); }

bool ZqMorvaneDevice::HasRegisterMap() { throw MvApiNotSupportedException("HasRegisterMap"); }

// Passes the gate and relies on _GetRegisterMap for the data. GetRegisterMapAsKeyValueList does
// not build on it and needs its own implementation.
std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::GetRegisterMap() {
  _PublicApiGate();
  return _GetRegisterMap();
}

ZqKeyValueList ZqMorvaneDevice::GetRegisterMapAsKeyValueList() {
  throw MvApiNotSupportedException("GetRegisterMapAsKeyValueList");
}

bool ZqMorvaneDevice::HasHostContext() { throw MvApiNotSupportedException("HasHostContext"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::GetHostContext() { throw MvApiNotSupportedException("GetHostContext"); }

// The block is shared and const: it may be held by several owners, and the method cannot change
// its contents through this pointer.
void ZqMorvaneDevice::SetHostContext(std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("SetHostContext");
}

bool ZqMorvaneDevice::HasPartConfig() { return false; }

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::GetPartConfig() { throw MvApiNotSupportedException("GetPartConfig"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_GetRegisterMap() { throw MvApiNotSupportedException("_GetRegisterMap"); }

// Camera toggle, streaming switches, sensors.

bool ZqMorvaneDevice::HasSupportForMultiCameraToggle() { return false; }

// HasSupportForMultiCameraToggle answers false to match this and the getter that follows.
void ZqMorvaneDevice::ToggleCameraState(uint16_t, uint16_t, MvToggleState) {
  throw MvApiNotSupportedException("ToggleCameraState");
}

MvToggleState ZqMorvaneDevice::GetCameraToggleState(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("GetCameraToggleState");
}

// Throws instead of answering false, so unknown is not mistaken for switched off. The audio, video
// and sensor queries below act alike.
bool ZqMorvaneDevice::IsGlobalStreamingEnabled(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("IsGlobalStreamingEnabled");
}

// Unlike the audio, video and sensor switches, the global pair has a gate and a separate
// underscored step. The cable diagnostic calls this last, after the three individual streams have
// been enabled for the same part and instance.
void ZqMorvaneDevice::EnableGlobalStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _EnableGlobalStreaming(part, instance);
}

void ZqMorvaneDevice::DisableGlobalStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _DisableGlobalStreaming(part, instance);
}

// Part and instance arrive here as the caller gave them; the public method does no range check.
void ZqMorvaneDevice::_EnableGlobalStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_EnableGlobalStreaming");
}

void ZqMorvaneDevice::_DisableGlobalStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_DisableGlobalStreaming");
}

bool ZqMorvaneDevice::IsAudioStreamingEnabled(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("IsAudioStreamingEnabled");
}

// The first stream the cable diagnostic enables. An exception here ends that run before video,
// sensor and global streaming are touched and before the capture starts.
void ZqMorvaneDevice::EnableAudioStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("EnableAudioStreaming");
}

void ZqMorvaneDevice::DisableAudioStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("DisableAudioStreaming");
}

bool ZqMorvaneDevice::IsVideoStreamingEnabled(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("IsVideoStreamingEnabled");
}

void ZqMorvaneDevice::EnableVideoStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("EnableVideoStreaming");
}

// There is no paired rollback among these switches: disabling one stream is a separate call from
// disabling the others.
void ZqMorvaneDevice::DisableVideoStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("DisableVideoStreaming");
}

bool ZqMorvaneDevice::IsSensorStreamingEnabled(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("IsSensorStreamingEnabled");
}

void ZqMorvaneDevice::EnableSensorStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("EnableSensorStreaming");
}

void ZqMorvaneDevice::DisableSensorStreaming(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("DisableSensorStreaming");
}

bool ZqMorvaneDevice::HasAudioStream() { return false; }

bool ZqMorvaneDevice::HasVideoStream() { return false; }

// The bool is ignored, so both values give the same answer.
bool ZqMorvaneDevice::HasSensorStream(bool) { return false; }

MvDeviceSensorRunloop ZqMorvaneDevice::GetSensorRunloop(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("GetSensorRunloop");
}

void ZqMorvaneDevice::SetSensorRunloop(uint16_t, uint16_t, MvDeviceSensorRunloop) {
  throw MvApiNotSupportedException("SetSensorRunloop");
}

// False fits StartStreaming, which throws. A loop that waits for this to become true would not end
// with the default.
bool ZqMorvaneDevice::IsReadyForStreaming() { return false; }

void ZqMorvaneDevice::StartStreaming(uint16_t, uint16_t) { throw MvApiNotSupportedException("StartStreaming"); }

void ZqMorvaneDevice::StopStreaming(uint16_t, uint16_t) { throw MvApiNotSupportedException("StopStreaming"); }

// Camera modes.

std::vector<MvCameraMode> ZqMorvaneDevice::ListAvailableCameraModes(uint16_t part) {
  _PublicApiGate();
  return _ListAvailableCameraModes(part);
}

// Reading the current mode is independent of ListAvailableCameraModes; neither calls the other.
MvCameraMode ZqMorvaneDevice::GetCameraMode(uint16_t, uint16_t) { throw MvApiNotSupportedException("GetCameraMode"); }

void ZqMorvaneDevice::SetCameraMode(uint16_t, uint16_t, const MvCameraMode&) {
  throw MvApiNotSupportedException("SetCameraMode");
}

// The size is a 16-bit value in both getter and setter, so it cannot exceed 65535.
uint16_t ZqMorvaneDevice::GetCameraFrameSize(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("GetCameraFrameSize");
}

void ZqMorvaneDevice::SetCameraFrameSize(uint16_t, uint16_t, uint16_t) {
  throw MvApiNotSupportedException("SetCameraFrameSize");
}

bool ZqMorvaneDevice::SupportsCameraPowerTest() { return false; }

void ZqMorvaneDevice::RunCameraPowerTest() { throw MvApiNotSupportedException("RunCameraPowerTest"); }

// Receives the part number from the public method, which has already passed the gate.
std::vector<MvCameraMode> ZqMorvaneDevice::_ListAvailableCameraModes(uint16_t) {
  throw MvApiNotSupportedException("_ListAvailableCameraModes");
}

// Sample rates.

std::vector<MvAudioSampleRate> ZqMorvaneDevice::GetAvailableSampleRates(MvStreamingInterfaceType type) {
  _PublicApiGate();
  // Only Iso selects the iso list. Every other value of the enum takes the bulk route, so a new
  // interface type would be treated as bulk until it gets its own branch.
  if (type == MvStreamingInterfaceType::Iso) return _GetAvailableSampleRatesForIso();
  return _GetAvailableSampleRatesForBulk();
}

MvAudioSampleRate ZqMorvaneDevice::GetAudioSampleRate(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("GetAudioSampleRate");
}

// Does not compare the rate with GetAvailableSampleRates; the default rejects any rate by
// throwing.
void ZqMorvaneDevice::SetAudioSampleRate(uint16_t, uint16_t, MvAudioSampleRate) {
  throw MvApiNotSupportedException("SetAudioSampleRate");
}

std::vector<MvAudioSampleRate> ZqMorvaneDevice::_GetAvailableSampleRatesForIso() {
  throw MvApiNotSupportedException("_GetAvailableSampleRatesForIso");
}

std::vector<MvAudioSampleRate> ZqMorvaneDevice::_GetAvailableSampleRatesForBulk() {
  throw MvApiNotSupportedException("_GetAvailableSampleRatesForBulk");
}

// No sample rate is kept in ZqMorvaneDeviceImpl, so there is nothing to return at this level.
MvAudioSampleRate ZqMorvaneDevice::_GetCachedSampleRate() { throw MvApiNotSupportedException("_GetCachedSampleRate"); }

bool ZqMorvaneDevice::SupportsAudioFrameSamplesetCount() { return false; }

void ZqMorvaneDevice::SetAudioFrameSamplesetCount(MvAudioFrameSamplesetCount) {
  throw MvApiNotSupportedException("SetAudioFrameSamplesetCount");
}

// Throws instead of reporting a default count, in line with SupportsAudioFrameSamplesetCount being
// false.
MvAudioFrameSamplesetCount ZqMorvaneDevice::GetAudioFrameSamplesetCount() {
  throw MvApiNotSupportedException("GetAudioFrameSamplesetCount");
}

// RPM inputs, time, LEDs and buttons.

bool ZqMorvaneDevice::HasRpmInputSupport() { return false; }

void ZqMorvaneDevice::EnableRpmInput(uint16_t, uint16_t, uint8_t) {
  throw MvApiNotSupportedException("EnableRpmInput");
}

void ZqMorvaneDevice::DisableRpmInput(uint16_t, uint16_t) { throw MvApiNotSupportedException("DisableRpmInput"); }

// The pointer is an output that the default never writes, so its target must not be read after the
// exception.
bool ZqMorvaneDevice::IsRpmInputEnabled(uint16_t, uint16_t, uint8_t*) {
  throw MvApiNotSupportedException("IsRpmInputEnabled");
}

int64_t ZqMorvaneDevice::GetTime(MvTime) { throw MvApiNotSupportedException("GetTime"); }

// Time is handed over as a data block while GetTime returns a 64-bit integer, so the value read
// cannot be passed straight back.
void ZqMorvaneDevice::SetTime(MvTime, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("SetTime");
}

bool ZqMorvaneDevice::HasWorkAroundLedAndButtonApi() { return false; }

// Separate from HasWorkAroundLedAndButtonApi; both are false, and the LED and button methods below
// throw.
bool ZqMorvaneDevice::HasRgbLedSupport() { return false; }

void ZqMorvaneDevice::SetRgbLedStatus(bool, uint8_t, uint8_t, uint8_t, uint8_t) {
  throw MvApiNotSupportedException("SetRgbLedStatus");
}

void ZqMorvaneDevice::SetSingleLedStatus(bool, uint8_t, uint8_t) {
  throw MvApiNotSupportedException("SetSingleLedStatus");
}

MvButtonStatus ZqMorvaneDevice::GetButtonStatus() { throw MvApiNotSupportedException("GetButtonStatus"); }

// DMA buffer configuration.

bool ZqMorvaneDevice::HasDmaBufferConfig() { return false; }

// Calls the control endpoint variant directly. There is no intermediate method here as there is
// for status or logs, so choosing another endpoint means changing this body and the setter's.
MvDmaBufferConfig ZqMorvaneDevice::GetDmaBufferConfig() {
  _PublicApiGate();
  return _GetDmaBufferConfigUsingControlEndpoint();
}

// Takes the configuration by value and moves it on; it is not compared with limits or with the
// current setting.
void ZqMorvaneDevice::SetDmaBufferConfig(MvDmaBufferConfig config) {
  _PublicApiGate();
  _SetDmaBufferConfigUsingControlEndpoint(std::move(config));
}

MvDmaBufferConfig ZqMorvaneDevice::_GetDmaBufferConfigUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetDmaBufferConfigUsingControlEndpoint");
}

MvDmaBufferConfig ZqMorvaneDevice::_GetDmaBufferConfigUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetDmaBufferConfigUsingDataEndpoint");
}

// The end of the setter's route. Both endpoint variants refuse alike, so a configuration is not
// silently dropped.
void ZqMorvaneDevice::_SetDmaBufferConfigUsingControlEndpoint(MvDmaBufferConfig) {
  throw MvApiNotSupportedException("_SetDmaBufferConfigUsingControlEndpoint");
}

void ZqMorvaneDevice::_SetDmaBufferConfigUsingDataEndpoint(MvDmaBufferConfig) {
  throw MvApiNotSupportedException("_SetDmaBufferConfigUsingDataEndpoint");
}

// Device-state reset and test operations.

bool ZqMorvaneDevice::HasDeviceStateReset() { return false; }

// Not the same as Reset, which sends a real control request at this level. Callers that need a
// reset and find HasDeviceStateReset false still have that one.
void ZqMorvaneDevice::ResetDeviceState() { throw MvApiNotSupportedException("ResetDeviceState"); }

void ZqMorvaneDevice::ResetDeviceStatePartial(uint16_t) { throw MvApiNotSupportedException("ResetDeviceStatePartial"); }

bool ZqMorvaneDevice::HasTestPointsApi() { return false; }

// HasTestPointsApi answers false for the trigger, read and write trio, each of which throws.
void ZqMorvaneDevice::TestTrigger() { throw MvApiNotSupportedException("TestTrigger"); }

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::TestRead() { throw MvApiNotSupportedException("TestRead"); }

void ZqMorvaneDevice::TestWrite(std::shared_ptr<const ZqDataBlock>) { throw MvApiNotSupportedException("TestWrite"); }

bool ZqMorvaneDevice::HasForceEndpointStallTestApi() { return false; }

void ZqMorvaneDevice::ForceEndpointStall(uint8_t) { throw MvApiNotSupportedException("ForceEndpointStall"); }

// Clears a stall through the test API and is unsupported here, whereas ClearDataEndpointHalts
// works, though only for endpoint 5.
void ZqMorvaneDevice::ClearEndpointStall(uint8_t) { throw MvApiNotSupportedException("ClearEndpointStall"); }

// Data maps, flash and EEPROM.

std::shared_ptr<const StaticDataMap> ZqMorvaneDevice::_GetStaticDataMap() {
  throw MvApiNotSupportedException("_GetStaticDataMap");
}

// The raw and the plain getter are independent; neither is derived from the other here. Both hand
// out pointers to const, so several holders can share a map without changing it through them.
std::shared_ptr<const StaticDataMap> ZqMorvaneDevice::_GetRawStaticDataMap() {
  throw MvApiNotSupportedException("_GetRawStaticDataMap");
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneDevice::_GetDynamicDataMap() {
  throw MvApiNotSupportedException("_GetDynamicDataMap");
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneDevice::_GetRawDynamicDataMap() {
  throw MvApiNotSupportedException("_GetRawDynamicDataMap");
}

// Like the static and dynamic maps, this throws instead of returning a null pointer, so callers
// are not left to test for null.
std::shared_ptr<const EepromDataMap> ZqMorvaneDevice::_GetEepromDataMap() {
  throw MvApiNotSupportedException("_GetEepromDataMap");
}

std::shared_ptr<const EepromDataMap> ZqMorvaneDevice::_GetRawEepromDataMap() {
  throw MvApiNotSupportedException("_GetRawEepromDataMap");
}

// Hands address and length on without range checks; limits have to be enforced by the endpoint
// variant.
std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromFlash(uint32_t address, uint32_t length) {
  return _ReadFromFlashUsingControlEndpoint(address, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromFlashUsingControlEndpoint(uint32_t, uint32_t) {
  throw MvApiNotSupportedException("_ReadFromFlashUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromFlashUsingDataEndpoint(uint32_t, uint32_t) {
  throw MvApiNotSupportedException("_ReadFromFlashUsingDataEndpoint");
}

int32_t ZqMorvaneDevice::_WaitForInternalOperationCompletion() {
  throw MvApiNotSupportedException("_WaitForInternalOperationCompletion");
}

// Does not loop over the single wait above it; the retry count has no effect because the default
// throws first.
int32_t ZqMorvaneDevice::_WaitForInternalOperationCompletionWithRetries(uint32_t) {
  throw MvApiNotSupportedException("_WaitForInternalOperationCompletionWithRetries");
}

// The offset has 16 bits and reaches up to 65535, while flash addresses have 32. Whether offset
// plus length stays inside the EEPROM is not tested here.
std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromEeprom(uint16_t offset, uint32_t length) {
  return _ReadFromEepromUsingControlEndpoint(offset, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromEepromUsingControlEndpoint(uint16_t, uint32_t) {
  throw MvApiNotSupportedException("_ReadFromEepromUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromEepromUsingDataEndpoint(uint16_t, uint32_t) {
  throw MvApiNotSupportedException("_ReadFromEepromUsingDataEndpoint");
}

// Moves the shared pointer on, which saves a reference count update and leaves the local one
// empty.
void ZqMorvaneDevice::_WriteToEeprom(uint16_t offset, std::shared_ptr<const ZqDataBlock> data) {
  _WriteToEepromUsingControlEndpoint(offset, std::move(data));
}

// Stands apart from _WriteToEeprom: it throws on its own and makes no first attempt through it.
void ZqMorvaneDevice::_WriteToEepromWithRetries(uint16_t, std::shared_ptr<const ZqDataBlock>, uint8_t) {
  throw MvApiNotSupportedException("_WriteToEepromWithRetries");
}

void ZqMorvaneDevice::_WriteToEepromUsingControlEndpoint(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteToEepromUsingControlEndpoint");
}

void ZqMorvaneDevice::_WriteToEepromUsingDataEndpoint(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteToEepromUsingDataEndpoint");
}

// Tasks.

std::vector<uint16_t> ZqMorvaneDevice::_GetTaskList() { return _GetTaskListUsingControlEndpoint(); }

// Yields task ids only. The contents are fetched one id at a time through _GetTask, which follows
// the same control endpoint route.
std::vector<uint16_t> ZqMorvaneDevice::_GetTaskListUsingControlEndpoint() {
  throw MvApiNotSupportedException("_GetTaskListUsingControlEndpoint");
}

std::vector<uint16_t> ZqMorvaneDevice::_GetTaskListUsingDataEndpoint() {
  throw MvApiNotSupportedException("_GetTaskListUsingDataEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_GetTask(uint16_t taskId) { return _GetTaskUsingControlEndpoint(taskId); }

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_GetTaskUsingControlEndpoint(uint16_t) {
  throw MvApiNotSupportedException("_GetTaskUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_GetTaskUsingDataEndpoint(uint16_t) {
  throw MvApiNotSupportedException("_GetTaskUsingDataEndpoint");
}

// Does not combine _GetTaskList with _GetTask, so implementing those two does not fill this list.
std::vector<MvTaskInfo> ZqMorvaneDevice::_GetAllAvailableTasks() {
  throw MvApiNotSupportedException("_GetAllAvailableTasks");
}

// Throws by itself and does not lead to _ReadTaskDataWrapper. The length here has 32 bits but only
// 16 in the wrapper, so a read of 70,000 bytes, for example, could not go through the wrapper in
// one call.
std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadTaskData(uint16_t, uint16_t, uint16_t, uint32_t) {
  throw MvApiNotSupportedException("_ReadTaskData");
}

// Takes a prepared message block and picks the endpoint. Sequence and instance are passed along
// unchanged, and the message pointer is given up with the call.
std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadTaskDataWrapper(std::shared_ptr<const ZqDataBlock> message,
                                                                   uint16_t sequence, uint16_t instance,
                                                                   uint16_t length) {
  return _ReadTaskDataUsingControlEndpoint(std::move(message), sequence, instance, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadTaskDataUsingControlEndpoint(std::shared_ptr<const ZqDataBlock>,
                                                                                uint16_t, uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_ReadTaskDataUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadTaskDataUsingDataEndpoint(std::shared_ptr<const ZqDataBlock>,
                                                                             uint16_t, uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_ReadTaskDataUsingDataEndpoint");
}

void ZqMorvaneDevice::_WriteTaskData(uint16_t, uint16_t, uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteTaskData");
}

// The instance comes first here, whereas the read wrapper starts with the message. No sequence
// number is passed on this side.
void ZqMorvaneDevice::_WriteTaskDataWrapper(uint16_t instance, std::shared_ptr<const ZqDataBlock> message) {
  _WriteTaskDataUsingControlEndpoint(instance, std::move(message));
}

void ZqMorvaneDevice::_WriteTaskDataUsingControlEndpoint(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteTaskDataUsingControlEndpoint");
}

void ZqMorvaneDevice::_WriteTaskDataUsingDataEndpoint(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteTaskDataUsingDataEndpoint");
}

// Operation codes such as those in the task operation tables are not task ids; this lookup is
// meant to connect the two and is unsupported at this level.
uint16_t ZqMorvaneDevice::_GetTaskIdForOperation(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_GetTaskIdForOperation");
}

// Forwards to the control endpoint variant, while the method without the suffix throws without
// coming here.
uint16_t ZqMorvaneDevice::_GetTaskIdForOperationWrapper(uint16_t operation, uint16_t part) {
  return _GetTaskIdForOperationUsingControlEndpoint(operation, part);
}

uint16_t ZqMorvaneDevice::_GetTaskIdForOperationUsingControlEndpoint(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_GetTaskIdForOperationUsingControlEndpoint");
}

uint16_t ZqMorvaneDevice::_GetTaskIdForOperationUsingDataEndpoint(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_GetTaskIdForOperationUsingDataEndpoint");
}

// Returns nothing about the task's outcome. _GetTaskStatus, the separate query, throws at this
// level.
void ZqMorvaneDevice::_TriggerTask(uint16_t taskId, uint16_t instance) {
  _TriggerTaskUsingControlEndpoint(taskId, instance);
}

void ZqMorvaneDevice::_TriggerTaskUsingControlEndpoint(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_TriggerTaskUsingControlEndpoint");
}

void ZqMorvaneDevice::_TriggerTaskUsingDataEndpoint(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_TriggerTaskUsingDataEndpoint");
}

MvTaskStatus ZqMorvaneDevice::_GetTaskStatus() { throw MvApiNotSupportedException("_GetTaskStatus"); }

// Runtime data.

uint16_t ZqMorvaneDevice::_GetRuntimeMaxBufferSize() { return 2048; }

// The three overloads throw with the same name, so the message does not tell which one was called.
// _GetRuntimeMaxBufferSize does return a usable 2048, but no default here splits data by it.
void ZqMorvaneDevice::_WriteRuntimeData(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteRuntimeData");
}

void ZqMorvaneDevice::_WriteRuntimeData(uint16_t, uint32_t, std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteRuntimeData");
}

// Takes a raw pointer with a separate length and so shares no ownership; the memory must stay
// valid for the duration of the call.
void ZqMorvaneDevice::_WriteRuntimeData(uint16_t, uint32_t, const uint8_t*, uint32_t) {
  throw MvApiNotSupportedException("_WriteRuntimeData");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadRuntimeData(uint16_t, uint16_t) {
  throw MvApiNotSupportedException("_ReadRuntimeData");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadRuntimeData(uint16_t, uint32_t, uint16_t) {
  throw MvApiNotSupportedException("_ReadRuntimeData");
}

// Fills a caller's buffer where the other two overloads return a block. The default leaves the
// buffer untouched.
int32_t ZqMorvaneDevice::_ReadRuntimeData(uint16_t, uint32_t, uint8_t*, uint16_t) {
  throw MvApiNotSupportedException("_ReadRuntimeData");
}

// I2C devices behind the FPGA.

bool ZqMorvaneDevice::SupportsFpgaI2cDeviceReadWrite() { return false; }

// Both public read overloads throw here and do not use _ReadFromFpgaI2cDevice, although the write
// overloads are wired through to their endpoint variant.
std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::ReadFromFpgaI2cDevice(uint16_t, uint16_t, uint16_t, MvDeviceAddressSize,
                                                                    uint16_t) {
  throw MvApiNotSupportedException("ReadFromFpgaI2cDevice");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::ReadFromFpgaI2cDevice(uint16_t, uint16_t, uint16_t, MvDeviceAddressSize,
                                                                    MvDeviceBytesPerAddress, uint16_t) {
  throw MvApiNotSupportedException("ReadFromFpgaI2cDevice");
}

// Fills in one byte per address and forwards to the fuller overload. The gate is left to that one,
// so it is passed once per write.
void ZqMorvaneDevice::WriteToFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address,
                                           MvDeviceAddressSize addressSize, std::shared_ptr<const ZqDataBlock> data) {
  WriteToFpgaI2cDevice(part, instance, address, addressSize, MvDeviceBytesPerAddress::One, std::move(data));
}

// Checks neither the data pointer nor the address against addressSize; the endpoint variant
// receives both as given.
void ZqMorvaneDevice::WriteToFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address,
                                           MvDeviceAddressSize addressSize, MvDeviceBytesPerAddress bytesPerAddress,
                                           std::shared_ptr<const ZqDataBlock> data) {
  _PublicApiGate();
  _WriteToFpgaI2cDeviceUsingControlEndpoint(part, instance, address, addressSize, bytesPerAddress, std::move(data));
}

// Needs a transaction number that the public read overloads do not take, so whoever connects them
// has to supply one. The write route has no such parameter.
std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromFpgaI2cDevice(uint16_t transaction, uint16_t part,
                                                                     uint16_t instance, uint16_t address,
                                                                     MvDeviceAddressSize addressSize,
                                                                     MvDeviceBytesPerAddress bytesPerAddress,
                                                                     uint16_t length) {
  return _ReadFromFpgaI2cDeviceUsingControlEndpoint(transaction, part, instance, address, addressSize, bytesPerAddress,
                                                    length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromFpgaI2cDeviceUsingControlEndpoint(uint16_t, uint16_t, uint16_t,
                                                                                         uint16_t, MvDeviceAddressSize,
                                                                                         MvDeviceBytesPerAddress,
                                                                                         uint16_t) {
  throw MvApiNotSupportedException("_ReadFromFpgaI2cDeviceUsingControlEndpoint");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDevice::_ReadFromFpgaI2cDeviceUsingDataEndpoint(uint16_t, uint16_t, uint16_t,
                                                                                      uint16_t, MvDeviceAddressSize,
                                                                                      MvDeviceBytesPerAddress,
                                                                                      uint16_t) {
  throw MvApiNotSupportedException("_ReadFromFpgaI2cDeviceUsingDataEndpoint");
}

// The end of the route for both public write overloads. Because it throws, a write to an array
// without this feature is reported and not lost.
void ZqMorvaneDevice::_WriteToFpgaI2cDeviceUsingControlEndpoint(uint16_t, uint16_t, uint16_t, MvDeviceAddressSize,
                                                                MvDeviceBytesPerAddress,
                                                                std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteToFpgaI2cDeviceUsingControlEndpoint");
}

// Takes the same arguments as the control endpoint variant, so switching the route means changing
// only the call in WriteToFpgaI2cDevice.
void ZqMorvaneDevice::_WriteToFpgaI2cDeviceUsingDataEndpoint(uint16_t, uint16_t, uint16_t, MvDeviceAddressSize,
                                                             MvDeviceBytesPerAddress,
                                                             std::shared_ptr<const ZqDataBlock>) {
  throw MvApiNotSupportedException("_WriteToFpgaI2cDeviceUsingDataEndpoint");
}
