// Camera lens conversions per point, as the camera view and the plot layers run them per vertex:
// camera to lens coordinates and back through each projection (fisheye, lookup table,
// rectilinear with and without its radial correction), and array to camera coordinates. Beside
// them a plain loop of the uncorrected pinhole formula, the cheapest conversion there is.
// Reports points per second over a grid of 4096 directions across the picture.
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Each benchmark builds its lens with MakeLens and has PictureGrid lay 64 x 64 points over that
// lens's picture. Only the loop over state is timed, so neither step counts. Where camera
// coordinates are needed, the same lens first makes them from the grid, so each projection gets
// directions from its own picture. The registered argument picks the projection and, through
// KindName, the label of the row; the benchmarks without an argument fix their lens at kind 0 or
// kind 2.
constexpr int kSide = 64;

// Position, orientation and rotations are the same for every kind, so the lenses differ by
// projection and its parameters alone.
ZqKeyValueList Lens(const char* projection, ZqKeyValueList parameters) {
  return ZqKeyValueList{{"Camera position (x,y,z)", "0.05, -0.02, 0.01"},
                        {"Camera orientation relative to array", ZqKeyValueList{{"x", 0.1}, {"y", 0.0}, {"z", 1.0}}},
                        {"Camera rotation", 3.0},
                        {"Rotation around y-axis", 0.5},
                        {"Rotation around x-axis", -0.5},
                        {"Lens projection", projection},
                        {"LensProjetionKeyValueList", std::move(parameters)}};
}

std::unique_ptr<CameraLens> MakeLens(int kind) {
  switch (kind) {
    case 0:
      return std::make_unique<CameraLens>(Lens("Equidistant fisheye (f-theta)", {{"Horizontal opening angle", 80.0}}),
                                          "bench");
    case 1: {
      ZqValueList values;
      for (double v : {0.0, 0.17, 0.34, 0.5, 0.65, 0.79, 0.92, 1.04, 1.15, 1.25}) values.Add(v);
      return std::make_unique<CameraLens>(
          Lens("Lookup table", {{"Horizontal opening angle", 50.0},
                                {"lut", ZqKeyValueList{{"maxAngleInDeg", 90.0}, {"values", values}}}}),
          "bench");
    }
    case 2:
      return std::make_unique<CameraLens>(Lens("Rectilinear", {{"Horizontal opening angle", 35.0}}), "bench");
    // Takes kind 3 and any other value. The opening angle is that of kind 2, so these two lenses
    // differ only by the radial correction.
    default:
      return std::make_unique<CameraLens>(Lens("Rectilinear", {{"Horizontal opening angle", 35.0},
                                                               {"Radial distortion correction", true},
                                                               {"3rd order correction factor", 0.031},
                                                               {"5th order correction factor", -0.0042},
                                                               {"7th order correction factor", 0.0003}}),
                                          "bench");
  }
}

// Indexes the array directly, so kind has to be 0 to 3. A new kind needs its name here, its case
// in MakeLens and a wider DenseRange.
const char* KindName(int kind) {
  static const char* const kNames[] = {"fisheye", "lookup table", "rectilinear", "rectilinear corrected"};
  return kNames[kind];
}

// Lens points across a 4:3 picture (edge at 0.9 of the lens's own edge radius).
std::vector<ZqPoint2<float>> PictureGrid(const CameraLens& lens) {
  const float alpha = lens.GetHorizontalFieldOfView(ZqAngle<float>::Radians) / 2.0f;
  // The direction alpha off the axis lies on the horizontal edge of the view, so its lens x is the
  // edge radius, whatever the projection.
  const float edge = 0.9f * lens.CameraToLensCoordinates({std::sin(alpha), 0, std::cos(alpha)}).x;
  std::vector<ZqPoint2<float>> grid;
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      // Index 0 gives -edge and index 63 gives +edge. With an even count no point falls on the
      // axis: 31 and 32 give -1/63 and +1/63 of the edge. The corners lie at 1.25 edge from the
      // centre, which is 1.125 of the lens's edge radius.
      grid.emplace_back(edge * (2.0f * static_cast<float>(i) / (kSide - 1) - 1.0f),
                        0.75f * edge * (2.0f * static_cast<float>(j) / (kSide - 1) - 1.0f));
    }
  }
  return grid;
}

void BM_CameraToLens(benchmark::State& state) {
  const auto lens = MakeLens(static_cast<int>(state.range(0)));
  std::vector<ZqPoint3<float>> points;
  for (const ZqPoint2<float>& q : PictureGrid(*lens)) points.push_back(lens->LensToCameraCoordinates(q));
  for (auto _ : state) {
    for (const ZqPoint3<float>& p : points) benchmark::DoNotOptimize(lens->CameraToLensCoordinates(p));
  }
  // Items are iterations times 4096 points, from which the library works out points per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(points.size()));
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
}

void BM_LensToCamera(benchmark::State& state) {
  const auto lens = MakeLens(static_cast<int>(state.range(0)));
  const std::vector<ZqPoint2<float>> grid = PictureGrid(*lens);
  for (auto _ : state) {
    for (const ZqPoint2<float>& q : grid) benchmark::DoNotOptimize(lens->LensToCameraCoordinates(q));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(grid.size()));
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
}

void BM_ArrayToCamera(benchmark::State& state) {
  const auto lens = MakeLens(0);
  std::vector<ZqPoint3<float>> points;
  // The camera directions, made three times as long, serve here simply as points in array
  // coordinates.
  for (const ZqPoint2<float>& q : PictureGrid(*lens)) points.push_back(lens->LensToCameraCoordinates(q) * 3.0f);
  for (auto _ : state) {
    for (const ZqPoint3<float>& p : points) benchmark::DoNotOptimize(lens->ArrayToCamera(p));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(points.size()));
}

// The uncorrected pinhole formula written out, without a lens object.
void BM_PlainPinholeLoop(benchmark::State& state) {
  // Kind 2 gives this loop the same points as the uncorrected rectilinear row of BM_CameraToLens,
  // so the two can be compared.
  const auto lens = MakeLens(2);
  std::vector<ZqPoint3<float>> points;
  for (const ZqPoint2<float>& q : PictureGrid(*lens)) points.push_back(lens->LensToCameraCoordinates(q));
  // The 35 repeats the opening angle of kind 2 in MakeLens and has to change with it. In radians
  // it is about 0.611, so t is about 0.700, and a point with p.x = 0.700 p.z comes out at x = 1.
  const float t = std::tan(35.0f * 0.0174532942f);
  for (auto _ : state) {
    for (const ZqPoint3<float>& p : points) {
      benchmark::DoNotOptimize(ZqPoint2<float>(p.x / (t * p.z), p.y / (t * p.z)));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(points.size()));
}

// DenseRange includes both ends, so this runs kinds 0, 1, 2 and 3.
BENCHMARK(BM_CameraToLens)->DenseRange(0, 3);
BENCHMARK(BM_LensToCamera)->DenseRange(0, 3);
BENCHMARK(BM_ArrayToCamera);
BENCHMARK(BM_PlainPinholeLoop);

}  // namespace
