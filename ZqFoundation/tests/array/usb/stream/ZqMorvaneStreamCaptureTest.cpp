#include <zqf/array/usb/stream/ZqMorvaneStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ZqTestTempFolder.h"
#include "usb/access/ZqSimulatedUsbDevice.h"

using ZqMorvaneStream::MvStreamHandle;

namespace {

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A file whose writes fail while `failing` is set, and which can hold a write until released.
class TestFile : public ZqFileIoStream {
 public:
  explicit TestFile(const std::filesystem::path& path) : ZqFileIoStream(path, ZqStream::WriteTruncate) {}
  void Write(const void* data, int64_t size) override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++writes;
      changed.notify_all();
      changed.wait(lock, [&] { return !held; });
    }
    if (failing) throw ZqIoException(*this, "No space left on device");
    ZqFileIoStream::Write(data, size);
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex);
    held = hold;
    changed.notify_all();
  }
  void WaitWrites(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return writes >= count; });
  }
  std::atomic<bool> failing{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  int writes = 0;
};

struct Capture {
  explicit Capture(uint64_t ringSize = 64) {
    file = std::make_shared<TestFile>(folder.Path() / "capture.raw");
    handle = std::make_shared<MvStreamHandle>();
    handle->endpoint = 0x81;
    handle->outputStream = file;
    handle->ringBufferSize = ringSize;
    device = std::make_shared<ZqSimulatedUsbDevice>();
    device->Open();
    handle->usbDevice = device;
    handle->reportErrors = handle->reportProgress = handle->reportTransferStatistics = true;
    handle->messageSink = [this](std::string text) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(std::move(text));
    };
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  ZqTestTempFolder folder;
  std::shared_ptr<TestFile> file;
  std::shared_ptr<MvStreamHandle> handle;
  std::shared_ptr<ZqSimulatedUsbDevice> device;
  std::mutex mutex;
  std::vector<std::string> messages;
};

std::vector<uint8_t> Counting(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

}  // namespace

TEST(ZqMorvaneStreamRing, StoresWrapAndOverflowByTheRules) {
  Capture capture(16);
  MvStreamHandle& h = *capture.handle;
  h.ringBuffer.reset(new uint8_t[16]());
  const auto first = Counting(10, 0);
  ZqMorvaneStream::WriteToRing(h, first.data(), first.size());
  EXPECT_EQ(h.ringWriteIndex, 10u);
  // A store larger than the room keeps what fits and counts the rest.
  const auto second = Counting(9, 100);
  ZqMorvaneStream::WriteToRing(h, second.data(), second.size());
  EXPECT_EQ(h.ringFill, 16u);
  EXPECT_EQ(h.ringWriteIndex, 0u) << "a store ending at the end leaves the index at 0";
  EXPECT_EQ(h.overflowCount, 1u);
  EXPECT_EQ(h.overflowBytesLost, 3u);
  EXPECT_EQ(h.ringPeakFill, 16u);
  ZqMorvaneStream::WriteToRing(h, second.data(), 2);
  EXPECT_EQ(h.overflowCount, 2u);
  EXPECT_EQ(h.overflowBytesLost, 5u);
  EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"[Reader] Error. Lost 3 bytes in ring buffer overflow.",
                                                          "[Reader] Error. Lost 2 bytes in ring buffer overflow."}));
  EXPECT_EQ(std::vector<uint8_t>(h.ringBuffer.get() + 10, h.ringBuffer.get() + 16), Counting(6, 100));

  // Without a sink or with the flags clear nothing is reported.
  h.reportErrors = false;
  ZqMorvaneStream::WriteToRing(h, second.data(), 2);
  EXPECT_EQ(capture.Messages().size(), 2u);
  EXPECT_EQ(h.overflowCount, 3u);
}

