/*
 * Checks how the layer turns an array group and its stream source into pictures, reflections and a
 * connect button. The constructor matches the group's elements with the source's streams and picks
 * the images; layout then computes the frames for given bounds and can be repeated with others.
 * Sources without a group take a separate path, in which a lone camera or omni recorder still gets
 * a picture. The last test covers connecting, where the layer passes its group and source to a
 * delegate.
 */
#include <shell/arrays/ZQLArrayGroupLayer.h>

#include "ArraysTestSupport.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"

#include <zqf/platform/ZqPlatform.h>

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zqlarray_group_layer_test {

namespace {

using arrays_test::SourceOf;

// Allowed error of positions and sizes in layer units; element places are floats in metres, so
// scaled results are not exact.
constexpr double kTolerance = 1e-3;

// Keeps strong references to what it is given, so a recorded source stays alive until the list is
// cleared.
struct RecordingDelegate : ZQLArrayGroupLayerDelegate {
  void connectToGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource> source) override {
    groups.push_back(group);
    sources.push_back(source);
  }
  std::vector<std::shared_ptr<const ArrayGroup>> groups;
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
};

class ZQLArrayGroupLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { arrays_test::Application(); }
};

TEST_F(ZQLArrayGroupLayerTest, PlacesArraysAsTheyStandInTheGroup) {
  // The layer is 400 x 300; each array's outline is 0.4 m square.
  struct Case {
    const char* name;
    std::vector<FakeElement> elements;
    // Expected picture centres and sides (layer coordinates, y up).
    std::vector<QPointF> centres;
    // The outline's 0.4 m times s: 0.4 x 200 = 80 for the pair side by side, 0.4 x 525 = 210 for
    // one array, 0.4 x 150 = 60 for the upright pair. Centres follow the same scale: 1 m apart at
    // s = 200 is 200 units, so 100 to each side of x = 200.
    double side;
  };
  // Two arrays 1 m apart: the group is 1.4 x 0.4 m, s = 0.7 * min(300 / 0.4, 400 / 1.4) = 200.
  // One array: s = 0.7 * min(300 / 0.4, 400 / 0.4) = 525. The centre is 0.1 x 300 above 150.
  const std::vector<Case> cases = {
      {"side by side",
       {{"A1", {-0.5f, 0.0f, 0.0f}}, {"A2", {0.5f, 0.0f, 0.0f}}},
       {{100.0, 180.0}, {300.0, 180.0}},
       80.0},
      {"one array", {{"A1"}}, {{200.0, 180.0}}, 210.0},
      {"one above the other",
       {{"A1", {0.0f, 0.0f, 0.0f}}, {"A2", {0.0f, 1.0f, 0.0f}}},
       // 1.4 m high: s = 0.7 * min(300 / 1.4, 400 / 0.4) = 150.
       {{200.0, 180.0 - 75.0}, {200.0, 180.0 + 75.0}},
       60.0},
  };
  for (const Case& c : cases) {
    auto source = SourceOf(c.elements);
    ZQLArrayGroupLayer layer(source->GetArrayGroup(), source);
    layer.layout(QRectF(0, 0, 400, 300));
    ASSERT_EQ(layer.frames().size(), c.centres.size()) << c.name;
    // Frames come in the order of the group's elements, so the expected centres are listed in that
    // order too.
    for (size_t i = 0; i < c.centres.size(); ++i) {
      const ZQLArrayGroupLayer::Frame& frame = layer.frames()[i];
      EXPECT_NEAR(frame.picture.center().x(), c.centres[i].x(), kTolerance) << c.name << " #" << i;
      EXPECT_NEAR(frame.picture.center().y(), c.centres[i].y(), kTolerance) << c.name << " #" << i;
      EXPECT_NEAR(frame.picture.width(), c.side, kTolerance) << c.name << " #" << i;
      // The reflection lies directly below its picture, with the outline's size.
      EXPECT_NEAR(frame.reflection.center().x(), frame.picture.center().x(), kTolerance) << c.name << " #" << i;
      // With y pointing up, QRectF's top is the edge with the smaller y, so the picture's top is
      // its lower edge on screen. The reflection's bottom, its larger y, has to meet it there.
      EXPECT_NEAR(frame.reflection.bottom(), frame.picture.top(), kTolerance) << c.name << " #" << i;
      EXPECT_NEAR(frame.reflection.height(), c.side, kTolerance) << c.name << " #" << i;
    }
    EXPECT_TRUE(layer.hasConnectButton()) << c.name;
    // The button's centre: (round(0.5 x 400), round(0.1 x 300)).
    EXPECT_EQ(layer.connectButtonFrame().center(), QPointF(200.0, 30.0)) << c.name;
  }
}

