// One frame of each of the Fendral unit's games at 320x240 while it is played: drawn, then
// converted to RGB565 as the display sends it; next to clearing and copying a full frame. The
// games ask for the next frame at the end of each, so items_per_second is their frame rate on the
// simulated card, without the transfer.
#include <zqf/handheld/BreakoutGame.h>
#include <zqf/handheld/KeytarHeroGame.h>
#include <zqf/handheld/SnakeGame.h>
#include <zqf/handheld/ZqGameEnvironment.h>
#include <zqf/quillback/FendralDisplayDevice.h>

#include <benchmark/benchmark.h>

#include "handheld/ZqTestDisplayDevice.h"

#include <memory>
#include <vector>

namespace {

constexpr size_t kPixels = size_t(Fendral::kDisplayWidth) * Fendral::kDisplayHeight;

template <typename Game>
void RunFrames(benchmark::State& state, std::shared_ptr<Game> game, int startButton) {
  ZqTestDisplayDevice<Fendral> display;
  game->Init(
      display, [](Fendral::BuzzerPattern) {}, [] {}, [] {});
  game->HandleEvent(display, Fendral::Button{startButton}, ZqHardwareEvent::Press);
  auto frame = std::make_unique<ZqScreenFrame<Fendral>>();
  std::vector<uint8_t> out(FendralDisplayDevice::kFrameBytes);
  for (auto _ : state) {
    frame->pixels.fill(0);
    game->RenderFrame(*frame, display);
    const uint8_t* planes = frame->pixels.data();
    ZqConvertToRgb565BigEndian(planes, planes + kPixels, planes + 2 * kPixels, out.data(), kPixels);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Every game runs on a fixed seed and a clock that moves 20 ms a frame.
struct Environment {
  std::chrono::steady_clock::time_point now{};
  ZqScopedGameEnvironment scoped{1, [this] { return now += std::chrono::milliseconds(20); }};
};

void BM_SnakeFrame(benchmark::State& state) {
  Environment environment;
  RunFrames(state, std::make_shared<SnakeGame<Fendral>>(0, 0, 320, 240, 10), 1);
}
BENCHMARK(BM_SnakeFrame)->Unit(benchmark::kMicrosecond);

void BM_BreakoutFrame(benchmark::State& state) {
  Environment environment;
  auto game = std::make_shared<BreakoutGame<Fendral>>(0, 0, 320, 240, 10);
  RunFrames(state, game, 1);
}
BENCHMARK(BM_BreakoutFrame)->Unit(benchmark::kMicrosecond);

void BM_KeytarHeroFrame(benchmark::State& state) {
  Environment environment;
  RunFrames(state, std::make_shared<KeytarHeroGame<Fendral>>(320, 240), 1);
}
BENCHMARK(BM_KeytarHeroFrame)->Unit(benchmark::kMicrosecond);

void BM_ClearFrame(benchmark::State& state) {
  auto frame = std::make_unique<ZqScreenFrame<Fendral>>();
  for (auto _ : state) {
    frame->pixels.fill(0);
    benchmark::DoNotOptimize(frame->pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClearFrame)->Unit(benchmark::kMicrosecond);

void BM_CopyFrame(benchmark::State& state) {
  auto from = std::make_unique<ZqScreenFrame<Fendral>>();
  auto to = std::make_unique<ZqScreenFrame<Fendral>>();
  for (auto _ : state) {
    *to = *from;
    benchmark::DoNotOptimize(to->pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
