// The file resource's trigger on the audio thread: one 5.8 ms block (256 samples at 44.1 kHz)
// of a 60 s int16 recording played, handed to the synchroniser, while another thread keeps
// jumping and changing the loop. The counters give the percentiles of one trigger in
// microseconds; the audio period is 5,805 us, so a tenth of it is 580 us.
#include "support/ZqTestTempFolder.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/session/FileSessionResource.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Time of the first block in nanoseconds; the jump and loop positions below are offsets from it,
// so they move with it.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int kBlocks = 6000;  // 10 ms each
constexpr int64_t kBlockNs = 10'000'000;
constexpr int64_t kPeriodNs = FileSessionResource::kPullPeriodNs;

// Writes one group with one mono stream and returns the file's path. Every block holds the same
// 480-sample ramp, which peaks at 479 * 50 = 23950 and so fits int16.
std::string WriteRecording(const ZqTestTempFolder& folder) {
  const std::string path = (folder / "bench.zqlint16").string();
  std::vector<int16_t> samples(480);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 50);
  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  // These must agree with the blocks appended below: 480 samples at 48000 Hz last 10 ms, which is
  // kBlockNs.
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                                    {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                                    {"SampleRate", ZqValue(48000.0)},
                                                                    {"SamplesInBlock", ZqValue(480.0)},
                                                                    {"ChannelCount", ZqValue(1.0)}});
  for (int b = 0; b < kBlocks; ++b) {
    // Block b starts at b * 10 ms, so the blocks adjoin without gaps and the last, 5999, starts at
    // 59.99 s.
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t), std::nullopt)}));
  }
  // Closed before the path goes back, because the caller opens the file for reading at once.
  writer.Close();
  return path;
}

void BM_FileTriggerWhileJumpingAndLooping(benchmark::State& state) {
  // Declared first and so destroyed last, after the group and the resource that use the file in
  // it.
  ZqTestTempFolder folder;
  const auto group =
      PlaybackStreamGroup::Open(WriteRecording(folder), std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
  const auto file = std::make_shared<FileSessionResource>();
  file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({group}));
  file->StartReading();

  std::atomic<bool> stop{false};
  std::thread other([&] {
    int64_t step = 0;
    while (!stop.load()) {
      // The offset advances 7.919 s a step and wraps at 55 s: step 7 gives 55.433 s, hence 0.433
      // s. Even a loop that starts just below 55 s ends before 57 s, inside the 60 s recording.
      const int64_t at = kStartNs + (step * 7'919'000'000LL) % 55'000'000'000LL;
      if (step % 2 == 0) {
        file->JumpToPosition(ZqTimestamp(at), step % 4 == 0);
      } else {
        // Only odd steps come here; those divisible by 3 (3, 9, 15) turn looping off, the others
        // set a 2 s loop.
        file->HandleCommand("SetLooping", ZqKeyValueList{{"looping", ZqValue(step % 3 != 0)},
                                                         {"startTime", ZqTimestamp(at)},
                                                         {"endTime", ZqTimestamp(at + 2'000'000'000)}});
      }
      ++step;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<double> micros;
  micros.reserve(1 << 20);
  int64_t clock = 0;
  for (auto _ : state) {
    const ZqTimeRange range(ZqTimestamp(clock), ZqTimestamp(clock + kPeriodNs));
    // Each range starts where the last ended. The triggers run back to back, so this clock does
    // not follow real time.
    clock += kPeriodNs;
    const auto begin = std::chrono::steady_clock::now();
    file->TriggerFileLoop(range);
    const auto end = std::chrono::steady_clock::now();
    const double us = std::chrono::duration<double, std::micro>(end - begin).count();
    micros.push_back(us);
    state.SetIterationTime(us * 1e-6);
  }
  stop = true;
  // The thread uses stop and file by reference, so it must end before they go out of scope.
  other.join();
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double share) {
    // The index is rounded down and kept within the array: of 1000 times, share 0.5 takes index
    // 500.
    return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, static_cast<std::size_t>(share * micros.size()))];
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["p99.9_us"] = at(0.999);
  state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
}

// The 3 s count the trigger times reported by SetIterationTime alone, so a run lasts longer by the
// clock.
BENCHMARK(BM_FileTriggerWhileJumpingAndLooping)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace
