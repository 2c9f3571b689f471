// Feeds arbitrary bytes, read as a binary key-value list, to the camera lens's reader (the form
// arrays and recordings store lenses in). A lens it builds must give a key-value form that builds
// the same lens again, written to the same bytes, and its conversions must run over a few points
// (non-finite results are allowed). No built-in lens descriptions are at hand, so the repair of
// old rectilinear lenses fails like any other error of the reader.
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// Lookup tables beyond this many bytes of input add nothing but time.
constexpr size_t kMaxInput = 1 << 16;

bool SameBytes(const ZqHeapDataBlock& a, const ZqHeapDataBlock& b) {
  return a.Size() == b.Size() && std::memcmp(a.Data(), b.Data(), a.Size()) == 0;
}

// A stored rectilinear lens whose opening angle narrows to the angle that the repair looks for
// is repaired (here: fails) when it is read again.
bool NarrowsToTheRepairedAngle(const ZqKeyValueList& list) {
  return list.Get("Lens projection").GetString() == "Rectilinear" &&
         list.Get("LensProjetionKeyValueList").GetKeyValueList().Get("Horizontal opening angle").GetDouble() == 50.5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  ZqValue value;
  std::unique_ptr<CameraLens> lens;
  try {
    value = ZqBinaryParser::ParseAsZqValue(data, size);
    lens = std::make_unique<CameraLens>(value.GetKeyValueList(), "fuzz");
  } catch (const std::exception&) {
    return 0;
  }
  const ZqKeyValueList stored = lens->AsList();
  if (!NarrowsToTheRepairedAngle(stored)) {
    const CameraLens again(stored, "fuzz");
    if (!SameBytes(ZqBinaryWriter::WriteKeyValueList(again.AsList()), ZqBinaryWriter::WriteKeyValueList(stored))) {
      __builtin_trap();
    }
  }
  const ZqPoint3<float> points[] = {{0, 0, 1}, {0.3f, -0.2f, 2}, {-5, 4, -1}, {0, 0, 0}};
  for (const ZqPoint3<float>& point : points) {
    const ZqPoint3<float> camera = lens->ArrayToCamera(point);
    lens->CameraToArray(camera);
    const ZqPoint2<float> picture = lens->CameraToLensCoordinates(camera);
    lens->LensToCameraCoordinates(picture);
    lens->LensToCameraCoordinates(ZqPoint2<float>(point.x, point.y));
  }
  return 0;
}
