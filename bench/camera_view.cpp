// One 1280 x 720 frame of the camera view on llvmpipe, the way an exporter makes it: a new
// camera picture handed to the image plane, uploaded (with its mipmaps), drawn through the lens
// on the divided quad and read back as RGB. The floor beside it is the least such a frame takes
// on the same GL: one texture upload (into the texture's storage, as the image plane writes a
// picture of an unchanged shape), one textured quad over the view, one RGB read-back.
// "ratio" is the camera view's frame over the floor's, both measured in the same run; the
// context of the run names LP_NUM_THREADS (llvmpipe's threads; unset means one per core) and
// the cores.
#include "view_frames.h"

#include <benchmark/benchmark.h>

namespace {

using view_bench::CameraViewRig;
using view_bench::FloorRig;

// Named in the run's context, before the benchmarks run.
const bool kRunContext = [] {
  view_bench::AddRunContext();
  return true;
}();

void BM_CameraViewFrame(benchmark::State& state) {
  CameraViewRig rig;
  rig.Frame();
  for (auto _ : state) {
    rig.Frame();
  }
}
BENCHMARK(BM_CameraViewFrame)->Unit(benchmark::kMillisecond);

void BM_FloorFrame(benchmark::State& state) {
  FloorRig rig;
  rig.Frame();
  for (auto _ : state) {
    rig.Frame();
  }
}
BENCHMARK(BM_FloorFrame)->Unit(benchmark::kMillisecond);

// Both frames in turn, so that the machine's load weighs on them alike.
void BM_CameraViewOverFloor(benchmark::State& state) {
  CameraViewRig view;
  view_bench::AgainstFloor(state, "view_ms", [&] { view.Frame(); });
}
BENCHMARK(BM_CameraViewOverFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
