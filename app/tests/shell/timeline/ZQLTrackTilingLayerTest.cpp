// The tiling of a track: tile size from the window and the provider's limits, kept or
// recomputed on zoom, the cache around the window and which tiles are shown where.
#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/timeline/ZQLTrackTilingLayer.h>

#include "FakeTileProvider.h"
#include "TimelineTestApplication.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zqltrack_tiling_layer_test {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
// A stream from some instant of 2023 on, 100 s long.
constexpr int64_t kBase = 1'700'000'000 * kSecond;

class ZQLTrackTilingLayerTest : public timeline_test::UsesApplication, public ::testing::Test {
 protected:
  ZQLStreamTimestamp At(double seconds) const {
    return ZQLStreamTimestamp(kBase).timestampByAddingTimeInterval(seconds);
  }
  void Show(double from, double to) {
    layer.setStartSelection(At(from), At(to));
    layer.layoutSublayers();
  }
  std::vector<ZQLTrackTileLayer*> Shown() const {
    std::vector<ZQLTrackTileLayer*> shown;
    for (ZQLTrackTileLayer* tile : layer.tileLayers()) {
      if (!tile->isHidden()) shown.push_back(tile);
    }
    return shown;
  }

  std::shared_ptr<timeline_test::FakeTileProvider> provider =
      std::make_shared<timeline_test::FakeTileProvider>(300, 800, At(0), At(100));
  ZQLTrackTilingLayer layer{provider};
};

TEST_F(ZQLTrackTilingLayerTest, MakesNoTileBeforeBoundsWindowAndWidth) {
  layer.resize(1000, 50);
  layer.setStartSelection(At(0), At(10));
  layer.layoutSublayers();
  EXPECT_TRUE(layer.tileLayers().empty()) << "no stream bounds yet";
  layer.resize(0, 50);
  layer.setStreamsStart(At(0), At(100));
  layer.layoutSublayers();
  EXPECT_TRUE(layer.tileLayers().empty()) << "no width";
  EXPECT_TRUE(provider->requested.empty());
}

