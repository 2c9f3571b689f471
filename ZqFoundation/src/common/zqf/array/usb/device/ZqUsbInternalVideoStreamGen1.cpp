#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kNoDelivery = "ZqUsbInternalVideoStreamGen1: frame delivery is not available";

}  // namespace

ZqUsbInternalVideoStreamGen1::ZqUsbInternalVideoStreamGen1(ZqUsbEndpoint endpoint, bool isochronous,
                                                           ZqUsbIsoEndpointConfig isoConfig,
                                                           BlockSourceFormat::FormatType inputFormat,
                                                           BlockSourceFormat::FormatType format,
                                                           ErrorCallback errorCallback)
    : mEndpoint(endpoint),
      mIsochronous(isochronous),
      mIsoConfig(isoConfig),
      mInputFormat(std::move(inputFormat)),
      mFormat(std::move(format)),
      mErrorCallback(std::move(errorCallback)) {}

void ZqUsbInternalVideoStreamGen1::SetupStream() { throw std::runtime_error(kNoDelivery); }

void ZqUsbInternalVideoStreamGen1::TeardownStream() {}
