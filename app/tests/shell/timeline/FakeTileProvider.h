/*
 * Lets tests of a tiling layer read back which ranges it asked for and which tiles it cancelled.
 * getTrackTileFrom logs each range as requested, then hands out a tile clipped to the stream's
 * limits. Tiles log their cancellation in the provider's own list through a reference, so the
 * provider must outlive them.
 */
#pragma once

// A tile provider of fixed limits whose tiles only record what the tiling layer does with them.
#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/timeline/ZQLTrackTileProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace timeline_test {

class FakeTileProvider : public ZQLTrackTileProvider {
 public:
  class Tile : public ZQLTrackTileLayer {
   public:
    Tile(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end,
         std::vector<std::pair<int64_t, int64_t>>& cancelled)
        : ZQLTrackTileLayer(start, end), mCancelled(cancelled) {}
    void cancel() override { mCancelled.push_back({start().nanoSecondsSince1970(), end().nanoSecondsSince1970()}); }

   private:
    std::vector<std::pair<int64_t, int64_t>>& mCancelled;
  };

  FakeTileProvider(double minWidth, double maxWidth, ZQLStreamTimestamp streamStart, ZQLStreamTimestamp streamEnd)
      : mMinWidth(minWidth), mMaxWidth(maxWidth), mStart(streamStart), mEnd(streamEnd) {}

  std::unique_ptr<ZQLTrackTileLayer> getTrackTileFrom(const ZQLStreamTimestamp& start,
                                                      const ZQLStreamTimestamp& end) override {
    requested.push_back({start.nanoSecondsSince1970(), end.nanoSecondsSince1970()});
    // On a stream from 20 to 80, a request for 0 to 100 is logged in full but yields a tile from
    // 20 to 80.
    return std::make_unique<Tile>(std::max(start, mStart), std::min(end, mEnd), cancelled);
  }
  double trackTileHeight() const override { return height; }
  double trackTileMinWidth() const override { return mMinWidth; }
  double trackTileMaxWidth() const override { return mMaxWidth; }
  int64_t trackTileMinDuration() const override { return minDuration; }

  // Public and read on each call, so a test can change them midway.
  double height = 50;
  int64_t minDuration = 0;
  std::vector<std::pair<int64_t, int64_t>> requested;
  std::vector<std::pair<int64_t, int64_t>> cancelled;

 private:
  double mMinWidth;
  double mMaxWidth;
  ZQLStreamTimestamp mStart;
  ZQLStreamTimestamp mEnd;
};

}  // namespace timeline_test