TEST_F(ZQLArrayGroupLayerTest, TwoArraysSitSymmetricAboutTheCentreLine) {
  auto source = SourceOf({{"A1", {-0.5f, 0.0f, 0.0f}}, {"A2", {0.5f, 0.0f, 0.0f}}});
  ZQLArrayGroupLayer layer(source->GetArrayGroup(), source);
  // One layer is laid out three times, so a layout must not depend on the one before. At a width
  // of 317 the middle lies at 158.5, which the positions have to respect as a fraction.
  for (const QRectF& bounds : {QRectF(0, 0, 400, 300), QRectF(0, 0, 317, 211), QRectF(0, 0, 640, 480)}) {
    layer.layout(bounds);
    ASSERT_EQ(layer.frames().size(), 2u);
    const double mid = bounds.center().x();
    EXPECT_NEAR(mid - layer.frames()[0].picture.center().x(), layer.frames()[1].picture.center().x() - mid, kTolerance);
    EXPECT_NEAR(mid - layer.frames()[0].reflection.center().x(), layer.frames()[1].reflection.center().x() - mid,
                kTolerance);
    // Compared exactly: both elements have the same height in the group, so the same calculation
    // gives both values.
    EXPECT_EQ(layer.frames()[0].picture.center().y(), layer.frames()[1].picture.center().y());
  }
}

TEST_F(ZQLArrayGroupLayerTest, TurnsPicturesByTheElementsRotation) {
  auto source = SourceOf({{"A1", {0.0f, 0.0f, 0.0f}, 30.0f}});
  ZQLArrayGroupLayer layer(source->GetArrayGroup(), source);
  layer.layout(QRectF(0, 0, 400, 300));
  ASSERT_EQ(layer.frames().size(), 1u);
  // The element gives degrees and the frame radians with the opposite sign: 30 becomes about
  // -0.5236.
  EXPECT_NEAR(layer.frames()[0].rotationZ, -30.0 * M_PI / 180.0, 1e-5);
  EXPECT_NEAR(layer.frames()[0].rotationX, 0.0, 1e-6);
}

TEST_F(ZQLArrayGroupLayerTest, FillsTheElementDataFromTheAttributes) {
  auto source = SourceOf({{"A1", {0.25f, 0.0f, 0.0f}}});
  ZQLArrayGroupLayer layer(source->GetArrayGroup(), source);
  ASSERT_EQ(layer.elements().size(), 1u);
  const ZQLArrayElementData& data = layer.elements()[0];
  EXPECT_EQ(data.arraySerial, std::optional<std::string>("A1"));
  // An attribute that the stream lacks stays without a value rather than becoming an empty string.
  EXPECT_EQ(data.arrayFirmwareVersion, std::nullopt);
  EXPECT_EQ(data.arrayPart, std::nullopt);
  EXPECT_EQ(data.arrayDimensions, ZqRectangle2<float>(-0.2f, -0.2f, 0.4f, 0.4f));
  EXPECT_EQ(data.arrayGroupElement.GetSerialNumber(), "A1");
  // The outline centred at the element's place.
  const ZqRectangle2<float>& dimensions = layer.groupDimensions();
  // The element spans x from 0.25 - 0.2 = 0.05 to 0.25 + 0.2 = 0.45, yet the group starts at 0 and
  // is 0.45 wide: its rectangle also takes in the origin of the group. In y the outline already
  // surrounds the origin, so it stays -0.2 to 0.2.
  EXPECT_NEAR(dimensions.origin.x, 0.0f, 1e-6);
  EXPECT_NEAR(dimensions.origin.y, -0.2f, 1e-6);
  EXPECT_NEAR(dimensions.size.width, 0.45f, 1e-6);
  EXPECT_NEAR(dimensions.size.height, 0.4f, 1e-6);
  // The size of the image can be checked only where the pictures are available.
  if (!arrays_test::Pictures().empty()) {
    EXPECT_EQ(layer.images()[0].size(), QSize(256, 256));
  }
}

TEST_F(ZQLArrayGroupLayerTest, MismatchedGroupGivesAnEmptyLayerWithoutButton) {
  auto source = SourceOf({{"A1"}});
  // The group now names two arrays while the source streams only A1. The layer must then show
  // nothing at all, not just the array it could match.
  source->SetArrayGroup(MakeArrayGroup({{"A1"}, {"A2", {1.0f, 0.0f, 0.0f}}}));
  // Must exist before the layer, because the mismatch is reported by the constructor.
  ZqLogCapture log;
  ZQLArrayGroupLayer layer(source->GetArrayGroup(), source);
  EXPECT_TRUE(layer.frames().empty());
  EXPECT_TRUE(layer.elements().empty());
  EXPECT_FALSE(layer.hasConnectButton());
  EXPECT_TRUE(layer.connectButtonFrame().isEmpty());
  EXPECT_EQ(log.Count("-[ZQLArrayGroupLayer initForGroup:streamGroupSource:]: ArrayGroup config does not match "
                      "available StreamGroups"),
            1u);
}

