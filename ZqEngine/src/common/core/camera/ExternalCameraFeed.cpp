#include <core/camera/ExternalCameraFeed.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The camera's video as the feed's one stream.
class ExternalCameraVideoStream : public BlockInputStream {
 public:
  ExternalCameraVideoStream(StreamIdentifier identifier, std::string cameraName, std::string cameraAddress)
      : BlockInputStream(identifier), mCameraName(std::move(cameraName)), mCameraAddress(std::move(cameraAddress)) {}

  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    return ZqKeyValueList(
        {{"Type", VideoDataBlock::kStreamType}, {"CameraName", mCameraName}, {"CameraAddress", mCameraAddress}});
  }

 private:
  const std::string mCameraName;
  const std::string mCameraAddress;
};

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
  mVideo = mCamera->CreateVideoStream(ChooseFormat(mCamera->ListSupportedVideoStreamFormats()));
  mVideo->SetupStream();
  mStream = std::make_shared<ExternalCameraVideoStream>(StreamIdentifier{GetGroupIndex(), 0}, mCamera->GetDeviceName(),
                                                        mCamera->GetDeviceIdentifier());
}

ExternalCameraFeed::~ExternalCameraFeed() {
  try {
    mVideo->TeardownStream();
  } catch (const std::exception& error) {
    ZqPrintWarning("ExternalCameraFeed: tearing the video stream down: %s", error.what());
  }
}

ZqKeyValueList ExternalCameraFeed::GetInputStreamGroupAttributes() const {
  return ZqKeyValueList({{"Type", "ExternalVideoFeed"},
                         {"CameraName", mCamera->GetDeviceName()},
                         {"CameraIdentifier", mCamera->GetDeviceIdentifier()}});
}

std::vector<std::shared_ptr<BlockInputStream>> ExternalCameraFeed::GetBlockInputStreams() const { return {mStream}; }

CameraDescription ExternalCameraFeed::GetCameraDescription() const { return mCamera->GetCameraDescription(); }
