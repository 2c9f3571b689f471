#pragma once

#include <memory>

class ZqGnssDevice;

// The position stream of an array: owns the GNSS receiver it reads. Made by the array that
// offers it (ZqMicrophoneArray::CreatePositionStream); the receiver lives as long as the stream.
class ZqPositionStream {
 public:
  // `device` must not be null: std::invalid_argument "ZqPositionStream needs a GNSS device".
  explicit ZqPositionStream(std::unique_ptr<ZqGnssDevice> device);
  ~ZqPositionStream();
  ZqPositionStream(const ZqPositionStream&) = delete;
  ZqPositionStream& operator=(const ZqPositionStream&) = delete;

  // The receiver, owned by the stream.
  ZqGnssDevice& GetGnssDevice() const;

 private:
  std::unique_ptr<ZqGnssDevice> mDevice;
};