TEST_F(ZQLTrackTilingLayerTest, TileSizeFollowsTheZoomWithinTheProvidersWidths) {
  layer.resize(1000, 50);
  layer.setStreamsStart(At(0), At(100));
  struct Case {
    double windowSeconds;
    double tileWidth;
    int64_t tileDuration;
    bool tilesKept;
  };
  // 10 s on 1000 points: the middle of 300..800 points; 7 s stretches them to 785.7; 6.5 s
  // (846 points) and 20 s (275 points) leave the range and start again at 550 points.
  for (const Case& c : std::vector<Case>{{10, 550, 5'500'000'000, false},
                                         {7, 5.5e9 / 7e6, 5'500'000'000, true},
                                         {6.5, 550, 3'575'000'000, false},
                                         {10, 3.575e9 / 1e7, 3'575'000'000, true},
                                         {20, 550, 11'000'000'000, false}}) {
    SCOPED_TRACE(c.windowSeconds);
    const std::vector<ZQLTrackTileLayer*> before = layer.tileLayers();
    Show(0, c.windowSeconds);
    EXPECT_NEAR(layer.tileWidth(), c.tileWidth, 1e-9);
    EXPECT_EQ(layer.tileDuration(), c.tileDuration);
    if (c.tilesKept) {
      ASSERT_FALSE(before.empty());
      EXPECT_EQ(layer.tileLayers().front(), before.front()) << "the same tiles, drawn wider";
    }
    ASSERT_FALSE(layer.tileLayers().empty());
    EXPECT_EQ(layer.tileLayers().front()->start(), At(0)) << "the grid starts at the window start";
    EXPECT_NEAR(layer.tileLayers().front()->frameWidth(), c.tileWidth, 1e-9);
    // Gap-free and ascending.
    for (std::size_t i = 1; i < layer.tileLayers().size(); ++i) {
      EXPECT_EQ(layer.tileLayers()[i]->start(), layer.tileLayers()[i - 1]->end());
    }
  }
}

TEST_F(ZQLTrackTilingLayerTest, ReadsAheadOneWindowAndPlacesTheTilesInView) {
  layer.resize(1000, 50);
  layer.setStreamsStart(At(0), At(100));
  Show(0, 10);
  // Tiles of 5.5 s up to one window past its end (20 s): 0, 5.5, 11, 16.5 (to 22).
  ASSERT_EQ(provider->requested.size(), 4u);
  EXPECT_EQ(provider->requested[3].first, At(16.5).nanoSecondsSince1970());
  const std::vector<ZQLTrackTileLayer*> shown = Shown();
  ASSERT_EQ(shown.size(), 2u) << "tiles starting after the window end are hidden";
  EXPECT_DOUBLE_EQ(shown[0]->frameX(), 0);
  EXPECT_DOUBLE_EQ(shown[1]->frameX(), 550);
  EXPECT_EQ(shown[0]->height(), 50);
}

TEST_F(ZQLTrackTilingLayerTest, TheLastTileBeyondTheReadAheadIsRequestedAgainOnEveryPass) {
  layer.resize(1000, 50);
  layer.setStreamsStart(At(0), At(100));
  Show(0, 10);
  layer.layoutSublayers();
  ASSERT_EQ(provider->cancelled.size(), 1u);
  EXPECT_EQ(provider->cancelled[0].first, At(16.5).nanoSecondsSince1970());
  EXPECT_EQ(provider->requested.size(), 5u);
}

TEST_F(ZQLTrackTilingLayerTest, TilesOnTheWindowEdgesAreHiddenOrShownByTheirHalfOpenStretch) {
  layer.resize(1000, 50);
  layer.setStreamsStart(At(0), At(100));
  Show(0, 10);
  // Window 5.5 .. 16.5: the tile 0..5.5 ends on its start, the tile 16.5..22 starts on its end.
  Show(5.5, 16.5);
  std::vector<int64_t> shownStarts;
  for (ZQLTrackTileLayer* tile : Shown()) shownStarts.push_back(tile->start().nanoSecondsSince1970());
  EXPECT_EQ(shownStarts, (std::vector<int64_t>{At(5.5).nanoSecondsSince1970(), At(11).nanoSecondsSince1970(),
                                               At(16.5).nanoSecondsSince1970()}));
}

TEST_F(ZQLTrackTilingLayerTest, ScrollingForwardMakesNoTileBehindAndTrimsOnlyTenWindowsBack) {
  layer.resize(1000, 50);
  layer.setStreamsStart(At(0), At(300));
  for (double start = 0; start <= 120; start += 10) {
    Show(start, start + 10);
    for (const auto& [from, to] : provider->requested) {
      (void)to;
      EXPECT_GE(from, At(0).nanoSecondsSince1970());
    }
  }
  // Window at 120 s: tiles are kept back to 20 s; the first left starts at 22.
  EXPECT_GE(layer.tileLayers().front()->start(), At(20));
  EXPECT_LT(layer.tileLayers().front()->start(), At(25.5));
  for (const auto& [from, to] : provider->cancelled) {
    (void)from;
    EXPECT_TRUE(to <= At(25.5).nanoSecondsSince1970() || to > At(140).nanoSecondsSince1970());
  }
}

TEST_F(ZQLTrackTilingLayerTest, KeepAliveFillsAFifthOfAWindowBackToTheStreamStart) {
  layer.resize(1000, 50);
  layer.setStreamsStart(At(0), At(100));
  Show(50, 60);
  // A fifth of a window before the start (48 s) lies before the first tile: one more behind.
  EXPECT_EQ(layer.tileLayers().front()->start(), At(44.5));
  provider->requested.clear();
  Show(46, 56);
  ASSERT_FALSE(provider->requested.empty());
  EXPECT_EQ(provider->requested.back(),
            (std::pair<int64_t, int64_t>{At(39).nanoSecondsSince1970(), At(44.5).nanoSecondsSince1970()}));
  EXPECT_EQ(layer.tileLayers().front()->start(), At(39));
  // At the stream start the provider cuts the first tile there and the fill stops.
  Show(1, 11);
  EXPECT_EQ(layer.tileLayers().front()->start(), At(0));
}

}  // namespace

}  // namespace zqltrack_tiling_layer_test
