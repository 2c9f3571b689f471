/*
 * Represents an Axis network camera and hands out its video stream, pan-tilt-zoom control and lens
 * description. It is built either from an explicit host and port or from a discovered network
 * service. Both ways settle the HTTP port once, and the stream uses it later. At most one stream
 * and one control exist at a time; weak references track them, so a new one can be created once
 * the caller has released the old. Lens changes are stored under the mutex and then signalled.
 */
#include <zqf/camera/network/AxisVideoCamera.h>

#include <zqf/camera/network/AxisMJpegVideoStream.h>
#include <zqf/camera/network/AxisPtzCameraControl.h>
#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

struct AxisVideoCameraImpl {
  std::string name;
  std::string host;
  std::string servicePath;
  int32_t port = 0;
  int32_t httpPort = 0;
  std::mutex mutex;  // the weak references and the lens
  std::weak_ptr<AxisMJpegVideoStream> stream;
  std::weak_ptr<AxisPtzCameraControl> control;
  std::shared_ptr<const CameraLens> lens;
  ZqSignal<void(std::shared_ptr<const CameraLens>)> lensChanged;
};

namespace {

// Any port other than the RTSP one is taken to serve HTTP as well. For the RTSP port, the
// announced "http_port" is used if it lies within 1 to 65535; an announcement of 70000, for
// example, falls back to kHttpPort.
int32_t HttpPortFor(int32_t port, const ZqKeyValueList* txt) {
  if (port != AxisVideoCamera::kRtspPort) return port;
  // The pointer is null for a camera built from an explicit host and port, which has no service
  // record to consult.
  if (txt && txt->HasKey("http_port")) {
    try {
      const long long announced = txt->Get("http_port").ConvertToInt();
      if (announced > 0 && announced <= 65535) return static_cast<int32_t>(announced);
    } catch (const std::exception&) {
      // Not a port: the standard one serves.
    }
  }
  return AxisVideoCamera::kHttpPort;
}

}  // namespace

AxisVideoCamera::AxisVideoCamera(std::string name, std::string host, int32_t port,
                                 std::shared_ptr<const CameraLens> lens)
    : mImpl(std::make_shared<AxisVideoCameraImpl>()) {
  mImpl->name = std::move(name);
  mImpl->host = std::move(host);
  mImpl->port = port;
  mImpl->httpPort = HttpPortFor(port, nullptr);
  mImpl->lens = std::move(lens);
}

// No lens is set on this path, so GetCameraLens returns null until SetCameraLens is called.
AxisVideoCamera::AxisVideoCamera(const ZqNetService& service) : mImpl(std::make_shared<AxisVideoCameraImpl>()) {
  mImpl->name = service.name;
  mImpl->host = ResolveHostToIpv4(service.hostName, std::to_string(service.port));
  mImpl->port = service.port;
  const ZqKeyValueList txt = ParseTxtRecord(service);
  // A path entry of another type is ignored and leaves the service path empty.
  if (txt.HasKey("path") && txt.Get("path").GetValueType() == ZqValue::ZqValueType::String) {
    mImpl->servicePath = txt.Get("path").GetString();
  }
  mImpl->httpPort = HttpPortFor(service.port, &txt);
}

AxisVideoCamera::~AxisVideoCamera() = default;

CameraDescription AxisVideoCamera::GetCameraDescription() const {
  return CameraDescription(CameraDescription::Axis, CameraDescription::Network, mImpl->name);
}

// Uses the port given at construction, not the HTTP port derived from it.
std::string AxisVideoCamera::GetDeviceIdentifier() const { return mImpl->host + ":" + std::to_string(mImpl->port); }

std::string AxisVideoCamera::GetDeviceName() const { return mImpl->name; }

std::vector<ZqVideoStreamFormat> AxisVideoCamera::ListSupportedVideoStreamFormats() const {
  return {ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}};
}

std::shared_ptr<ZqVideoStream> AxisVideoCamera::CreateVideoStream(const ZqVideoStreamFormat& format) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  if (!mImpl->stream.expired()) throw std::runtime_error("Stream already created");
  // Checks the encoding alone; the rest of the requested format has no effect on the stream.
  if (format.encoding != ZqVideoStreamFormat::Encoding::Jpeg) throw std::runtime_error("No stream created");
  auto stream = std::make_shared<AxisMJpegVideoStream>(mImpl->host, mImpl->httpPort);
  mImpl->stream = stream;
  return stream;
}

std::shared_ptr<const CameraLens> AxisVideoCamera::GetCameraLens() const {
  // The lens pointer may be replaced by another thread, so it is copied while the mutex is held.
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->lens;
}

void AxisVideoCamera::SetCameraLens(std::shared_ptr<const CameraLens> lens) {
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->lens = lens;
  }
  // Signalled after the lock is released: a listener that calls GetCameraLens would otherwise
  // deadlock on the non-recursive mutex.
  mImpl->lensChanged(std::move(lens));
}

ZqScopedConnection AxisVideoCamera::ConnectToCameraLensChanged(LensChangedFunction function) {
  return ZqScopedConnection::Create(mImpl->lensChanged.connect(std::move(function)));
}

bool AxisVideoCamera::HasPtzCameraControl() const { return true; }

std::shared_ptr<PtzCameraControl> AxisVideoCamera::CreatePtzCameraControl() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  // Throws while an earlier control is still held somewhere; the camera's own weak reference does
  // not keep it alive.
  if (!mImpl->control.expired()) throw std::runtime_error("Ptz Camera control already created");
  auto control = std::make_shared<AxisPtzCameraControl>(mImpl->host);
  mImpl->control = control;
  return control;
}

// The host, ports and service path are written during construction alone, so these getters read
// them without the mutex. The returned references point into the shared implementation object and
// must not outlive it.
const std::string& AxisVideoCamera::Host() const { return mImpl->host; }

int32_t AxisVideoCamera::Port() const { return mImpl->port; }

int32_t AxisVideoCamera::HttpPort() const { return mImpl->httpPort; }

const std::string& AxisVideoCamera::ServicePath() const { return mImpl->servicePath; }
