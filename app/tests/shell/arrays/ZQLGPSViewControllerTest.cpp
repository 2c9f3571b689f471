/*
 * Feeds position blocks from a fake recorder into a map view controller and checks the pin, the
 * zoom, the opacities and the status line. Blocks are published on the recorder's position stream,
 * decoded by the decoder they carry, and the resulting updates reach the widgets through a main
 * queue that posts to the Qt event loop. Nothing shows on the map until a test processes events,
 * which is what Deliver does while it waits. Fixes come either from a real decoder fed with
 * encoded records or from a decoder that returns listed messages.
 */
#include <shell/arrays/ZQLGPSViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include "ArraysTestSupport.h"
#include "support/ZqWaitUntil.h"

#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MerrowGPSBlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/ZqGnssMessage.h>

#include <zqf/geometry/ZqGeography.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zqlgpsview_controller_test {

namespace {

// A queued call is run by a later processEvents, not inside Post, and may be posted from another
// thread.
struct QtQueue : ZQLCocoaDispatch::MainQueue {
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

// Decodes a block to the message at the index its first byte holds.
class ListedPositionDecoder : public GeoPositionBlockDecoder {
 public:
  explicit ListedPositionDecoder(std::vector<ZqGnssMessage> messages)
      : GeoPositionBlockDecoder(BlockSourceFormat::GeoPosition::GNSS_1_0), mMessages(std::move(messages)) {}
  ZqGnssMessage DecodeToUpdate(const ZqTimestamp&, std::shared_ptr<const ZqDataBlock> block, StreamEvent) override {
    // The payload needs at least one byte, and at() throws for an index beyond the list, so a
    // mistyped test payload does not read past the messages.
    return mMessages.at(static_cast<const uint8_t*>(block->Data())[0]);
  }

 private:
  std::vector<ZqGnssMessage> mMessages;
};

std::shared_ptr<StreamDataBlock> PositionBlock(std::shared_ptr<BlockDecoder> decoder, std::vector<uint8_t> payload) {
  // The payload is copied into the heap block, so the caller's vector may be a temporary. All
  // blocks carry the same timestamp, 5; the tests tell them apart by content.
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
      BlockIdentifier{{0, 1}, ZqTimestamp(5)}, ZqHeapDataBlock::CreateByCopyingData(payload.data(), payload.size())});
  return StreamDataBlock::Create("GeoPosition", std::move(streamBlock), StreamEvent{}, std::move(decoder), nullptr,
                                 nullptr, nullptr, false, ZqTimestamp(5), nullptr);
}

// The omni recorder's own record: a time, then latitude, longitude (degrees and minutes) and
// altitude as big-endian doubles.
std::vector<uint8_t> RecorderRecord(double latitude, double longitude) {
  // Packs degrees and minutes into one number: 12.34567 gives 12 * 100 + 0.34567 * 60 = 1220.7402.
  // The cast truncates towards zero, so for -45.67891 both parts are negative and add up to
  // -4540.7346.
  const auto degreesAndMinutes = [](double degrees) {
    const double whole = static_cast<double>(static_cast<long long>(degrees));
    return whole * 100.0 + (degrees - whole) * 60.0;
  };
  // Four doubles of eight bytes each, in the order of the values array below.
  std::vector<uint8_t> bytes(32, 0);
  const double values[] = {0.0, degreesAndMinutes(latitude), degreesAndMinutes(longitude), 20.0};
  for (int v = 0; v < 4; ++v) {
    const uint64_t bits = std::bit_cast<uint64_t>(values[v]);
    // The first byte takes the top eight bits (shift 56) and the last the lowest (shift 0).
    // Shifting the value instead of copying its memory gives big-endian bytes on any host.
    for (int i = 0; i < 8; ++i) bytes[v * 8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  }
  return bytes;
}

// The application exists before the fixture's widgets.
struct WithApplication {
  // Base classes are constructed before members, so inheriting from this struct creates the
  // application ahead of the controller member, which is a widget. Doing it in the fixture's
  // constructor body would be too late.
  WithApplication() { arrays_test::Application(); }
};

class ZQLGPSViewControllerTest : public ::testing::Test, private WithApplication {
 protected:
  ZQLGPSViewControllerTest() : scoped(queue) {
    recorder->AddStream("Audio");
    positions = recorder->AddStream("GeoPosition");
    controller.resize(400, 300);
  }

  // Publishes the block and waits until the status line shows a new text.
  std::string Deliver(std::shared_ptr<StreamDataBlock> block) {
    const QString before = controller.statusLine()->text();
    // Emptied first so that a status equal to the previous one still counts as new. If nothing
    // arrives within ten seconds the text stays empty, and the caller's comparison fails.
    controller.statusLine()->setText(QString());
    positions->PublishBlock(std::move(block));
    ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return !controller.statusLine()->text().isEmpty();
        },
        std::chrono::seconds(10));
    return controller.statusLine()->text().toStdString();
  }

  QtQueue queue;
  // Declared after the queue it refers to, so it is destroyed while the queue still exists. The
  // controller comes last and is destroyed first, with recorder, stream and queue still in place.
  ZQLCocoaDispatch::ScopedMainQueue scoped;
  std::shared_ptr<FakeInputStreamGroup> recorder = std::make_shared<FakeInputStreamGroup>(
      ZqKeyValueList{{"Type", std::string("OmniAudio")}, {"SerialNumber", static_cast<long long>(1234)}});
  std::shared_ptr<FakeBlockSource> positions;
  ZQLGPSViewController controller;
};

