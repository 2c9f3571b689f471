/*
 * Streams raw data from an array into a file for a given time, then reads the file and the
 * device's own counters back to grade the USB connection. The device needs a separate streaming
 * interface, which is claimed before the FPGA streams are switched on. The capture runs through
 * the production device; once it has stopped, the file goes to _VerifyRawStream, and the error
 * totals and the boot log statistics end up in the result. Unmet requirements end the run with a
 * ZqException.
 */
#include <zqf/array/usb/diagnostics/ZqMorvaneDiagnosticUtil.h>

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/protocol/MvExtendedDeviceStatus.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <chrono>
#include <cstdio>
#include <thread>

ZqMorvaneUtil::MvCableDiagnosticResult ZqMorvaneUtil::RunCableDiagnosticTest(
    std::shared_ptr<ZqMorvaneDevice> device, std::shared_ptr<ZqMorvaneProductionDevice> productionDevice,
    std::string filePath, int32_t seconds, bool useIso) {
  if (!device->HasDedicatedStreamingInterface()) {
    throw ZqException("Missing streaming interface. Older devices not supported.");
  }
  const std::shared_ptr<ZqUsbDevice> usb = device->GetUsbDevice();
  const std::shared_ptr<ZqUsbInterface> streaming = usb->GetInterface(1);
  usb->ClaimInterface(streaming);
  usb->ClearInterfaceHalts(streaming->number);
  if (useIso && device->HasIsoInterface()) {
    if (!device->SupportsIsoThroughput()) {
      throw ZqException(
          "Array has iso USB interface, but it's not supported on this array. Sticking with bulk USB interface.");
    }
    device->SwitchToIsoInterface();
  }
  if (!productionDevice->HasDeviceNodeList()) throw ZqException("Device node list not supported.");
  bool found = false;
  uint16_t part = 0;
  uint16_t instance = 0;
  for (const auto& node : productionDevice->GetDeviceNodeList()) {
    const bool spartan45 = node.first == 7;
    const bool other = node.first == 12 || node.first == 19 || node.first == 23 || node.first == 34 || node.first == 42;
    // Part 7 wins wherever it stands in the list; the other parts count only while nothing has
    // been chosen. With nodes 12, 19, 7 the choice becomes 12, stays 12, then turns to 7. With
    // several 7s the last one is kept.
    if (spartan45 || (other && !found)) {
      part = node.first;
      instance = node.second;
      found = true;
    }
  }
  if (!found) throw ZqException("Unable to locate FPGA part ID.");
  device->EnableAudioStreaming(part, instance);
  device->EnableVideoStreaming(part, instance);
  device->EnableSensorStreaming(part, instance);
  device->EnableGlobalStreaming(part, instance);

  productionDevice->StartRawStreaming(
      useIso ? 0x87 : 0x81, useIso, filePath,
      [](std::string text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
      },
      7);
  // This sleep sets the length of the capture; a negative duration counts as 0.
  std::this_thread::sleep_for(std::chrono::seconds(seconds > 0 ? seconds : 0));
  productionDevice->StopRawStreaming();

  // Opened only after StopRawStreaming, so that the verifier does not read a file the capture is
  // still writing.
  const std::shared_ptr<ZqIoStream> capture = ZqFileIoStream::Open(filePath, ZqStream::Read);
  const MvRawStreamVerificationResult verification = _VerifyRawStream(capture, nullptr, false);
  const MvExtendedDeviceStatus status = device->GetExtendedDeviceStatus();
  const ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics boot = productionDevice->GetDeviceUsbBootLogStatistics();

  MvCableDiagnosticResult result;
  result.bytesVerified = static_cast<uint64_t>(verification.bytesRead);
  const int64_t faulty = verification.frames - verification.validFrames;
  // Two faulty frames are tolerated: 100 frames with 98 valid give 0, with 95 valid 5 - 2 = 3. The
  // comparison also keeps a negative difference from becoming a huge unsigned count.
  result.faultyFrames = faulty >= 3 ? static_cast<uint64_t>(faulty - 2) : 0;
  result.errorsAndWarnings = static_cast<uint32_t>(status.runtimeErrorCountTotal + status.runtimeWarningCountTotal);
  result.phyErrors = status.usb3PhyErrorCountTotal;
  result.linkErrors = status.usb3LinkErrorCountTotal;
  result.gpifErrors = status.controllerGpifErrorCountTotal;
  ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics expected;
  // The reference statistics depend on the speed the device reports; any other speed has no
  // reference and throws.
  if (status.usbSpeed == MvUsbSpeedSuper) {
    expected = GetExpectedUsb3DeviceUsbBootLogStatistics();
  } else if (status.usbSpeed == MvUsbSpeedHigh) {
    expected = GetExpectedUsb2DeviceUsbBootLogStatistics();
  } else {
    throw ZqException("Unexpected USB speed.");
  }
  if (!DeviceUsbBootStatisticsIsEqual(boot, expected)) {
    result.bootLogDeviation = static_cast<uint32_t>(boot.totalEventCount - expected.totalEventCount);
  }
  return result;
}
