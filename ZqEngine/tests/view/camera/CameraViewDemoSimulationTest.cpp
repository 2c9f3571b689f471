// The camera view on the demo simulation's video group, drawn offscreen at 1280 x 720: every
// labelled disc shows where the simulation puts it, before and after pan, zoom and rotation.
#include <core/view/camera/CameraView.h>

#include "view/opengl/ViewTestImages.h"

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/time/ZqTimeRange.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace camera_view_demo_simulation_test {

using view_test::PixelAt;
using view_test::Rgb;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The demo's discs: 30 pixels of "labelBgColor" #4080C0 around each source.
constexpr Rgb kDisc{64, 128, 192};
constexpr int kRadius = 30;
const double kHalfFieldTangent = std::tan(30.0 * M_PI / 180.0);  // its lens: 60 degrees

struct Source {
  const char* label;
  double x, y, z;
};
// Where the demo puts its sources at the first frame (the noise starts at its track's start).
const Source kSources[] = {
    {"1 kHz tone", -1.5, 0.5, 5.0},
    {"moving noise", -2.5, -0.3, 5.0},
    {"3 kHz sawtooth", 2.0, -1.0, 6.0},
};

// Where the room projection puts a camera-space point, in window pixels (y from the bottom),
// for the view's zoom, pan (half view widths) and rotation, worked out from the frustum.
struct Expected {
  double x, y;
};
Expected WindowPoint(const Source& source, double zoom, double panX, double panY, double rotationDegrees) {
  const double r = rotationDegrees * M_PI / 180.0;
  const double x = source.x / source.z;
  const double y = source.y / source.z;
  const double xr = x * std::cos(r) - y * std::sin(r);
  const double yr = x * std::sin(r) + y * std::cos(r);
  const double aspect = double(kWidth) / kHeight;
  const double ndcX = zoom * (xr / kHalfFieldTangent + panX);
  const double ndcY = zoom * aspect * (yr / kHalfFieldTangent - panY);
  return {(ndcX + 1.0) * kWidth / 2.0, (ndcY + 1.0) * kHeight / 2.0};
}

// The middle of the bounding box of the disc-coloured pixels near the point (the white label
// over the disc hides parts symmetric about its centre).
std::optional<Expected> DiscCentreNear(const RawRgbImage& frame, const Expected& around, int radius) {
  int minX = kWidth, maxX = -1, minY = kHeight, maxY = -1;
  const int reach = radius + 12;
  for (int y = std::max(0, int(around.y) - reach); y < std::min(kHeight, int(around.y) + reach); ++y) {
    for (int x = std::max(0, int(around.x) - reach); x < std::min(kWidth, int(around.x) + reach); ++x) {
      if (view_test::Near(PixelAt(frame, x, y), kDisc, 24)) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  if (maxX < 0) return std::nullopt;
  return Expected{(minX + maxX + 1) / 2.0, (minY + maxY + 1) / 2.0};
}

class CameraViewDemoSimulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    const std::filesystem::path demo = folder / "Demo.zqsimulation";
    std::filesystem::create_directory(demo);
    std::filesystem::copy_file(std::filesystem::path(ZQ_SOURCE_DIR) / "app/resources/Demo.zqsimulation/config.json",
                               demo / "config.json");
    auto reader = std::make_shared<SimulatedMultiplexedInputStreams>();
    reader->Open(demo.string());
    synchronizer = StreamsStorageSynchronizer::Create(reader, {});
    simulator = std::make_unique<ArraySimulatorImpl>(&endpoint, "demo", demo, synchronizer);
    simulator->Start();
  }
  void TearDown() override {
    context.reset();
    view.reset();
    simulator.reset();
    synchronizer.reset();
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  AudioEndpoint endpoint;
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer;
  std::unique_ptr<ArraySimulatorImpl> simulator;
  std::unique_ptr<CameraView> view = std::make_unique<CameraView>();
  std::unique_ptr<OffscreenOpenGlContext> context;
};

TEST_F(CameraViewDemoSimulationTest, ShowsEachLabelledDiscWhereTheSimulationPutsIt) {
  const auto connections = simulator->GetConnections();
  ASSERT_EQ(connections.size(), 1u);
  context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
  context->SetContent(view.get());
  view->ConnectTo(connections[0], "demo");
  ASSERT_EQ(view->GetCameraCount(), 1u);
  EXPECT_NEAR(view->GetCameraLens()->GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 60.0f, 1e-3f);
  std::atomic<int> frames{0};
  const ZqScopedConnection tap = view->GetPrimaryCameraImagePlane()->ConnectToVideoFrameTap(
      [&](std::shared_ptr<const RawRgbImage>, std::shared_ptr<const CameraLens>) { ++frames; });
  // One audio block's range: it publishes the frame due at the recording's start.
  ASSERT_TRUE(synchronizer->AwaitData(0.03, true));
  endpoint.FireTrigger(StreamGroupSource::ArrayRate,
                       ZqTimeRange(ZqTimestamp(5'000'000'000'000LL), ZqTimeInterval(10'000'000)));
  ASSERT_TRUE(ZqWaitUntil([&] { return frames >= 1; }));
  ASSERT_TRUE(ZqWaitUntil([&] {
    context->RequestRedraw();
    context->ReadPixelBuffer(3);
    return view->GetPrimaryCameraImagePlane()->HasTexture();
  }));

  struct Layout {
    const char* name;
    double zoom, panX, panY, rotationDegrees;
  };
  const Layout layouts[] = {
      {"demo_view", 1.0, 0.0, 0.0, 0.0},
      {"demo_view_pan_zoom_rotation", 1.2, 0.05, 0.05, 15.0},
  };
  for (const Layout& layout : layouts) {
    view->SetZoom(static_cast<float>(layout.zoom));
    view->SetPan(ZqPoint2<float>(static_cast<float>(layout.panX), static_cast<float>(layout.panY)));
    view->SetViewRotation(ZqAngle<float>::Deg(static_cast<float>(layout.rotationDegrees)), false, true);
    context->RequestRedraw();
    const auto frame = context->ReadPixelBuffer(3);
    view_test::WritePng(layout.name, *frame, true);
    for (const Source& source : kSources) {
      const Expected expected = WindowPoint(source, layout.zoom, layout.panX, layout.panY, layout.rotationDegrees);
      const std::optional<Expected> found =
          DiscCentreNear(*frame, expected, static_cast<int>(std::ceil(kRadius * layout.zoom)));
      ASSERT_TRUE(found) << layout.name << ": no disc of " << source.label << " near " << expected.x << ", "
                         << expected.y;
      EXPECT_NEAR(found->x, expected.x, 2.0) << layout.name << ": " << source.label;
      EXPECT_NEAR(found->y, expected.y, 2.0) << layout.name << ": " << source.label;
    }
    // Between the discs lies the simulation's background, #1E2A38.
    const Expected middle =
        WindowPoint({"", 0.0, 0.7, 5.0}, layout.zoom, layout.panX, layout.panY, layout.rotationDegrees);
    EXPECT_TRUE(view_test::Near(PixelAt(*frame, int(middle.x), int(middle.y)), Rgb{30, 42, 56}, 12))
        << layout.name << ": " << PixelAt(*frame, int(middle.x), int(middle.y));
  }
  context.reset();
}

}  // namespace

}  // namespace camera_view_demo_simulation_test
