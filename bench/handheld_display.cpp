// The Fendral display's frame path: a full screen rendered, converted to RGB565 and written to
// the simulated main card through the library session, next to the bare 153,600-byte bulk write
// of a simulated USB device (goal: at most 1.5 times as long), for the test picture that covers
// the frame (BM_FrameToSimulatedCard) and for the unit's main screen while it records
// (BM_MainScreenFrameToSimulatedCard: its header, texts, pictures and bars, drawn on black); and
// the conversion alone next to a plain per-pixel loop (goal: at least as fast). The other entries
// time the parts; BM_FilledFrameToSimulatedCard is the floor of a screen that covers the frame
// (a fill of all planes). items_per_second is frames per second.
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/quillback/FendralDisplayDevice.h>
#include <zqf/quillback/ZqQuillbackApi.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include <benchmark/benchmark.h>

#include "quillback/FendralHardwareTestSupport.h"
#include "usb/access/ZqSimulatedUsbDevice.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kPixels = size_t(Fendral::kDisplayWidth) * Fendral::kDisplayHeight;

// A screen that draws the test picture anew for every frame.
template <void (*Draw)(ZqScreenFrame<Fendral>&)>
class BenchScreen : public ZqEmbeddedScreenController<Fendral> {
 public:
  void Init(ZqDisplayDevice&, BuzzerFunction, std::function<void()>, std::function<void()>) override {}
  void HandleEvent(ZqDisplayDevice&, Fendral::Button, ZqHardwareEvent) override {}
  void RenderFrame(ZqScreenFrame<Fendral>& frame, ZqDisplayDevice&) override { Draw(frame); }
  bool CoversWholeFrame() const override { return true; }
};

template <void (*Draw)(ZqScreenFrame<Fendral>&)>
void FrameToSimulatedCard(benchmark::State& state) {
  ZqSimulatedControllerCard card;
  auto device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
  ZqQuillbackApi api(device);
  // The display's work runs on the calling thread here.
  auto gate = std::make_shared<FendralWorkGate>([](std::function<void()> work) { work(); });
  FendralBuzzerController::Binding buzzer;
  FendralDisplayDevice display(api, gate, buzzer);
  display.SetScreenController(std::make_shared<BenchScreen<Draw>>());
  for (auto _ : state) {
    display.TriggerRedraw();
    card.ClearRequests();
  }
  if (card.LastScreenFrame().size() != FendralDisplayDevice::kFrameBytes) state.SkipWithError("no frame arrived");
  state.SetItemsProcessed(state.iterations());
}

void BM_FrameToSimulatedCard(benchmark::State& state) { FrameToSimulatedCard<&ZqRecordingScreen::Draw>(state); }
BENCHMARK(BM_FrameToSimulatedCard)->Unit(benchmark::kMicrosecond);

// The least any screen that sets the whole frame can cost: one byte value stored over all planes.
void FillFrame(ZqScreenFrame<Fendral>& frame) { std::memset(frame.pixels.data(), 0x5A, frame.pixels.size()); }

void BM_FilledFrameToSimulatedCard(benchmark::State& state) { FrameToSimulatedCard<&FillFrame>(state); }
BENCHMARK(BM_FilledFrameToSimulatedCard)->Unit(benchmark::kMicrosecond);

