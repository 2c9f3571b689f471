#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/stream/ZqMorvaneUtil.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqInputStream;
class ZqMorvaneDevice;

// Service tools for production and repair over a production device: camera images from
// captured streams, FPGA register names, judging the USB controller's boot log and the cable
// diagnostic test. Each runs on the caller's thread and returns a result by value; they throw
// only when they cannot run at all.
namespace ZqMorvaneUtil {

// The counters and messages of one image extraction; every message starts with the number of
// the frame being assembled in square brackets.
struct ImageExtractionResult {
  int64_t frameIndex = 0;
  int64_t partsRead = 0;
  int64_t framesDropped = 0;
  int64_t partsSkipped = 0;
  int64_t framesCompleted = 0;
  int64_t errorCount = 0;
  int64_t frameNumberErrors = 0;
  int64_t partNumberErrors = 0;
  std::vector<std::string> messages;
};

// Reassemble 1280x720 RAW10 image frames of `partsPerFrame` parts from the content extraction
// output with content headers of a camera stream, counting lost, repeated and out-of-order
// parts. Throws ZqException "This is not a video stream", "Magic marker mismatch" and, before
// the first read, "Parts per frame must be at least 1." and (when images are written) "Frames of
// these parts are smaller than one 1280x720 RAW10 image.".
ImageExtractionResult ExtractImagesFromRawVideoStream(std::shared_ptr<ZqInputStream> stream, int32_t partsPerFrame);
// Also writes one JPEG file per complete frame into `outputFolder` (created one level deep when
// missing; ZqException "Output folder is not a directory" for another kind of file), named
// "<time>_<counter>.jpg" with a counter shared by the whole process.
ImageExtractionResult ExtractImagesFromRawVideoStream(std::shared_ptr<ZqInputStream> stream, int32_t partsPerFrame,
                                                      std::string outputFolder);
// The worker: an empty folder writes nothing, a non-empty one is used as it is.
ImageExtractionResult _ExtractImagesFromRawVideoStream(std::shared_ptr<ZqInputStream> stream, int32_t partsPerFrame,
                                                       std::string outputFolder);

// The name of FPGA register `registerNumber` (1 to 66), else "Unknown".
std::string GetFpgaRegisterName(int64_t registerNumber);
// The boot-log statistics of a clean boot at super speed (4 events) and at high speed (9).
ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics GetExpectedUsb3DeviceUsbBootLogStatistics();
ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics GetExpectedUsb2DeviceUsbBootLogStatistics();
// Whether all thirteen counters are equal.
bool DeviceUsbBootStatisticsIsEqual(ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics a,
                                    ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics b);

// Seven fault counts of one cable test; zero when nothing was found.
struct MvCableDiagnosticResult {
  uint64_t bytesVerified = 0;
  uint64_t faultyFrames = 0;  // faulty frames beyond the first two
  uint64_t errorsAndWarnings = 0;
  uint64_t phyErrors = 0;
  uint64_t linkErrors = 0;
  uint64_t gpifErrors = 0;
  uint64_t bootLogDeviation = 0;  // boot-log entries minus the expected number, modulo 2^32
};

// Streams everything the array has through its streaming interface for `seconds`, captures
// endpoint 0x81 (0x87 with `useIso`) into `filePath` (replaced, and left in place), verifies it
// and reads the array's link error counters and boot-log statistics. Throws ZqException
// "Missing streaming interface. Older devices not supported.", "Array has iso USB interface, but
// it's not supported on this array. Sticking with bulk USB interface.", "Device node list not
// supported.", "Unable to locate FPGA part ID." and "Unexpected USB speed."; failures of the
// operations it uses pass through. Capture messages go to the standard output.
MvCableDiagnosticResult RunCableDiagnosticTest(std::shared_ptr<ZqMorvaneDevice> device,
                                               std::shared_ptr<ZqMorvaneProductionDevice> productionDevice,
                                               std::string filePath, int32_t seconds, bool useIso);

}  // namespace ZqMorvaneUtil
