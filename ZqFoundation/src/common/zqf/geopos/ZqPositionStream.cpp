#include <zqf/geopos/ZqPositionStream.h>

#include <zqf/geopos/ZqGnssDevice.h>

#include <stdexcept>
#include <utility>

ZqPositionStream::ZqPositionStream(std::unique_ptr<ZqGnssDevice> device) : mDevice(std::move(device)) {
  if (!mDevice) throw std::invalid_argument("ZqPositionStream needs a GNSS device");
}

ZqPositionStream::~ZqPositionStream() = default;

ZqGnssDevice& ZqPositionStream::GetGnssDevice() const { return *mDevice; }