TEST_F(ZQLGPSViewControllerTest, OnlyARecorderWithAPositionStreamGetsAPin) {
  auto camera = std::make_shared<FakeInputStreamGroup>(GroupOfType("ExternalVideoFeed"));
  // The camera has a position stream as well, so this case fails on the group's type and not on a
  // missing stream.
  camera->AddStream("GeoPosition");
  auto silent = std::make_shared<FakeInputStreamGroup>(
      ZqKeyValueList{{"Type", std::string("OmniAudio")}, {"SerialNumber", static_cast<long long>(7)}});
  silent->AddStream("Audio");
  struct Case {
    const char* what;
    std::shared_ptr<InputStreamGroup> group;
    bool pinned;
  };
  // The real recorder has to be the last case, because the checks after the loop read the pin it
  // leaves behind.
  for (const Case& c : std::vector<Case>{{"no group", nullptr, false},
                                         {"not a recorder", camera, false},
                                         {"no position stream", silent, false},
                                         {"recorder", recorder, true}}) {
    controller.connectToGPS(c.group);
    EXPECT_EQ(controller.mapView()->annotation() != nullptr, c.pinned) << c.what;
  }
  EXPECT_EQ(controller.mapView()->annotation()->title, "MWZ-1234");
  EXPECT_EQ(controller.mapView()->annotation()->subtitle, "Merrow recorder");
  // The name is a fixed beginning plus ten further characters; only their count is checked, not
  // what they are.
  EXPECT_EQ(controller.subscriptionName().size(), std::string("GPS stream ").size() + 10);
  EXPECT_EQ(controller.subscriptionName().rfind("GPS stream ", 0), 0u);
  // The map waits translucent for the first fix.
  EXPECT_DOUBLE_EQ(controller.mapView()->layerOpacity(), 0.25);
  EXPECT_DOUBLE_EQ(controller.mapView()->pinOpacity(), 0.33);
}

