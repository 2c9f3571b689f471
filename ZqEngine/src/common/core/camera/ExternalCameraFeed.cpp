#include <core/camera/ExternalCameraFeed.h>

#include <core/camera/VideoCameraConnection.h>
#include <core/stream/block/BlockInputStream.h>

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

ZqVideoStreamFormat ChooseFormat(const std::vector<ZqVideoStreamFormat>& formats) {
  for (auto encoding : {ZqVideoStreamFormat::Encoding::H264, ZqVideoStreamFormat::Encoding::Jpeg}) {
    auto found = std::find_if(formats.begin(), formats.end(),
                              [&](const ZqVideoStreamFormat& format) { return format.encoding == encoding; });
    if (found != formats.end()) {
      return *found;
    }
  }
  throw std::runtime_error("Missing match between storage format and discovered camera");
}

}  // namespace

ExternalCameraFeed::ExternalCameraFeed(std::shared_ptr<ZqVideoCamera> camera) : mCamera(std::move(camera)) {
  // The stream moves with the group when the source gives the group its index.
  mConnection = std::make_shared<VideoCameraConnection>(
      StreamIdentifier{0, 0}, mCamera->CreateVideoStream(ChooseFormat(mCamera->ListSupportedVideoStreamFormats())),
      nullptr);
  mConnection->StartVideoReceiving();
}

ExternalCameraFeed::~ExternalCameraFeed() {
  try {
    mConnection->StopVideoReceiving();
  } catch (const std::exception& error) {
    ZqPrintWarning("ExternalCameraFeed: stopping the camera's video: %s", error.what());
  }
}

ZqKeyValueList ExternalCameraFeed::GetInputStreamGroupAttributes() const {
  return ZqKeyValueList({{"Type", "ExternalVideoFeed"},
                         {"CameraName", mCamera->GetDeviceName()},
                         {"CameraIdentifier", mCamera->GetDeviceIdentifier()},
                         {"CameraDescription", mCamera->GetCameraDescription().AsList()}});
}

std::vector<std::shared_ptr<BlockInputStream>> ExternalCameraFeed::GetBlockInputStreams() const {
  return {mConnection};
}

CameraDescription ExternalCameraFeed::GetCameraDescription() const { return mCamera->GetCameraDescription(); }
