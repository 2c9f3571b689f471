// Raw capture of a USB array endpoint and the stream utilities:
// - a paced producer at 400 MB/s delivering isochronous transfers through the tests' simulated
//   array into a capture file on tmpfs, with the bytes lost, next to a plain loop writing the
//   same blocks to a file there;
// - the CRC-32 of the stream format over 1 GiB next to zlib's crc32 (goal: at least 0.8 of it);
// - a 1280x720 RAW10 frame to JPEG at quality 1.0 next to libjpeg-turbo compressing the same RGB.
#include <zqf/array/usb/stream/ZqMorvaneStream.h>
#include <zqf/array/usb/stream/ZqMorvaneUtil.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqRawImage.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "shared/simulated_array.h"

namespace {

// A whole multiple of kBlock (2^30 / 2^15 = 32768 blocks), so a loop that counts up in blocks ends
// exactly on 1 GiB.
constexpr uint64_t kGiB = 1ull << 30;
constexpr size_t kBlock = 32768;  // one isochronous transfer: 32 packets of 1024 bytes
// Decimal bytes per second. It is a double so that dividing a byte count by it keeps the fraction
// of a second: 32768 bytes give 81.92 us.
constexpr double kRate = 400e6;

// The process id in the name keeps two runs at the same time from writing to one file. Without
// /dev/shm the file goes to /tmp, and where that is on a disk the figures include the disk.
std::filesystem::path TmpfsFile(const char* name) {
  const std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  return folder / (std::string("zq-bench-") + name + "-" + std::to_string(::getpid()));
}

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> block(kBlock);
  // 131 is odd, so each stretch of 256 bytes holds every byte value once (7, 138, 13, ...) and
  // then repeats.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
  return block;
}