// The bulk phase alone, in the chunks the library sends, into a device that keeps the bytes.
void BM_BareBulkWriteOfAFrame(benchmark::State& state) {
  std::vector<uint8_t> kept(FendralDisplayDevice::kFrameBytes);
  size_t at = 0;
  ZqSimulatedUsbDevice::Identity identity;
  auto device = std::make_shared<ZqSimulatedUsbDevice>(identity);
  auto configuration = std::make_shared<ZqUsbConfig>();
  configuration->value = 1;
  auto interface = std::make_shared<ZqUsbInterface>();
  interface->number = 0;
  interface->endpoints = {{{0x01, false, 512, 0, 0}}};
  configuration->interfaces.push_back(interface);
  device->SetConfigurations({configuration}, 1);
  device->SetTransferHandler([&](uint8_t, unsigned char* data, int32_t length) {
    std::memcpy(kept.data() + at, data, static_cast<size_t>(length));
    at = (at + static_cast<size_t>(length)) % kept.size();
    return length;
  });
  device->Open();
  device->SetActiveConfig(device->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached).front());
  device->ClaimInterface(device->GetInterface(0));
  std::vector<uint8_t> frame(FendralDisplayDevice::kFrameBytes, 0x5A);
  for (auto _ : state) {
    for (size_t offset = 0; offset < frame.size(); offset += ZqSimulatedControllerCard::kBulkChunk) {
      const auto length =
          static_cast<int32_t>(std::min<size_t>(ZqSimulatedControllerCard::kBulkChunk, frame.size() - offset));
      std::vector<uint8_t> copy(frame.begin() + offset,
                                frame.begin() + offset + length);  // as the host callback copies
      int32_t transferred = 0;
      device->BulkTransfer(0x01, copy.data(), length, transferred, 1000);
    }
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareBulkWriteOfAFrame)->Unit(benchmark::kMicrosecond);

struct Planes {
  std::unique_ptr<ZqScreenFrame<Fendral>> frame = std::make_unique<ZqScreenFrame<Fendral>>();
  std::vector<uint8_t> out = std::vector<uint8_t>(FendralDisplayDevice::kFrameBytes);
  Planes() { ZqRecordingScreen::Draw(*frame); }
  const uint8_t* Plane(size_t k) const { return frame->pixels.data() + k * kPixels; }
};