TEST_F(ZQLArrayGroupLayerTest, ExternalCameraAloneIsCentredAboveTheMiddle) {
  auto source = std::make_shared<FakeStreamGroupSource>("camera");
  auto camera = std::make_shared<FakeVideoStreamGroup>("front");
  camera->SetGroupIndex(0);
  source->AddInputStreamGroup(camera);
  ZQLArrayGroupLayer layer(nullptr, source);
  // The shorter side sets the size: 0.7 x 300 = 210 in the first bounds, 0.7 x 200 = 140 in the
  // tall ones. The centre moves up by a tenth of the height, to 150 + 30 = 180 and 250 + 50 = 300.
  for (const QRectF& bounds : {QRectF(0, 0, 400, 300), QRectF(0, 0, 200, 500)}) {
    layer.layout(bounds);
    ASSERT_EQ(layer.frames().size(), 1u);
    const QRectF& picture = layer.frames()[0].picture;
    EXPECT_NEAR(picture.center().x(), bounds.center().x(), kTolerance);
    EXPECT_NEAR(picture.center().y(), bounds.center().y() + 0.1 * bounds.height(), kTolerance);
    EXPECT_NEAR(picture.width(), 0.7 * std::min(bounds.width(), bounds.height()), kTolerance);
  }
  EXPECT_TRUE(layer.hasConnectButton());
}

TEST_F(ZQLArrayGroupLayerTest, OmniRecorderTakesTheAvatarNearestItsSize) {
  // Stays in scope for the whole test, since the avatars are written below and read again when the
  // layer is built.
  ZqScopedXdgFolders folders;
  const std::filesystem::path avatars =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  std::filesystem::create_directories(avatars);
  for (const int side : {128, 300}) {
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::gray);
    const std::string name =
        "MerrowRecordingUnitv2-front-" + std::to_string(side) + "x" + std::to_string(side) + ".png";
    ASSERT_TRUE(image.save(QString::fromStdString((avatars / name).string())));
  }
  auto source = std::make_shared<FakeStreamGroupSource>("omni");
  auto omni = std::make_shared<FakeInputStreamGroup>(GroupOfType("OmniAudio"));
  omni->SetGroupIndex(0);
  source->AddInputStreamGroup(omni);
  ZQLArrayGroupLayer layer(nullptr, source);
  ASSERT_EQ(layer.images().size(), 1u);
  // The two files differ in size, so the size of the loaded image tells which one was chosen.
  EXPECT_EQ(layer.images()[0].size(), QSize(300, 300));
}

// Two streams, or a single one of another type, give no element to draw. Unlike the mismatched
// group, such a source can still be connected, so the button stays.
TEST_F(ZQLArrayGroupLayerTest, OtherSourcesWithoutGroupGetNoPicture) {
  auto two = std::make_shared<FakeStreamGroupSource>("two");
  two->AddInputStreamGroup(std::make_shared<FakeVideoStreamGroup>("a"));
  two->AddInputStreamGroup(std::make_shared<FakeVideoStreamGroup>("b"));
  auto other = std::make_shared<FakeStreamGroupSource>("other");
  other->AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("Sensors")));
  for (const auto& source : {two, other}) {
    ZQLArrayGroupLayer layer(nullptr, source);
    EXPECT_TRUE(layer.elements().empty()) << source->GetUniqueIdentifier();
    EXPECT_TRUE(layer.hasConnectButton()) << source->GetUniqueIdentifier();
  }
}

TEST_F(ZQLArrayGroupLayerTest, ConnectAsksTheDelegateOnlyWhileNotConnected) {
  auto source = SourceOf({{"A1"}});
  std::shared_ptr<const ArrayGroup> group = source->GetArrayGroup();
  ZQLArrayGroupLayer layer(group, source);
  RecordingDelegate delegate;
  layer.setArrayGroupDelegate(&delegate);
  layer.connect();
  layer.setConnected(true);
  EXPECT_EQ(layer.connectButtonOpacity(), 0.0);
  // Must be ignored, since the layer is connected; the count of one below proves it.
  layer.connect();
  layer.setConnected(false);
  EXPECT_EQ(layer.connectButtonOpacity(), 1.0);
  // Only the first call got through. The button's opacity follows the same state: 0 while
  // connected, 1 otherwise.
  ASSERT_EQ(delegate.groups.size(), 1u);
  EXPECT_EQ(delegate.groups[0], group);
  EXPECT_EQ(delegate.sources[0], source);
  // The source is held weakly: once gone the delegate receives an empty one.
  delegate.sources.clear();
  // Drops the last strong reference, which works only because the delegate's recorded sources were
  // cleared just before.
  source.reset();
  layer.connect();
  // The group list was not cleared, so it now holds both calls, while the source list holds only
  // the latest.
  ASSERT_EQ(delegate.groups.size(), 2u);
  EXPECT_EQ(delegate.groups[1], group);
  ASSERT_EQ(delegate.sources.size(), 1u);
  EXPECT_EQ(delegate.sources[0], nullptr);
}

}  // namespace

}  // namespace zqlarray_group_layer_test
