#pragma once

#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <cstdint>
#include <memory>

class ZqUsbInternalVideoStreamGen1;

// A further reader of the primary stream of a generation-1 USB array's cameras: the frames of
// substream `index` of that stream. Format and time questions go to the primary; setting up and
// tearing down do nothing, as the primary's reader delivers the frames; consumers
// connect to the primary's substream. The stream keeps its primary alive. Any thread.
class ZqUsbInternalVideoSecondaryStream : public ZqVideoStream {
 public:
  ZqUsbInternalVideoSecondaryStream(std::shared_ptr<ZqUsbInternalVideoStreamGen1> primary, int32_t index);

  // True.
  bool IsSecondaryStream() const override { return true; }
  void SetupStream() override;
  void TeardownStream() override;

  // Frames are read by the primary: throws VideoStreamAPINotSupportedException
  // "ReadNextVideoFrame() should not be called on secondary streams.".
  bool ReadNextVideoFrame() override;
  bool HasPreciseTimeInformation() const override;
  // The primary's substream `index`; std::out_of_range "array::at" for an index above 2.
  ZqConnection ConnectToVideoFrameReady(FrameReadyFunction consumer) override;

  BlockSourceFormat::FormatType GetVideoFormat() const override;
  const std::shared_ptr<ZqUsbInternalVideoStreamGen1>& GetPrimaryStream() const { return mPrimary; }
  int32_t GetIndex() const { return mIndex; }

 private:
  const std::shared_ptr<ZqUsbInternalVideoStreamGen1> mPrimary;
  const int32_t mIndex;
};
