// One whole screen frame of the handheld unit (320 x 240 RGB565, 153,600 bytes, command 226) on
// the simulated controller card of the tests:
// - through the controller-card library over USB (its control write and its bulk chunks through
//   a host callback table on the simulated USB device), next to the bare control and bulk
//   transfers of the same bytes on the same device: the library's own cost per frame (goal: at
//   most 1.2 times the bare transfers);
// - through the library over the serial line on a pseudo-terminal: the counter line_per_payload
//   is the bytes on the line per payload byte (goal: at most 1.1). A real line at 115200 baud
//   carries about 11.5 kB/s, some 13.6 s per frame: the display is usable over USB only.
#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

namespace {

constexpr uint32_t kFrameBytes = 320 * 240 * 2;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  return frame;
}

void BM_BareFrameTransfers(benchmark::State& state) {
  ZqHalCardSession session(ZqCardFace::Usb);
  ZqSimulatedControllerCardUsbDevice& device = session.Device();
  auto frame = Frame();
  for (auto _ : state) {
    int32_t transferred = 0;
    device.ControlTransfer(0x40, 226, static_cast<uint16_t>(kFrameBytes), static_cast<uint16_t>(kFrameBytes >> 16),
                           nullptr, 0, transferred, 5000);
    for (uint32_t at = 0; at < kFrameBytes; at += 4096) {
      const int32_t chunk = static_cast<int32_t>(std::min<uint32_t>(4096, kFrameBytes - at));
      device.BulkTransfer(0x01, frame.data() + at, chunk, transferred, 1000);
    }
    benchmark::DoNotOptimize(transferred);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}

void BM_LibraryFrameOverUsb(benchmark::State& state) {
  ZqHalCardSession session(ZqCardFace::Usb);
  const auto frame = Frame();
  for (auto _ : state) {
    const uint32_t status = libzqhal_write_complete_screen_frame(session.Handle(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(status);
    // The host's log stays small (the card's own is bounded).
    session.Host().ClearCalls();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}

void BM_LibraryFrameOverSerial(benchmark::State& state) {
  ZqHalCardSession session(ZqCardFace::Serial);
  const auto frame = Frame();
  const size_t before = session.Port().GetBytesSeen();
  for (auto _ : state) {
    const uint32_t status = libzqhal_write_complete_screen_frame(session.Handle(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(status);
    session.Port().ClearFrames();
  }
  const double line = static_cast<double>(session.Port().GetBytesSeen() - before);
  state.counters["line_per_payload"] = line / (static_cast<double>(state.iterations()) * kFrameBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}

}  // namespace

BENCHMARK(BM_BareFrameTransfers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryFrameOverUsb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryFrameOverSerial)->Unit(benchmark::kMillisecond);
