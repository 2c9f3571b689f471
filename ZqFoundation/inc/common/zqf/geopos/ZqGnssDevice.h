#pragma once

// A GNSS receiver of the unit, as the platform makes it (ZqPlatform::CreateGnssDevice); owned by
// the position stream that reads it. Receivers are platform-specific; this platform has none.
class ZqGnssDevice {
 public:
  virtual ~ZqGnssDevice() = default;
};
