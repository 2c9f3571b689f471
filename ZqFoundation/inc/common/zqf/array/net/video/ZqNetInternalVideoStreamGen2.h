#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZqDataBlock;
class ZqNetInternalVideoDatagramSource;
struct ZqNetInternalVideoStreamGen2Impl;

// The video of a generation-2 network array's internal camera: JPEG pictures rebuilt from the
// datagrams that the array multicasts to its group address and port (ZqNetInternalVideoFrameReader)
// and published, each a complete JFIF file (packet version 1) or the raw frame payload (version
// 2), with the picture's own timestamp.
//
// The camera-initialisation callback is called on every attempt to (re)initialise the camera:
// at each SetupStream and after each failure of ReadNextVideoFrame other than a receive failure.
// Attempts are counted over the stream's life; every tenth attempt is forced (force true).
//
// Threads: ReadNextVideoFrame runs on one read thread, and frame consumers run there.
// SetupStream and TeardownStream come from a controlling thread; TeardownStream may run while a
// read waits and ends it; SetupStream must not run during a read.
class ZqNetInternalVideoStreamGen2 : public ZqVideoStream {
 public:
  using CameraInitialisation = std::function<void(bool force)>;
  using FrameReadyFunction = std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>;
  // Opens the datagram source of a set-up; by default the multicast socket.
  using SourceFactory =
      std::function<std::shared_ptr<ZqNetInternalVideoDatagramSource>(const std::string& groupAddress, int64_t port)>;

  // Opens nothing.
  ZqNetInternalVideoStreamGen2(std::string groupAddress, int64_t port, CameraInitialisation initialise);
  ZqNetInternalVideoStreamGen2(std::string groupAddress, int64_t port, CameraInitialisation initialise,
                               SourceFactory sourceFactory);
  ~ZqNetInternalVideoStreamGen2() override;
  ZqNetInternalVideoStreamGen2(const ZqNetInternalVideoStreamGen2&) = delete;
  ZqNetInternalVideoStreamGen2& operator=(const ZqNetInternalVideoStreamGen2&) = delete;

  bool IsSecondaryStream() const override { return false; }
  // BlockSourceFormat::Video::JPEG.
  BlockSourceFormat::FormatType GetVideoFormat() const override;
  bool HasPreciseTimeInformation() const override { return true; }
  // The group address, ":" and the port.
  std::string GetDeviceIdentifier() const;
  // "Internal camera chip".
  std::string GetDeviceName() const;

  // Makes an initialisation attempt, builds the JPEG headers, opens a new datagram source and
  // sets running. Lets failures through (the callback's, an empty callback's, the socket's);
  // running then stays false.
  void SetupStream() override;
  // Clears running and cancels the source, which ends a waiting read; the source is closed when
  // the read lets go of it. Does not throw.
  void TeardownStream() override;
  // Reads datagrams until a picture is complete and publishes it (true), or until a receive
  // fails or the stream is torn down (false; a receive failure while running is logged
  // "ReadNextVideoFrame Got error: %s"). Any other failure (see ZqNetInternalVideoFrameReader,
  // and a consumer's exception) makes an initialisation attempt and passes on unchanged.
  bool ReadNextVideoFrame() override;

  // The consumer runs on the read thread with each published picture.
  ZqConnection ConnectToVideoFrameReady(FrameReadyFunction consumer) override;

  // Initialisation attempts so far.
  int64_t InitialisationAttempts() const;

 private:
  void AttemptInitialisation(bool afterFailure);

  std::shared_ptr<ZqNetInternalVideoStreamGen2Impl> mImpl;
};
