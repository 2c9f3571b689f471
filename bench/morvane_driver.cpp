// One vendor request round trip through the USB array driver (a forced version read and a
// status read) next to the bare control transfer of the same request, all on the tests'
// simulated array controller: the difference is the driver's own cost per request.
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "shared/simulated_array.h"

namespace {

void BM_BareVersionControlTransfer(benchmark::State& state) {
  auto array = MakeBenchSimulatedArray();
  std::array<uint8_t, 140> reply{};
  uint64_t calls = 0;
  for (auto _ : state) {
    int32_t transferred = 0;
    array->ControlTransfer(0xC0, 0xAA, 0, 0, reply.data(), 140, transferred, 1000);
    benchmark::DoNotOptimize(transferred);
    benchmark::DoNotOptimize(reply);
    if (++calls % 4096 == 0) array->ClearRequests();  // the record stays small; same cost on every side
  }
}

void BM_DriverVersionRead(benchmark::State& state) {
  auto array = MakeBenchSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  uint64_t calls = 0;
  for (auto _ : state) {
    MvVersion version = device._GetDeviceVersion(MvVersionRequest::Reread);
    benchmark::DoNotOptimize(version);
    if (++calls % 4096 == 0) array->ClearRequests();  // the record stays small; same cost on every side
  }
}

void BM_DriverCachedVersion(benchmark::State& state) {
  auto array = MakeBenchSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  for (auto _ : state) {
    MvVersion version = device.GetDeviceVersion();
    benchmark::DoNotOptimize(version);
  }
}

void BM_BareStatusControlTransfer(benchmark::State& state) {
  auto array = MakeBenchSimulatedArray();
  std::array<uint8_t, 36> reply{};
  uint64_t calls = 0;
  for (auto _ : state) {
    int32_t transferred = 0;
    array->ControlTransfer(0xC0, 0xAB, 0, 0, reply.data(), 36, transferred, 1000);
    benchmark::DoNotOptimize(transferred);
    benchmark::DoNotOptimize(reply);
    if (++calls % 4096 == 0) array->ClearRequests();  // the record stays small; same cost on every side
  }
}

void BM_DriverStatusRead(benchmark::State& state) {
  auto array = MakeBenchSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  uint64_t calls = 0;
  for (auto _ : state) {
    MvDeviceStatus status = device.GetDeviceStatus();
    benchmark::DoNotOptimize(status);
    if (++calls % 4096 == 0) array->ClearRequests();  // the record stays small; same cost on every side
  }
}

}  // namespace

BENCHMARK(BM_BareVersionControlTransfer);
BENCHMARK(BM_DriverVersionRead);
BENCHMARK(BM_DriverCachedVersion);
BENCHMARK(BM_BareStatusControlTransfer);
BENCHMARK(BM_DriverStatusRead);