TEST(ZqMorvaneStreamCapture, WrittenInOrderAcrossTheRingEndAndAFailedWriteIsLost) {
  Capture capture(64);
  MvStreamHandle& h = *capture.handle;
  std::vector<uint8_t> expected;
  std::atomic<int> reads{0};
  std::mutex readsMutex;
  std::condition_variable readsChanged;
  capture.device->SetTransferHandler([&](uint8_t, unsigned char* data, int32_t length) {
    const int n = reads++;
    readsChanged.notify_all();
    if (n >= 40) return static_cast<int>(LIBUSB_ERROR_TIMEOUT);
    const auto chunk = Counting(std::min<int32_t>(length, 23), static_cast<uint8_t>(n * 23));
    std::copy(chunk.begin(), chunk.end(), data);
    return static_cast<int>(chunk.size());
  });
  for (int n = 0; n < 40; ++n) {
    const auto chunk = Counting(23, static_cast<uint8_t>(n * 23));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  ZqMorvaneStream::LaunchStreamingThread(capture.handle);
  {
    std::unique_lock<std::mutex> lock(readsMutex);
    readsChanged.wait(lock, [&] { return reads > 40; });
  }
  ZqMorvaneStream::TerminateStreamingThread(capture.handle);
  EXPECT_FALSE(h.readerRunning);
  EXPECT_FALSE(h.writerRunning);
  capture.file->Close();
  EXPECT_EQ(h.bytesReceived, expected.size());
  EXPECT_EQ(h.bytesWritten + h.overflowBytesLost, expected.size());
  EXPECT_EQ(h.writeBytesLost, 0u);
  if (h.overflowBytesLost == 0) {
    EXPECT_EQ(FileBytes(capture.folder.Path() / "capture.raw"), expected);
  }

  // A file that refuses a write: the piece is reported and counted as lost, not as written.
  Capture failing(1024);
  MvStreamHandle& f = *failing.handle;
  failing.file->failing = true;
  std::atomic<int> served{0};
  failing.device->SetTransferHandler([&](uint8_t, unsigned char* data, int32_t) {
    if (served++ > 0) return static_cast<int>(LIBUSB_ERROR_TIMEOUT);
    std::fill(data, data + 100, 7);
    return 100;
  });
  ZqMorvaneStream::LaunchStreamingThread(failing.handle);
  failing.file->WaitWrites(1);
  ZqMorvaneStream::TerminateStreamingThread(failing.handle);
  EXPECT_EQ(f.bytesWritten, 0u);
  EXPECT_EQ(f.writeBytesLost, 100u);
  EXPECT_EQ(f.writeFailureCount, 1u);
  const auto messages = failing.Messages();
  EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                         [](const std::string& text) {
                           return text.rfind("[Writer] Error. Failed to write data to output file (\"", 0) == 0 &&
                                  text.find("No space left on device") != std::string::npos;
                         }),
            messages.end());
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "[Writer] Error. Lost 100 bytes that the output file did not take."),
      messages.end());
}

TEST(ZqMorvaneStreamCapture, StoresDoNotWaitForTheDisk) {
  Capture capture(4096);
  MvStreamHandle& h = *capture.handle;
  std::atomic<int> reads{0};
  std::mutex mutex;
  std::condition_variable readsChanged;
  capture.device->SetTransferHandler([&](uint8_t, unsigned char* data, int32_t) {
    const int n = reads++;
    readsChanged.notify_all();
    if (n >= 10) return static_cast<int>(LIBUSB_ERROR_TIMEOUT);
    std::fill(data, data + 50, static_cast<uint8_t>(n));
    return 50;
  });
  capture.file->Hold(true);
  ZqMorvaneStream::LaunchStreamingThread(capture.handle);
  capture.file->WaitWrites(1);
  // The writer is stuck in the file; the reader still stores every read.
  {
    std::unique_lock<std::mutex> lock(mutex);
    readsChanged.wait(lock, [&] { return reads >= 11; });
  }
  EXPECT_EQ(h.bytesReceived, 500u);
  capture.file->Hold(false);
  ZqMorvaneStream::TerminateStreamingThread(capture.handle);
  capture.file->Close();
  EXPECT_EQ(h.bytesWritten, 500u);
  EXPECT_EQ(FileBytes(capture.folder.Path() / "capture.raw").size(), 500u);
}

TEST(ZqMorvaneStreamCapture, EndsOnAReadErrorAndTerminationThenReturnsAtOnce) {
  Capture capture(4096);
  capture.device->SetTransferHandler(
      [](uint8_t, unsigned char*, int32_t) { return static_cast<int>(LIBUSB_ERROR_IO); });
  ZqMorvaneStream::LaunchStreamingThread(capture.handle);
  {
    std::unique_lock<std::mutex> lock(capture.handle->readerLock);
    capture.handle->readerSignal.wait(lock, [&] { return !capture.handle->readerRunning; });
  }
  ZqMorvaneStream::TerminateStreamingThread(capture.handle);
  const auto messages = capture.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "[Reader] Error (-1). Failed to read bulk input."),
            messages.end());
  EXPECT_EQ(messages.back(), "[Reader] Thread terminated.");
}
