#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <functional>
#include <string>

// The primary video stream of a camera built into a generation-1 USB array: the endpoint and
// the transfers its frames arrive by, the format the camera's image sensor delivers and the
// format the stream hands out. Frame delivery is not built yet: SetupStream throws
// std::runtime_error "ZqUsbInternalVideoStreamGen1: frame delivery is not available" and
// TeardownStream does nothing. An immutable value otherwise; any thread.
class ZqUsbInternalVideoStreamGen1 : public ZqVideoStream {
 public:
  using ErrorCallback = std::function<void(std::string)>;

  ZqUsbInternalVideoStreamGen1(ZqUsbEndpoint endpoint, bool isochronous, ZqUsbIsoEndpointConfig isoConfig,
                               BlockSourceFormat::FormatType inputFormat, BlockSourceFormat::FormatType format,
                               ErrorCallback errorCallback);

  void SetupStream() override;
  void TeardownStream() override;

  // The stream's frames.
  BlockSourceFormat::FormatType GetVideoFormat() const override { return mFormat; }
  // What the camera delivers.
  BlockSourceFormat::FormatType GetInputFormat() const { return mInputFormat; }
  ZqUsbEndpoint GetEndpoint() const { return mEndpoint; }
  bool IsIsochronous() const { return mIsochronous; }
  // Used only with isochronous transfers.
  ZqUsbIsoEndpointConfig GetIsoConfig() const { return mIsoConfig; }
  const ErrorCallback& GetErrorCallback() const { return mErrorCallback; }

 private:
  const ZqUsbEndpoint mEndpoint;
  const bool mIsochronous;
  const ZqUsbIsoEndpointConfig mIsoConfig;
  const BlockSourceFormat::FormatType mInputFormat;
  const BlockSourceFormat::FormatType mFormat;
  const ErrorCallback mErrorCallback;
};