// The producer runs on its own thread and the stream's thread drains what it delivers. The time
// runs until TerminateStreamingThread has returned, so work still done during the stop counts too.
void BM_CaptureIso400MBps(benchmark::State& state) {
  const auto pattern = Pattern();
  const auto path = TmpfsFile("capture");
  for (auto _ : state) {
    auto array = MakeBenchSimulatedArray();
    auto handle = std::make_shared<ZqMorvaneStream::MvStreamHandle>();
    handle->endpoint = 0x87;
    handle->isIso = true;
    handle->ringBufferSize = 16777216;
    handle->usbDevice = array;
    handle->outputStream = std::make_shared<ZqFileIoStream>(path, ZqStream::WriteTruncate);
    ZqMorvaneStream::LaunchStreamingThread(handle);
    const auto start = std::chrono::steady_clock::now();
    // Written by the producer thread alone and read here only after the join, so it needs no
    // atomic.
    uint64_t delivered = 0;
    std::thread events([&] {
      // One block serves all deliveries, so filling it costs nothing inside the paced loop; its
      // bytes must not change after the first delivery.
      auto block = ZqHeapDataBlock::Create(kBlock);
      std::memcpy(block->Data(), pattern.data(), kBlock);
      while (delivered < kGiB) {
        // Due times count from the start, not from the previous delivery, so a late block is
        // followed by quicker ones until the average is back at the rate. Block 0 is due at once,
        // block 1 after 81,920 ns, and the whole GiB takes about 2.7 s.
        const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(delivered / kRate * 1e9));
        while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
        // A refused delivery leaves the count alone, so the same block is tried again at once, its
        // due time having passed.
        if (array->DeliverIsoToNext(0x87, block)) delivered += kBlock;
      }
    });
    events.join();
    ZqMorvaneStream::TerminateStreamingThread(handle);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    handle->outputStream->Close();
    // Counts what was delivered, not what reached the file, so it has to be read together with
    // lostBytes and fileMiB.
    state.counters["MBps"] = delivered / seconds / 1e6;
    state.counters["lostBytes"] = static_cast<double>(handle->overflowBytesLost + handle->writeBytesLost);
    state.counters["ringPeakMiB"] = handle->ringPeakFill / 1048576.0;
    state.counters["fileMiB"] = std::filesystem::file_size(path) / 1048576.0;
    std::filesystem::remove(path);
  }
}
// The counters are assigned, not summed, so with more iterations only the last one's figures would
// be reported.
BENCHMARK(BM_CaptureIso400MBps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1 GiB from bulk endpoint 0x81 at 400 MB/s in the production device's 2048-byte reads.
void BM_CaptureBulk1GiB(benchmark::State& state) {
  const auto path = TmpfsFile("bulk");
  for (auto _ : state) {
    auto array = MakeBenchSimulatedArray();
    array->diagnostics.pattern = Pattern();
    array->diagnostics.streamLength = kGiB;
    // The endpoint delivers at 400 MB/s, as a busy array's link does.
    const auto begin = std::chrono::steady_clock::now();
    // The handler refers to the local array and must not run once the iteration is over; the
    // stream is terminated before that.
    array->OnBulk(0x81, [&array, begin](uint8_t, unsigned char* data, int32_t length) {
      auto& source = array->diagnostics;
      // The pace follows the bytes served so far: the first read returns without waiting, and
      // after 2048 bytes the next is due 5.12 us from begin.
      const auto due = begin + std::chrono::nanoseconds(static_cast<int64_t>(source.served / kRate * 1e9));
      while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
      const size_t count = source.Serve(data, static_cast<size_t>(length));
      // An empty read is reported as a libusb timeout, not as a transfer of length 0.
      return count > 0 ? static_cast<int>(count) : static_cast<int>(LIBUSB_ERROR_TIMEOUT);
    });
    auto handle = std::make_shared<ZqMorvaneStream::MvStreamHandle>();
    handle->endpoint = 0x81;
    handle->ringBufferSize = 16777216;
    handle->usbDevice = array;
    handle->outputStream = std::make_shared<ZqFileIoStream>(path, ZqStream::WriteTruncate);
    const auto start = std::chrono::steady_clock::now();
    ZqMorvaneStream::LaunchStreamingThread(handle);
    array->diagnostics.WaitServed(kGiB, std::chrono::minutes(5));
    ZqMorvaneStream::TerminateStreamingThread(handle);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    handle->outputStream->Close();
    state.counters["MBps"] = kGiB / seconds / 1e6;
    state.counters["lostBytes"] = static_cast<double>(handle->overflowBytesLost + handle->writeBytesLost);
    state.counters["fileMiB"] = std::filesystem::file_size(path) / 1048576.0;
    std::filesystem::remove(path);
  }
}
BENCHMARK(BM_CaptureBulk1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline has no pacing, so it shows how fast the file system takes these blocks. The fclose
// is inside the timed span because stdio may still hold bytes until then.
void BM_PlainFileWriteOfTheSameBlocks(benchmark::State& state) {
  const auto pattern = Pattern();
  const auto path = TmpfsFile("plain");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FILE* file = std::fopen(path.c_str(), "wb");
    for (uint64_t written = 0; written < kGiB; written += kBlock) std::fwrite(pattern.data(), 1, kBlock, file);
    std::fclose(file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["MBps"] = kGiB / seconds / 1e6;
    std::filesystem::remove(path);
  }
}
BENCHMARK(BM_PlainFileWriteOfTheSameBlocks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1 GiB per iteration: four passes over 256 MiB.
const std::vector<uint8_t>& CrcData() {
  // Built on the first call, which both CRC benchmarks make before their timed loops, and then
  // shared, so both read the same bytes.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(256u << 20);
    // Takes bits 13 to 20 of the product, which gives 0 for i = 0 and 187 for i = 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    return bytes;
  }();
  return data;
}

void BM_Crc32Ours(benchmark::State& state) {
  const auto& data = CrcData();
  for (auto _ : state) {
    // Each pass continues from the previous result, so the four passes form one running checksum
    // over 1 GiB.
    uint32_t crc = 0;
    for (int pass = 0; pass < 4; ++pass)
      crc = ZqMorvaneUtil::crc32(crc, data.data(), static_cast<uint32_t>(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_Crc32Ours)->Unit(benchmark::kMillisecond);

void BM_Crc32Zlib(benchmark::State& state) {
  const auto& data = CrcData();
  for (auto _ : state) {
    uLong crc = 0;
    for (int pass = 0; pass < 4; ++pass) crc = ::crc32(crc, data.data(), static_cast<uInt>(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

std::shared_ptr<ZqDataBlock> Raw10Frame() {
  auto frame = ZqHeapDataBlock::Create(1280 * 720 * 10 / 8);
  auto* bytes = static_cast<uint8_t*>(frame->Data());
  // A row is 1280 * 10 / 8 = 1600 bytes, so this is a gradient over bytes, across and down. The
  // sum reaches 228 + 143 = 371 in the last byte, which wraps to 115.
  for (size_t i = 0; i < frame->Size(); ++i) bytes[i] = static_cast<uint8_t>((i % 1600) / 7 + (i / 1600) / 5);
  return frame;
}

// The conversion to RGB is inside the loop here and outside it in the next benchmark, so the
// difference between them is its cost.
void BM_Raw10ToJpegQuality100(benchmark::State& state) {
  const ZqRawImage raw(ZqRawImage::Raw10, 1280, 720, Raw10Frame());
  for (auto _ : state) {
    std::shared_ptr<const RawRgbImage> rgb = raw.GetAsRawRgbImage();
    benchmark::DoNotOptimize(JpegCodec::EncodeRawToJpeg(rgb, 1.0f));
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Raw10ToJpegQuality100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeRawToJpegQuality100OfTheSameRgb(benchmark::State& state) {
  const ZqRawImage raw(ZqRawImage::Raw10, 1280, 720, Raw10Frame());
  const std::shared_ptr<const RawRgbImage> rgb = raw.GetAsRawRgbImage();
  for (auto _ : state) benchmark::DoNotOptimize(JpegCodec::EncodeRawToJpeg(rgb, 1.0f));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeRawToJpegQuality100OfTheSameRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurboJpegQuality100OfTheSameRgb(benchmark::State& state) {
  const ZqRawImage raw(ZqRawImage::Raw10, 1280, 720, Raw10Frame());
  const std::unique_ptr<RawRgbImage> rgb = raw.GetAsRawRgbImage();
  tjhandle compressor = tjInitCompress();
  for (auto _ : state) {
    // A null pointer makes TurboJPEG allocate the output itself, so that is part of each
    // iteration, and the buffer has to go back through tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, rgb->Data(), 1280, 1280 * 3, 720, TJPF_RGB, &jpeg, &size, TJSAMP_420, 100, 0);
    benchmark::DoNotOptimize(size);
    tjFree(jpeg);
  }
  tjDestroy(compressor);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurboJpegQuality100OfTheSameRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