void BM_ConvertToRgb565(benchmark::State& state) {
  Planes planes;
  for (auto _ : state) {
    ZqConvertToRgb565BigEndian(planes.Plane(0), planes.Plane(1), planes.Plane(2), planes.out.data(), kPixels);
    benchmark::DoNotOptimize(planes.out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertToRgb565)->Unit(benchmark::kMicrosecond);

// The formula of the display, one pixel after the other as a 16-bit value.
__attribute__((noinline)) void PlainLoop(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out,
                                         size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t value = static_cast<uint16_t>(((r[i] & 0xF8) << 8) | ((g[i] & 0xFC) << 3) | (b[i] >> 3));
    out[2 * i] = static_cast<uint8_t>(value >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(value & 0xFF);
  }
}

void BM_PlainPerPixelLoop(benchmark::State& state) {
  Planes planes;
  for (auto _ : state) {
    PlainLoop(planes.Plane(0), planes.Plane(1), planes.Plane(2), planes.out.data(), kPixels);
    benchmark::DoNotOptimize(planes.out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainPerPixelLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The parts of the frame path: the test screen's drawing, and the write through the session.
void BM_RenderTestScreenOnly(benchmark::State& state) {
  Planes planes;
  for (auto _ : state) {
    ZqRecordingScreen::Draw(*planes.frame);
    benchmark::DoNotOptimize(planes.frame->pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderTestScreenOnly)->Unit(benchmark::kMicrosecond);

void BM_SessionFrameWriteOnly(benchmark::State& state) {
  ZqSimulatedControllerCard card;
  auto device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
  ZqQuillbackApi api(device);
  std::vector<uint8_t> frame(FendralDisplayDevice::kFrameBytes, 0x5A);
  const auto block = ZqWrappedDataBlock::Create(frame.data(), frame.size(), [] {});
  for (auto _ : state) {
    api.WriteCompleteScreenFrame(*block);
    card.ClearRequests();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionFrameWriteOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

#include <zqf/handheld/MenuController.h>

#include "handheld/ZqScreenFixtures.h"

#include "handheld/ZqTestDisplayDevice.h"

namespace {

// One frame of a twelve-row menu at 320x240, drawn and converted to RGB565, next to clearing
// and copying a full frame. Figures only.
void BM_MenuFrameDrawnAndConverted(benchmark::State& state) {
  ZqScreenSprites sprites;
  ZqTestDisplayDevice<Fendral> display;
  auto menu = std::make_shared<ZqCountingMenu<Fendral>>(12);
  menu->Init(
      display, {}, [] {}, [] {});
  Planes planes;
  for (auto _ : state) {
    planes.frame->pixels.fill(0);
    menu->RenderFrame(*planes.frame, display);
    ZqConvertToRgb565BigEndian(planes.Plane(0), planes.Plane(1), planes.Plane(2), planes.out.data(), kPixels);
    benchmark::DoNotOptimize(planes.out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MenuFrameDrawnAndConverted)->Unit(benchmark::kMicrosecond);

void BM_ClearFullFrame(benchmark::State& state) {
  Planes planes;
  for (auto _ : state) {
    planes.frame->pixels.fill(0);
    benchmark::DoNotOptimize(planes.frame->pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClearFullFrame)->Unit(benchmark::kMicrosecond);

void BM_CopyFullFrame(benchmark::State& state) {
  Planes planes;
  auto copy = std::make_unique<ZqScreenFrame<Fendral>>();
  for (auto _ : state) {
    *copy = *planes.frame;
    benchmark::DoNotOptimize(copy->pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyFullFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

#include <modules/node/WduMainController.h>
#include <modules/node/WduState.h>
#include <zqf/handheld/NavigationController.h>
#include <zqf/image/ZqAvatar.h>

#include <chrono>
#include <thread>

namespace {

// The frame the unit shows most: its main screen while a source records (the clock and the
// recording time redrawn every second), as the root of the unit's navigation, through the
// display device to the simulated card, as BM_FrameToSimulatedCard (same goal).
void BM_MainScreenFrameToSimulatedCard(benchmark::State& state) {
  ZqScreenSprites sprites;
  ZqSimulatedControllerCard card;
  auto device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
  ZqQuillbackApi api(device);
  // Work of this thread runs at once; the screens' timeouts (their second's redraw, the dimming
  // after 30 s) post from timer threads and are dropped, so that every frame is the bench's own.
  const std::thread::id self = std::this_thread::get_id();
  auto gate = std::make_shared<FendralWorkGate>([self](std::function<void()> work) {
    if (std::this_thread::get_id() == self) work();
  });
  FendralBuzzerController::Binding buzzer;
  FendralDisplayDevice display(api, gate, buzzer);
  auto unit = std::make_shared<WduState>([](std::function<void()> f) { f(); },
                                         WduState::ServerInformation{"unit-7", ZqVersion(1, 4, 2, "")}, 1000);
  auto main = std::make_shared<WduMainController<Fendral>>(unit);
  display.SetScreenController(std::make_shared<NavigationController<Fendral>>(main));
  StorageStatus storage;
  storage.bytesFree = 40000000000;
  storage.bytesTotal = 64000000000;
  storage.nominalDataRate = 7000000;
  unit->SetStorageStatus(storage);
  BatteryStatus battery;
  battery.state = BatteryStatus::State::ConnectedToExternalPowerAndCharging;
  battery.chargePercent = {47, 0, 100};
  unit->SetBatteryStatus(battery);
  unit->SetWifiStatus(WduState::WifiStatus::Enabled);
  WduState::ConnectedSource source;
  source.serial = "ZQ-0042";
  source.sampleRate = 48000.0;
  source.avatar = std::make_shared<ZqAvatar>(
      ZqAvatar::Png, ZqAvatar::Front, std::string(ZQ_TEST_DATA_DIR "/RecorderUnit_gfx/fendralBackView_122x87.png"),
      ZqSize2<int>(122, 87));
  unit->SetConnectedSources({source});
  unit->SetRecordingState(WduRecordingState::Recording{std::chrono::seconds(3723)});
  if (main->CurrentState() != WduMainController<Fendral>::State::RecordingSource) {
    state.SkipWithError("the main screen does not show the recording");
  }
  for (auto _ : state) {
    display.TriggerRedraw();
    card.ClearRequests();
  }
  if (card.LastScreenFrame().size() != FendralDisplayDevice::kFrameBytes) state.SkipWithError("no frame arrived");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MainScreenFrameToSimulatedCard)->Unit(benchmark::kMicrosecond);

}  // namespace
