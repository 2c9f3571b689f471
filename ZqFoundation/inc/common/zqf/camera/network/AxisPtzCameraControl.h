#pragma once

#include <zqf/camera/video/PtzCameraControl.h>
#include <zqf/network/tcp/HttpGetCommandQueueRunner.h>

#include <string>

// Steers an Axis camera through "/axis-cgi/com/ptz.cgi" on port 80 of its host: each change
// drops the requests still waiting and queues one new one, so a burst of changes sends the one
// in progress and the last.
//
//   pan, tilt, zoom: pan=<pan in -180..180>&tilt=<tilt clamped to -90..90>&zoom=<zoom clamped
//                    to 4.36..129, times 100, cut to an integer>, angles in degrees with one
//                    decimal; logged "AxisPtzCameraControl-> Pan: %.2f deg Tilt: %.2f deg
//                    Zoom:%.2f" with the values as set
//   centre:          speed=100&center=<x>,<y>&imagewidth=<w>&imageheight=<h>&imagerotation=0
//
// Focus changes send nothing. A new control sends pan=0.0&tilt=0.0&zoom=436 at once.
class AxisPtzCameraControl : public PtzCameraControl, public HttpGetCommandQueueRunner {
 public:
  explicit AxisPtzCameraControl(const std::string& host);
  ~AxisPtzCameraControl() override;

  // The query that the present pan, tilt and zoom give.
  std::string PanTiltZoomQuery() const;
  // The query that the present centre and image size give.
  std::string CenterQuery() const;

 protected:
  void ValuesUpdated() override;
  void FocusPositionUpdated() override {}
  void CenterPositionUpdated() override;
  void FocusModeUpdated() override {}

 private:
  void Send(const std::string& query);

  std::string mHost;
};
