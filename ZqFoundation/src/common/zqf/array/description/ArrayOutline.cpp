#include <zqf/array/description/ArrayDescription.h>

#include <zqf/error/ZqException.h>
#include <zqf/geometry/ZqPoint2.h>

#include <array>
#include <optional>

namespace {

using ArrayOutline = ArrayDescription::ArrayOutline;

// Model codes: plain substrings of serial numbers.
struct BuiltInOutline {
  std::array<const char*, 2> modelCodes;  // either code selects the row; nullptr for none
  ArrayOutline::Shape shape;
  ZqRectangle2<float> enclosingRectangle;
  float radius;
  bool flexible;
  float cornerRadius;
  float cameraRadius;
};

// clang-format off
const std::array<BuiltInOutline, 4> kBuiltInOutlines = {{
    // model codes            shape                     enclosing rectangle                   radius  flexible corner   camera
    {{"QRD-910", "QRH-480"}, ArrayOutline::Hexagonal,   {-0.239f, -0.239f, 0.478f, 0.478f},   0.239f, false,   0.003f,  0.009f},
    {{"QRF-310", nullptr},   ArrayOutline::Rectangular, {-0.155f, -0.11f, 0.31f, 0.22f},      -1.0f,  true,    0.0175f, 0.002f},
    {{"QRR-340", nullptr},   ArrayOutline::Rectangular, {-0.17f, -0.102f, 0.34f, 0.204f},     -1.0f,  false,   0.0165f, 0.00225f},
    {{"QRC-138", nullptr},   ArrayOutline::Rectangular, {-0.069f, -0.0335f, 0.138f, 0.067f},  -1.0f,  false,   0.005f,  0.008f},
}};
// clang-format on

// Line arrays, whose "rectangle" outline is drawn as a line.
constexpr std::array<const char*, 3> kLineArrayModelCodes = {"QRL-810", "QRL-820", "QRL-1610"};

bool Contains(const std::string& text, const char* part) {
  return part != nullptr && text.find(part) != std::string::npos;
}

std::optional<BuiltInOutline> BuiltInOutlineForSerial(const std::string& serial) {
  for (const BuiltInOutline& row : kBuiltInOutlines) {
    if (Contains(serial, row.modelCodes[0]) || Contains(serial, row.modelCodes[1])) {
      return row;
    }
  }
  return std::nullopt;
}

bool IsLineArraySerial(const std::string& serial) {
  for (const char* code : kLineArrayModelCodes) {
    if (Contains(serial, code)) {
      return true;
    }
  }
  return false;
}

ZqRectangle2<float> RectangleOf(const ZqKeyValueList& shape) {
  return ZqRectangle2<float>(ZqPoint2<float>(shape.Get("point").GetKeyValueList()),
                             ZqSize2<float>(shape.Get("size").GetKeyValueList()));
}

ZqRectangle2<float> SquareAroundOrigin(float radius) { return {-radius, -radius, 2 * radius, 2 * radius}; }

}  // namespace

ArrayOutline ArrayOutline::Derive(const ZqKeyValueList& geometry, const ZqPoint3<float>& cameraPosition,
                                  const std::string& serial) {
  ArrayOutline outline;
  outline.cameraPosition = cameraPosition;
  if (geometry.HasKey("defaultColor")) {
    outline.arrayColor = ZqColor(geometry.Get("defaultColor").GetKeyValueList());
  }
  const float cornerRadius = static_cast<float>(geometry.GetDefault("cornerRadius", ZqValue(0.0)).GetDouble());
  const float cameraRadius = static_cast<float>(geometry.GetDefault("cameraRadius", ZqValue(0.008)).GetDouble());

  if (!geometry.HasKey("outline")) {
    const std::optional<BuiltInOutline> row = BuiltInOutlineForSerial(serial);
    if (!row) {
      throw ZqException(ZqErrorKind::NotFound, "Missing outline information. Array: " + serial);
    }
    outline.shape = row->shape;
    outline.enclosingRectangle = row->enclosingRectangle;
    outline.radius = row->radius;
    outline.flexible = row->flexible;
    outline.cornerRadius = row->cornerRadius;
    outline.cameraRadius = row->cameraRadius;
    return outline;
  }

  const ZqKeyValueList& entry = geometry.Get("outline").GetKeyValueList();
  if (entry.HasKey("circle")) {
    outline.shape = Circular;
    outline.radius = static_cast<float>(entry.Get("circle").GetKeyValueList().Get("radius").GetDouble());
    outline.enclosingRectangle = SquareAroundOrigin(outline.radius);
  } else if (entry.HasKey("rectangle")) {
    outline.shape = IsLineArraySerial(serial) ? Line : Rectangular;
    outline.enclosingRectangle = RectangleOf(entry.Get("rectangle").GetKeyValueList());
    if (serial.find("FNU-7") != std::string::npos) {
      outline.enclosingRectangle = {-0.1285f, -0.0895f, 0.257f, 0.179f};
    }
    outline.radius = -1.0f;
  } else if (entry.HasKey("line")) {
    outline.shape = Line;
    outline.enclosingRectangle = RectangleOf(entry.Get("line").GetKeyValueList());
    outline.radius = -1.0f;
  } else if (entry.HasKey("hexagonal")) {
    outline.shape = Hexagonal;
    outline.radius = static_cast<float>(entry.Get("hexagonal").GetKeyValueList().Get("radius").GetDouble());
    outline.enclosingRectangle = SquareAroundOrigin(outline.radius);
  } else {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Missing shape within outline, expected hexagonal, rectangle, line or circle. Data: " +
                          ZqValue(entry).ToJson(false));
  }
  outline.flexible = false;
  outline.cornerRadius = cornerRadius;
  outline.cameraRadius = cameraRadius;
  return outline;
}
