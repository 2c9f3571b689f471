#include <zqf/array/description/ArrayDescription.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace array_outline_test {

namespace {

using Outline = ArrayDescription::ArrayOutline;

ZqValue PointAndSize(double x, double y, double width, double height) {
  return ZqValue(ZqKeyValueList{{"point", ZqValue(ZqKeyValueList{{"x", x}, {"y", y}})},
                                {"size", ZqValue(ZqKeyValueList{{"width", width}, {"height", height}})}});
}

ZqValue Radius(double radius) { return ZqValue(ZqKeyValueList{{"radius", radius}}); }

// A geometry with the outline entry and our own radii.
ZqKeyValueList WithOutline(ZqKeyValueList outline) {
  return ZqKeyValueList{{"outline", ZqValue(std::move(outline))}, {"cornerRadius", 0.02}, {"cameraRadius", 0.011}};
}

void ExpectRectangle(const ZqRectangle2<float>& actual, const ZqRectangle2<float>& expected, const std::string& what) {
  EXPECT_FLOAT_EQ(actual.origin.x, expected.origin.x) << what;
  EXPECT_FLOAT_EQ(actual.origin.y, expected.origin.y) << what;
  EXPECT_FLOAT_EQ(actual.size.width, expected.size.width) << what;
  EXPECT_FLOAT_EQ(actual.size.height, expected.size.height) << what;
}

TEST(ArrayOutlineTest, ReadsShapeOfGeometryOutline) {
  struct Case {
    std::string what;
    ZqKeyValueList outline;
    std::string serial;
    Outline::Shape shape;
    ZqRectangle2<float> rectangle;
    float radius;
  };
  const std::vector<Case> cases = {
      {"circle", {{"circle", Radius(0.2)}}, "VRC-1", Outline::Circular, {-0.2f, -0.2f, 0.4f, 0.4f}, 0.2f},
      {"rectangle",
       {{"rectangle", PointAndSize(-0.1, -0.05, 0.2, 0.1)}},
       "VRC-1",
       Outline::Rectangular,
       {-0.1f, -0.05f, 0.2f, 0.1f},
       -1.0f},
      {"rectangle of a line array",
       {{"rectangle", PointAndSize(-0.5, -0.01, 1.0, 0.02)}},
       "X-QRL-820-3",
       Outline::Line,
       {-0.5f, -0.01f, 1.0f, 0.02f},
       -1.0f},
      {"rectangle of the handheld unit",
       {{"rectangle", PointAndSize(-0.1, -0.05, 0.2, 0.1)}},
       "FNU-7-0001",
       Outline::Rectangular,
       {-0.1285f, -0.0895f, 0.257f, 0.179f},
       -1.0f},
      {"line",
       {{"line", PointAndSize(-0.3, 0.0, 0.6, 0.01)}},
       "VRC-1",
       Outline::Line,
       {-0.3f, 0.0f, 0.6f, 0.01f},
       -1.0f},
      {"hexagonal", {{"hexagonal", Radius(0.25)}}, "VRC-1", Outline::Hexagonal, {-0.25f, -0.25f, 0.5f, 0.5f}, 0.25f},
      {"rectangle before hexagonal",
       {{"hexagonal", Radius(0.25)}, {"rectangle", PointAndSize(-0.1, -0.05, 0.2, 0.1)}},
       "VRC-1",
       Outline::Rectangular,
       {-0.1f, -0.05f, 0.2f, 0.1f},
       -1.0f},
      {"circle before all",
       {{"line", PointAndSize(0, 0, 1, 1)}, {"circle", Radius(0.1)}},
       "VRC-1",
       Outline::Circular,
       {-0.1f, -0.1f, 0.2f, 0.2f},
       0.1f},
  };
  const ZqPoint3<float> camera(0.01f, 0.02f, 0.03f);
  for (const Case& c : cases) {
    const Outline outline = Outline::Derive(WithOutline(c.outline), camera, c.serial);
    EXPECT_EQ(outline.shape, c.shape) << c.what;
    ExpectRectangle(outline.enclosingRectangle, c.rectangle, c.what);
    EXPECT_FLOAT_EQ(outline.radius, c.radius) << c.what;
    EXPECT_FALSE(outline.flexible) << c.what;
    EXPECT_FLOAT_EQ(outline.cornerRadius, 0.02f) << c.what;
    EXPECT_FLOAT_EQ(outline.cameraRadius, 0.011f) << c.what;
    EXPECT_EQ(outline.cameraPosition.z, 0.03f) << c.what;
  }
}

TEST(ArrayOutlineTest, DefaultsColourAndRadii) {
  const Outline plain = Outline::Derive(ZqKeyValueList{{"outline", ZqValue(ZqKeyValueList{{"circle", Radius(0.1)}})}},
                                        ZqPoint3<float>(), "VRC-1");
  EXPECT_EQ(plain.arrayColor.AsList(), ZqColor(0, 0, 0, 1).AsList());
  EXPECT_FLOAT_EQ(plain.cornerRadius, 0.0f);
  EXPECT_FLOAT_EQ(plain.cameraRadius, 0.008f);

  const ZqKeyValueList coloured{
      {"outline", ZqValue(ZqKeyValueList{{"circle", Radius(0.1)}})},
      {"defaultColor", ZqValue(ZqKeyValueList{{"r", 1}, {"g", 0.5}, {"b", 0.25}, {"a", 0.5}})}};
  EXPECT_EQ(Outline::Derive(coloured, ZqPoint3<float>(), "VRC-1").arrayColor.AsList(),
            ZqColor(1, 0.5f, 0.25f, 0.5f).AsList());
}

TEST(ArrayOutlineTest, ChoosesBuiltInOutlineByModelCodeInSerial) {
  struct Case {
    std::string serial;
    Outline::Shape shape;
    ZqRectangle2<float> rectangle;
    float radius;
    bool flexible;
    float cornerRadius;
    float cameraRadius;
  };
  const std::vector<Case> cases = {
      {"QRD-910-0001", Outline::Hexagonal, {-0.239f, -0.239f, 0.478f, 0.478f}, 0.239f, false, 0.003f, 0.009f},
      {"A-QRH-480-7", Outline::Hexagonal, {-0.239f, -0.239f, 0.478f, 0.478f}, 0.239f, false, 0.003f, 0.009f},
      {"QRF-310-2", Outline::Rectangular, {-0.155f, -0.11f, 0.31f, 0.22f}, -1.0f, true, 0.0175f, 0.002f},
      {"QRR-340", Outline::Rectangular, {-0.17f, -0.102f, 0.34f, 0.204f}, -1.0f, false, 0.0165f, 0.00225f},
      {"xQRC-138x", Outline::Rectangular, {-0.069f, -0.0335f, 0.138f, 0.067f}, -1.0f, false, 0.005f, 0.008f},
  };
  // The geometry's radii do not apply to built-in outlines; its colour does.
  const ZqKeyValueList geometry{{"cornerRadius", 0.5},
                                {"cameraRadius", 0.5},
                                {"defaultColor", ZqValue(ZqKeyValueList{{"r", 1}, {"g", 1}, {"b", 0}, {"a", 1}})}};
  for (const Case& c : cases) {
    const Outline outline = Outline::Derive(geometry, ZqPoint3<float>(0.0f, 0.13f, 0.0f), c.serial);
    EXPECT_EQ(outline.shape, c.shape) << c.serial;
    ExpectRectangle(outline.enclosingRectangle, c.rectangle, c.serial);
    EXPECT_FLOAT_EQ(outline.radius, c.radius) << c.serial;
    EXPECT_EQ(outline.flexible, c.flexible) << c.serial;
    EXPECT_FLOAT_EQ(outline.cornerRadius, c.cornerRadius) << c.serial;
    EXPECT_FLOAT_EQ(outline.cameraRadius, c.cameraRadius) << c.serial;
    EXPECT_FLOAT_EQ(outline.cameraPosition.y, 0.13f) << c.serial;
    EXPECT_EQ(outline.arrayColor.AsList(), ZqColor(1, 1, 0, 1).AsList()) << c.serial;
  }
}

TEST(ArrayOutlineTest, RefusesMissingOutlineAndUnknownShape) {
  EXPECT_EQ(ZqThrownText([] { Outline::Derive(ZqKeyValueList(), ZqPoint3<float>(), "VRC-Spiral64-0042"); }),
            "runtime_error: Missing outline information. Array: VRC-Spiral64-0042");
  EXPECT_EQ(ZqThrownText([] {
              Outline::Derive(WithOutline(ZqKeyValueList{{"square", Radius(1)}}), ZqPoint3<float>(), "VRC-1");
            }),
            "runtime_error: Missing shape within outline, expected hexagonal, rectangle, line or circle. Data: "
            "{\"square\":{\"radius\":1.0}}");
  EXPECT_EQ(
      ZqThrownText([] {
        Outline::Derive(WithOutline(ZqKeyValueList{{"circle", ZqValue(ZqKeyValueList())}}), ZqPoint3<float>(), "VRC-1");
      }),
      "invalid_argument: ZqKeyValueList::Get() Invalid key: radius");
}

}  // namespace

}  // namespace array_outline_test
