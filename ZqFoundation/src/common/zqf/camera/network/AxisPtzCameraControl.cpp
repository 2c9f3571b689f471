/*
 * Turns pan, tilt, zoom and centre changes into HTTP requests to the camera's ptz.cgi. The update
 * callbacks build a query string, and Send wraps it in a URL and queues it.
 */
#include <zqf/camera/network/AxisPtzCameraControl.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/ZqURL.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string OneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

}  // namespace

AxisPtzCameraControl::AxisPtzCameraControl(const std::string& host) : mHost(host) { SetZoom(0); }

AxisPtzCameraControl::~AxisPtzCameraControl() = default;

// Brings the values into the ranges used in the request without changing the stored ones. Pan
// wraps, so 270 becomes -90, while tilt and zoom are clamped. Zoom is sent as a whole number of
// hundredths: 10 becomes 1000.
std::string AxisPtzCameraControl::PanTiltZoomQuery() const {
  double pan = GetPan().Deg();
  while (pan < -180) pan += 360;
  while (pan > 180) pan -= 360;
  const double tilt = std::clamp(static_cast<double>(GetTilt().Deg()), -90.0, 90.0);
  const double zoom = std::max(std::min(static_cast<double>(GetZoom()), 129.0), 4.36);
  return "pan=" + OneDecimal(pan) + "&tilt=" + OneDecimal(tilt) +
         "&zoom=" + std::to_string(static_cast<int>(zoom * 100));
}

std::string AxisPtzCameraControl::CenterQuery() const {
  const auto center = GetCenterPosition();
  const auto size = GetImageSize();
  return "speed=100&center=" + std::to_string(static_cast<int>(center.x)) + "," +
         std::to_string(static_cast<int>(center.y)) + "&imagewidth=" + std::to_string(size.width) +
         "&imageheight=" + std::to_string(size.height) + "&imagerotation=0";
}

void AxisPtzCameraControl::ValuesUpdated() {
  Send(PanTiltZoomQuery());
  // Logs the stored values, which can differ from those sent: a pan of 270 is logged as 270.
  ZqPrintMessage("AxisPtzCameraControl-> Pan: %.2f deg Tilt: %.2f deg Zoom:%.2f", GetPan().Deg(), GetTilt().Deg(),
                 GetZoom());
}

void AxisPtzCameraControl::CenterPositionUpdated() { Send(CenterQuery()); }

void AxisPtzCameraControl::Send(const std::string& query) {
  // Commands still waiting are dropped first, so that the camera heads for the newest target
  // rather than working through outdated ones.
  ClearCommandQueue();
  ZqURL url;
  url.scheme = "http";
  url.authority = mHost;
  url.path = "/axis-cgi/com/ptz.cgi";
  url.query = query;
  QueueCommand(url);
}
