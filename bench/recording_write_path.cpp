// The recording write path.
//
// BM_FlacArrayAudioInto51File: 64-microphone array audio (the demo array, at 44.1 kHz: array
// configurations are made for 44.1 kHz arrays) through the compression adapter into a 5.1 file,
// FLAC compressed, against the flac tool at level 0 on the same samples in the same run (the
// command of bench/flac_array_audio.cpp: one interleaved 16-bit channel at 48 kHz; the rate does
// not change the work per sample). Counters: samples per second of both, and our share of the tool's speed ("ratio").
// The signal is a tone per microphone under low noise. Needs python3 with python3-cryptography
// (the demo array's description) and the flac tool.
//
// BM_AddBlockCommandWhileTheDiskIsSlow: the delivering thread offers 64-channel blocks of 2048
// samples at ten times their pace while the I/O thread writes a 5.1 file onto a stream slowed to
// 2 MB/s (a third of the data rate) and 50 ms per flush. Counters: the call's p50, p99 and
// maximum in microseconds and p99 as a share of the audio period (goal: below 0.01).
#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <core/stream/block/PassthroughArrayAudioBlockDecoder.h>
#include <core/stream/block/StreamDataBlock.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <benchmark/benchmark.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {

// Sets the time step of the tone and the block period of the slow disk benchmark; the FLAC
// benchmark stamps its blocks with the demo array's rate instead.
constexpr double kSampleRateHz = 48000.0;
constexpr double kDemoArrayRateHz = 44100.0;
constexpr double kAudioSeconds = 10.0;

// The steady clock never jumps when the system time is adjusted, so differences cannot turn
// negative.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fills a block of interleaved 16-bit samples, all channels of one instant side by side.
// firstSample continues the tone's phase from block to block, and the generator is taken by
// reference so that the noise does not repeat. The caller passes the index of the first sample per
// channel, not a byte offset.
std::shared_ptr<ZqHeapDataBlock> ToneBlock(int channels, int samplesPerChannel, long long firstSample,
                                           std::mt19937& random) {
  std::normal_distribution<double> noise(0.0, 40.0);
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(channels) * samplesPerChannel * 2);
  auto* samples = static_cast<int16_t*>(block->Data());
  for (int s = 0; s < samplesPerChannel; ++s) {
    const double t = static_cast<double>(firstSample + s) / kSampleRateHz;
    for (int c = 0; c < channels; ++c) {
      // Each channel lags the one before by 20 µs, which is 7.2 degrees of the 1 kHz tone, so
      // neighbours are similar but not equal. The peak of 3000 plus noise with a deviation of 40
      // stays far inside the 16-bit range, so the cast below does not wrap.
      const double tone = 3000.0 * std::sin(2.0 * M_PI * 1000.0 * (t - c * 2.0e-5));
      samples[s * channels + c] = static_cast<int16_t>(std::lround(tone + noise(random)));
    }
  }
  return block;
}

