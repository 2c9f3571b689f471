#include <zqf/input/array/net/video/ZqNetInternalVideoCameraGen2.h>

#include <stdexcept>
#include <utility>

struct ZqNetInternalVideoCameraGen2::Impl {
  std::string name;
  std::shared_ptr<const CameraLens> lens;
};

ZqNetInternalVideoCameraGen2::ZqNetInternalVideoCameraGen2(std::string name, std::string, int32_t,
                                                           std::shared_ptr<const CameraLens> lens,
                                                           AutoExposureFunction, CameraInitialisationFunction)
    : mImpl(std::make_unique<Impl>(Impl{std::move(name), std::move(lens)})) {}
ZqNetInternalVideoCameraGen2::~ZqNetInternalVideoCameraGen2() = default;
CameraDescription ZqNetInternalVideoCameraGen2::GetCameraDescription() const {
  throw std::logic_error("ZqNetInternalVideoCameraGen2: not yet built");
}
std::string ZqNetInternalVideoCameraGen2::GetDeviceIdentifier() const { return mImpl->name; }
std::string ZqNetInternalVideoCameraGen2::GetDeviceName() const { return mImpl->name; }
std::vector<ZqVideoStreamFormat> ZqNetInternalVideoCameraGen2::ListSupportedVideoStreamFormats() const { return {}; }
std::shared_ptr<ZqVideoStream> ZqNetInternalVideoCameraGen2::OpenVideoStream(const ZqVideoStreamFormat&) {
  throw std::logic_error("ZqNetInternalVideoCameraGen2: not yet built");
}
std::shared_ptr<const CameraLens> ZqNetInternalVideoCameraGen2::GetCameraLens() const { return mImpl->lens; }
