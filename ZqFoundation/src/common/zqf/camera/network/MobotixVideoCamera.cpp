/*
 * Describes one Mobotix camera by name, host and port and makes JPEG streams for it. The state
 * sits in an implementation object filled by the constructor; name, host and port stay unchanged
 * after that and are read without the mutex, which guards the remembered stream. CreateVideoStream
 * allows one living stream at a time.
 */
#include <zqf/camera/network/MobotixVideoCamera.h>

#include <zqf/camera/network/MobotixMJpegVideoStream.h>
#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/network/dnssd/ZqNetService.h>

#include <mutex>
#include <stdexcept>
#include <utility>

struct MobotixVideoCameraImpl {
  std::string name;
  std::string host;
  int32_t port = 0;
  std::mutex mutex;
  // Weak, so the stream lives as long as its users hold it; once the last of them lets go, another
  // can be created.
  std::weak_ptr<MobotixMJpegVideoStream> stream;
};

MobotixVideoCamera::MobotixVideoCamera(std::string name, std::string host, int32_t port)
    : mImpl(std::make_shared<MobotixVideoCameraImpl>()) {
  mImpl->name = std::move(name);
  mImpl->host = std::move(host);
  mImpl->port = port;
}

// The host name is looked up once, here, so the identifier and each later stream use the address
// found at that time.
MobotixVideoCamera::MobotixVideoCamera(const ZqNetService& service)
    : MobotixVideoCamera(service.name, ResolveHostToIpv4(service.hostName, std::to_string(service.port)),
                         service.port) {}

MobotixVideoCamera::~MobotixVideoCamera() = default;

CameraDescription MobotixVideoCamera::GetCameraDescription() const {
  return CameraDescription(CameraDescription::Mobotix, CameraDescription::Network, mImpl->name);
}

std::string MobotixVideoCamera::GetDeviceIdentifier() const { return mImpl->host + ":" + std::to_string(mImpl->port); }

std::string MobotixVideoCamera::GetDeviceName() const { return mImpl->name; }

std::vector<ZqVideoStreamFormat> MobotixVideoCamera::ListSupportedVideoStreamFormats() const {
  // Zero width and height name no size; CreateVideoStream looks at the encoding alone.
  return {ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}};
}

std::shared_ptr<ZqVideoStream> MobotixVideoCamera::CreateVideoStream(const ZqVideoStreamFormat& format) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  if (!mImpl->stream.expired()) throw std::runtime_error("Stream already created");
  if (format.encoding != ZqVideoStreamFormat::Encoding::Jpeg) throw std::runtime_error("No stream created");
  auto stream = std::make_shared<MobotixMJpegVideoStream>(mImpl->host, mImpl->port);
  mImpl->stream = stream;
  return stream;
}

const std::string& MobotixVideoCamera::Host() const { return mImpl->host; }

int32_t MobotixVideoCamera::Port() const { return mImpl->port; }