// Prepares all samples first, both as blocks in memory and as one raw file, then times the writer
// and the flac tool in turn on the same data. Interleaving the two within an iteration exposes
// them to similar machine load.
void BM_FlacArrayAudioInto51File(benchmark::State& state) {
  ZqScopedXdgFolders folders;
  if (!ZqSpiral64Resources::WriteStore(false)) {
    state.SkipWithError(ZqSpiral64Resources::kNotWritten);
    return;
  }
  if (!zqtest::HasTool("flac")) {
    state.SkipWithError("the flac tool is not installed");
    return;
  }
  // The same list creates the array configuration and later becomes the group's attributes in the
  // file, so the channel count of the blocks matches the array the file describes.
  const ZqKeyValueList group{{"ArraySampleRate", kDemoArrayRateHz},
                             {"ArraySerial", "bench"},
                             {"ArrayFirmwareVersion", "1.2.0"},
                             {"ArrayType", "VRC-Spiral64"}};
  const auto configuration = ArrayConfiguration::Create(group);
  const int channels = configuration->GetNumberOfChannels();
  const int samplesPerChannel = configuration->GetSamplesPerChannel();
  // Rounds down to whole blocks: with 2048 samples per channel, 441,000 / 2048 gives 215 blocks,
  // slightly under ten seconds.
  const int blocks = static_cast<int>(kAudioSeconds * kDemoArrayRateHz / samplesPerChannel);
  // A fixed seed makes the noise, and with it the compressed size, repeatable between runs.
  std::mt19937 random(3);
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> pcm;
  ZqTestTempFolder folder;
  {
    std::ofstream raw(folder / "array.raw", std::ios::binary);
    for (int b = 0; b < blocks; ++b) {
      auto block = std::make_shared<MultiplexedStreamBlock>();
      // Time stamps follow from the block number and not from a running sum, so rounding does not
      // build up. With 2048 samples per channel, block 1 lies 46,439,909 ns after block 0.
      block->blockIdentifier =
          BlockIdentifier{{0, 0},
                          ZqTimestamp(1'700'000'000'000'000'000LL +
                                      static_cast<long long>(b * samplesPerChannel * 1e9 / kDemoArrayRateHz))};
      block->data = ToneBlock(channels, samplesPerChannel, static_cast<long long>(b) * samplesPerChannel, random);
      raw.write(static_cast<const char*>(block->data->Data()), static_cast<std::streamsize>(block->data->Size()));
      pcm.push_back(block);
    }
  }
  // Counts samples over all channels, which is also what the tool sees, since it reads the
  // interleaved data as a single channel.
  const double samples = static_cast<double>(blocks) * channels * samplesPerChannel;
  // The raw file has no header, so byte order, sign, width and channel count must be spelled out
  // and match what ToneBlock writes. The -f option lets later iterations overwrite the same output
  // file.
  const std::string flacCommand =
      "flac -s -f -0 --blocksize=4096 --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
      "--sample-rate=48000 -o " +
      zqtest::Quoted((folder / "array.flac").string()) + " " + zqtest::Quoted((folder / "array.raw").string());
  double oursSeconds = 0.0;
  double toolSeconds = 0.0;
  int64_t fileBytes = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string path = (folder / ("array-" + std::to_string(run++) + ".vel")).string();
    // The clock covers opening the file, the attributes, the blocks and Close, so work the writer
    // postpones until closing is counted too.
    auto start = std::chrono::steady_clock::now();
    const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(
        path, FileVersion::Storage_Version_5_1, {{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}});
    // Counts come before the attributes that refer to group 0 and stream {0, 0}, and both come
    // before the first block. The slow disk benchmark keeps the same order.
    writer->SetStreamGroupCount(1);
    writer->SetSourceAttributes(ZqKeyValueList{{"Type", "File"}});
    writer->SetStreamCount(0, 1);
    writer->SetGroupAttributes(0, group);
    writer->SetStreamAttributes({0, 0},
                                ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Int16Interleaved"}});
    for (const auto& block : pcm) writer->AppendBlock(block);
    writer->Close();
    oursSeconds += SecondsSince(start);
    // Read after Close and before the file is removed; the last iteration's value is the one used
    // for the compression counter.
    fileBytes = writer->BytesWritten();
    std::filesystem::remove(path);

    start = std::chrono::steady_clock::now();
    const auto result = zqtest::Run(flacCommand);
    // Includes starting the process as well as the encoding, and is added before the exit code is
    // looked at.
    toolSeconds += SecondsSince(start);
    if (result.exitCode != 0) {
      state.SkipWithError(("flac failed: " + result.output).c_str());
      return;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ours_samples_per_s"] = samples * iterations / oursSeconds;
  state.counters["flac0_samples_per_s"] = samples * iterations / toolSeconds;
  // Time of the tool over ours: 2 s against 1 s gives 2, meaning the writer is twice as fast.
  state.counters["ratio"] = toolSeconds / oursSeconds;
  // Raw size at two bytes per sample over the size of the whole file, container data included, so
  // higher means smaller output.
  state.counters["compression"] = samples * 2.0 / static_cast<double>(fileBytes);
}
BENCHMARK(BM_FlacArrayAudioInto51File)->Unit(benchmark::kMillisecond)->Iterations(5);

// A file stream that takes its time: writes at a fixed byte rate, flushes with a fixed delay.
class SlowStream : public ZqIoStream {
 public:
  // Shares ownership of the wrapped stream, to which every call is forwarded. Only Write and Sync
  // add a delay; reading, positioning and mapping run at the wrapped stream's own speed.
  SlowStream(std::shared_ptr<ZqIoStream> file, double bytesPerSecond, std::chrono::milliseconds flush)
      : mFile(std::move(file)), mBytesPerSecond(bytesPerSecond), mFlush(flush) {}

  void Close() override { mFile->Close(); }
  std::string GetId() const override { return "slow " + mFile->GetId(); }
  void SetCachingDisabled(bool disabled) override { mFile->SetCachingDisabled(disabled); }
  bool IsSeekable() const override { return mFile->IsSeekable(); }
  void SetBufferSize(int64_t size) override { mFile->SetBufferSize(size); }
  ZqDataBlock* MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) override {
    return mFile->MapAsDataBlock(offset, size, readOnly);
  }
  void Read(void* buffer, int64_t size) override { mFile->Read(buffer, size); }
  int64_t GetReadPosition() const override { return mFile->GetReadPosition(); }
  void SetReadPosition(int64_t position) override { mFile->SetReadPosition(position); }
  void OffsetReadPosition(int64_t delta) override { mFile->OffsetReadPosition(delta); }
  bool HasReachedEndOfStream() const override { return mFile->HasReachedEndOfStream(); }
  int64_t Length() const override { return mFile->Length(); }
  // Sleeps on the calling thread in proportion to the size, then does the real write, so the given
  // rate is an upper bound. At 2 MB/s, 262,144 bytes take at least 131 ms.
  void Write(const void* data, int64_t size) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(size) / mBytesPerSecond));
    mFile->Write(data, size);
  }
  int64_t GetWritePosition() override { return mFile->GetWritePosition(); }
  void SetWritePosition(int64_t position) override { mFile->SetWritePosition(position); }
  void OffsetWritePosition(int64_t delta) override { mFile->OffsetWritePosition(delta); }
  // The delay comes on top of whatever the real sync takes.
  void Sync() override {
    std::this_thread::sleep_for(mFlush);
    mFile->Sync();
  }
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override {
    mFile->SetFinalPath(finalPath, fsyncOnClose);
  }

 private:
  std::shared_ptr<ZqIoStream> mFile;
  double mBytesPerSecond;
  std::chrono::milliseconds mFlush;
};

