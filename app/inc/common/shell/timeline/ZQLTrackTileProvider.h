#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <cstdint>
#include <memory>

class ZQLTrackTileLayer;

// Told by a tile provider that its data changed in a way that may change the track's layout
// (a track that gains its height). Any thread.
class TileProviderUpdateListener {
 public:
  virtual ~TileProviderUpdateListener() = default;
  virtual void updateIsRequired() = 0;
};

// The source of a track's tiles. The tiling layer calls everything on the main thread.
class ZQLTrackTileProvider {
 public:
  virtual ~ZQLTrackTileProvider() = default;

  // A new tile over start..end (half open), at once; its content may come later. Providers over
  // a recording raise a start before the recording's start to it and lower an end after its end
  // to it.
  virtual std::unique_ptr<ZQLTrackTileLayer> getTrackTileFrom(const ZQLStreamTimestamp& start,
                                                              const ZQLStreamTimestamp& end) = 0;
  // Points; may change over time.
  virtual double trackTileHeight() const = 0;
  virtual double trackTileMinWidth() const = 0;
  virtual double trackTileMaxWidth() const = 0;
  // Nanoseconds.
  virtual int64_t trackTileMinDuration() const = 0;
  // The listener is not owned and must outlive the provider, or be replaced by null first.
  virtual void setTileUpdateDelegate(TileProviderUpdateListener* /*listener*/) {}
};