TEST_F(ZQLGPSViewControllerTest, FixesMoveThePinZoomOnceAndTellTheStatus) {
  controller.connectToGPS(recorder);
  const auto merrow = std::make_shared<MerrowGPSBlockDecoder>();
  // The status rounds to four decimals, 12.34567 to 12.3457, while the pin keeps the full value.
  // The tolerance of the checks below allows for the way through minutes and back.
  EXPECT_EQ(Deliver(PositionBlock(merrow, RecorderRecord(12.34567, -45.67891))),
            "MWZ-1234: GPS status: 3D fix (Latitude: 12.3457, longitude: -45.6789)");
  const ZQLRecorderMapView& map = *controller.mapView();
  EXPECT_NEAR(map.annotation()->latitude, 12.34567, 1e-9);
  EXPECT_NEAR(map.annotation()->longitude, -45.67891, 1e-9);
  EXPECT_NEAR(map.centreLatitude(), 12.34567, 1e-9);
  EXPECT_DOUBLE_EQ(map.latitudeMetres(), 5000.0);
  EXPECT_DOUBLE_EQ(map.longitudeMetres(), 5000.0);
  EXPECT_DOUBLE_EQ(map.layerOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(map.pinOpacity(), 1.0);
  // 400 x 300 - margins: a quarter of the width is a bit over 1 km.
  EXPECT_DOUBLE_EQ(map.gridSpacingMetres(), 1000.0);

  // Mode 1 with a position reads as a 2D fix. The default PositionUpdate that follows it in the
  // list reads as no fix.
  ZqGnssMessage::PositionUpdate twoD;
  twoD.fixMode = 1;
  twoD.position = ZqGeography::LatLongAltPosition{12.5, -45.5, &ZqGeography::kWgs84, 0.0};
  ZqGnssMessage::HeadingUpdate heading;
  heading.heading = ZqAngle<double>::Deg(90.0);
  // The single payload byte of the blocks below picks the message: 0 the 2D fix, 1 the empty
  // update, 2 the heading.
  const auto listed = std::make_shared<ListedPositionDecoder>(
      std::vector<ZqGnssMessage>{twoD, ZqGnssMessage::PositionUpdate{}, heading});
  EXPECT_EQ(Deliver(PositionBlock(listed, {0})),
            "MWZ-1234: GPS status: 2D fix (Latitude: 12.5000, longitude: -45.5000)");
  EXPECT_NEAR(map.centreLatitude(), 12.34567, 1e-9) << "zoomed once only";
  EXPECT_EQ(Deliver(PositionBlock(listed, {1})), "MWZ-1234: GPS status: No fix");
  EXPECT_DOUBLE_EQ(map.annotation()->latitude, 12.5) << "the pin stays at its last fix";
  EXPECT_DOUBLE_EQ(map.pinOpacity(), 0.33);
  EXPECT_DOUBLE_EQ(map.layerOpacity(), 1.0) << "opaque for good";
  // A heading changes nothing.
  controller.statusLine()->setText("unchanged");
  // A heading leaves no trace to wait for, so an ordinary fix is published right behind it as a
  // marker. Had the heading written to the status line, the wait would end on its text instead.
  positions->PublishBlock(PositionBlock(listed, {2}));
  positions->PublishBlock(PositionBlock(merrow, RecorderRecord(1.0, 2.0)));
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return controller.statusLine()->text() != "unchanged";
  }));
  EXPECT_NEAR(map.annotation()->latitude, 1.0, 1e-9) << "the heading went before this fix and did nothing";
}

TEST_F(ZQLGPSViewControllerTest, ReconnectingDropsTheOldSubscription) {
  controller.connectToGPS(recorder);
  controller.connectToGPS(nullptr);
  EXPECT_EQ(controller.mapView()->annotation(), nullptr);
  // Subscribing again under the same name works only once the first one has ended.
  EXPECT_NO_THROW(positions->Subscribe(
      controller.subscriptionName(), [](std::shared_ptr<StreamDataBlock>) {}, BlockInputStream::Lossy));
  // Gives the name back after the probe, so the test's own subscription does not stay on the
  // stream.
  positions->UnSubscribe(controller.subscriptionName());
  {
    // The block is published just before the scope destroys the controller, so its update may
    // still be queued for a widget that no longer exists. Processing events afterwards must not
    // touch it.
    auto released = std::make_unique<ZQLGPSViewController>();
    released->connectToGPS(recorder);
    positions->PublishBlock(PositionBlock(std::make_shared<MerrowGPSBlockDecoder>(), RecorderRecord(3.0, 4.0)));
  }
  // Updates of a released controller are dropped.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

}  // namespace

}  // namespace zqlgpsview_controller_test