// Measures how long the delivering thread is held up by AddBlockCommand, not how fast the file
// gets written. The blocks are built beforehand, so the timed call contains none of their
// preparation.
void BM_AddBlockCommandWhileTheDiskIsSlow(benchmark::State& state) {
  constexpr int kChannels = 64;
  constexpr int kSamplesPerChannel = 2048;
  constexpr int kBlocks = 400;  // 17 s of audio, 1.7 s of offering
  // 2048 / 48,000 s is about 42.7 ms, the time one block of audio lasts.
  const double periodSeconds = kSamplesPerChannel / kSampleRateHz;
  std::mt19937 random(9);
  const auto decoder = std::make_shared<PassthroughArrayAudioBlockDecoder>();
  // All 400 blocks point to this one buffer of 262,144 bytes, which avoids holding about 105 MB
  // and keeps sample generation out of the loop.
  const auto base = std::make_shared<ZqHeapDataBlock>(*ToneBlock(kChannels, kSamplesPerChannel, 0, random));
  ZqTestTempFolder folder;
  std::vector<double> latencies;
  for (auto _ : state) {
    // Emptied per iteration, so the percentiles after the loop describe the last iteration and do
    // not mix runs.
    latencies.clear();
    const std::string path = (folder / ("slow-" + std::to_string(state.iterations()) + ".vel")).string();
    std::filesystem::remove(path);
    // Passed to the synchronizer so that its writer is opened on a SlowStream instead of directly
    // on the file. The version and format arguments are ignored: the writer is always the 5.1 one
    // with its default formats.
    const auto factory = [](const std::string& file, FileVersion, const StreamsWriterSynchronizer::FormatMap&) {
      auto writer = std::make_shared<StreamsStorageWriter_5_1>();
      writer->OpenStream(std::make_shared<SlowStream>(ZqFileIoStream::Open(file, ZqStream::ReadWriteTruncate),
                                                      2'000'000.0, std::chrono::milliseconds(50)));
      return std::shared_ptr<MultiplexedOutputStreams>(writer);
    };
    std::vector<std::shared_ptr<StreamDataBlock>> blocks;
    const long long startNs = ZqTimestamp::Now().GetNanoSeconds();
    for (int b = 0; b < kBlocks; ++b) {
      auto block = std::make_shared<MultiplexedStreamBlock>();
      // Stamps are a full audio period apart, though the blocks are offered ten times faster:
      // block 3 is stamped 128 ms after the start but offered after 12.8 ms.
      block->blockIdentifier =
          BlockIdentifier{{0, 0}, ZqTimestamp(startNs + static_cast<long long>(b * periodSeconds * 1e9))};
      block->data = base;
      blocks.push_back(StreamDataBlock::Create("ArrayAudio", block, StreamEvent{}, decoder, nullptr, nullptr, nullptr,
                                               false, ZqTimestamp(), nullptr));
    }
    {
      // Lives in its own scope so that its destructor runs before the timer resumes, which leaves
      // the slow end of the writing out of the benchmark's time.
      StreamsWriterSynchronizer synchronizer(path, FileWriterOptions{}, {}, 0, factory);
      synchronizer.SetStreamGroupCount(1);
      synchronizer.SetSourceAttributes(ZqKeyValueList{{"Name", "bench"}});
      synchronizer.SetStreamCount(0, 1);
      synchronizer.SetGroupAttributes(0, ZqKeyValueList{});
      synchronizer.SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", "ArrayAudio"}});
      const auto start = std::chrono::steady_clock::now();
      for (int b = 0; b < kBlocks; ++b) {
        // Waits for a point computed from the common start, so one slow call does not push back
        // all later ones. If the thread is already late, the wait returns at once and the backlog
        // is offered without pause.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(b * periodSeconds / 10.0));
        const auto before = std::chrono::steady_clock::now();
        synchronizer.AddBlockCommand(blocks[b]);
        latencies.push_back(SecondsSince(before));
      }
      state.PauseTiming();
      synchronizer.AddClearFifoCommand();
    }
    state.ResumeTiming();
  }
  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted, non-empty list. With 400 latencies, 0.99 picks index 396, which leaves three
  // larger values above it; the minimum keeps a share of 1.0 on the last element.
  const auto at = [&latencies](double share) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(share * latencies.size()))];
  };
  state.counters["p50_us"] = at(0.5) * 1e6;
  state.counters["p99_us"] = at(0.99) * 1e6;
  state.counters["max_us"] = latencies.back() * 1e6;
  state.counters["period_us"] = periodSeconds * 1e6;
  // The goal of 0.01 corresponds to about 427 µs of the 42,667 µs period.
  state.counters["p99_share_of_period"] = at(0.99) / periodSeconds;
}
BENCHMARK(BM_AddBlockCommandWhileTheDiskIsSlow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
