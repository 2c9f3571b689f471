#include <zqf/array/usb/stream/ZqMorvaneStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

namespace ZqMorvaneStream {

namespace {

// The wall clock's current whole second plus 5 s.
std::chrono::system_clock::time_point FiveSecondDeadline() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::seconds(5);
}

uint64_t RingFill(MvStreamHandle& handle) {
  std::lock_guard<std::mutex> ring(handle.ringLock);
  return handle.ringFill;
}

// One piece of the ring to the file, outside the locks; false when the file refused it.
bool WritePiece(MvStreamHandle& handle, const uint8_t* data, uint64_t length) {
  try {
    handle.outputStream->Write(data, static_cast<int64_t>(length));
    return true;
  } catch (const std::exception& error) {
    Report(handle, handle.reportErrors,
           std::string("[Writer] Error. Failed to write data to output file (\"") + error.what() + "\").");
    Report(handle, handle.reportErrors,
           "[Writer] Error. Lost " + std::to_string(length) + " bytes that the output file did not take.");
    return false;
  }
}

}  // namespace

MvStreamHandle::MvStreamHandle() {
  ringLockInitialized = true;
  readerLockInitialized = true;
  readerSignalInitialized = true;
  writerLockInitialized = true;
  writerSignalInitialized = true;
}

MvStreamHandle::~MvStreamHandle() = default;

void Report(MvStreamHandle& handle, bool flag, const std::string& text) {
  if (flag && handle.messageSink) handle.messageSink(text);
}

void WriteToRing(MvStreamHandle& handle, const uint8_t* data, uint64_t length) {
  std::lock_guard<std::mutex> writer(handle.writerLock);
  std::lock_guard<std::mutex> ring(handle.ringLock);
  const uint64_t room = handle.ringBufferSize - handle.ringFill;
  if (length > room) {
    ++handle.overflowCount;
    handle.overflowBytesLost += length - room;
    Report(handle, handle.reportErrors,
           "[Reader] Error. Lost " + std::to_string(length - room) + " bytes in ring buffer overflow.");
    length = room;
  }
  if (length == 0) return;
  const uint64_t tailRoom = handle.ringBufferSize - handle.ringWriteIndex;
  uint8_t* storage = handle.ringBuffer.get();
  if (length < tailRoom) {
    std::memcpy(storage + handle.ringWriteIndex, data, length);
    handle.ringWriteIndex += length;
  } else {
    std::memcpy(storage + handle.ringWriteIndex, data, tailRoom);
    std::memcpy(storage, data + tailRoom, length - tailRoom);
    handle.ringWriteIndex = length - tailRoom;
  }
  handle.ringFill += length;
  handle.ringPeakFill = std::max(handle.ringPeakFill, handle.ringFill);
  handle.writerSignal.notify_all();
}

void WriterThreadMain(std::shared_ptr<MvStreamHandle> handle) {
  MvStreamHandle& h = *handle;
  Report(h, h.reportProgress, "[Writer] Starting writer loop.");
  std::unique_lock<std::mutex> writer(h.writerLock);
  bool announced = false;
  for (;;) {
    uint64_t fill = RingFill(h);
    if (!h.writerExitRequested && fill == 0) {
      h.writerSignal.wait(writer, [&] { return h.writerExitRequested || RingFill(h) > 0; });
    } else if (h.writerExitRequested && fill == 0) {
      break;
    }
    uint64_t readIndex = 0;
    {
      std::lock_guard<std::mutex> ring(h.ringLock);
      fill = h.ringFill;
      readIndex = h.ringReadIndex;
    }
    if (h.writerExitRequested && !announced) {
      announced = true;
      Report(h, h.reportProgress,
             "[Writer] Received exit signal. " + std::to_string(fill) + " bytes of data left to write.");
    }
    if (announced && fill == 0) {
      Report(h, h.reportProgress, "[Writer] Finished writing data.");
      break;
    }
    // The span [readIndex, readIndex + fill) belongs to the writer until it is released below:
    // stores only fill the free room, so the file is written without holding a lock.
    writer.unlock();
    const uint8_t* storage = h.ringBuffer.get();
    const uint64_t first = std::min(fill, h.ringBufferSize - readIndex);
    uint64_t written = 0;
    uint64_t lost = 0;
    uint64_t failures = 0;
    for (const auto& [offset, length] : {std::pair<uint64_t, uint64_t>{readIndex, first}, {0, fill - first}}) {
      if (length == 0) continue;
      if (WritePiece(h, storage + offset, length)) {
        written += length;
      } else {
        lost += length;
        ++failures;
      }
    }
    writer.lock();
    std::lock_guard<std::mutex> ring(h.ringLock);
    h.bytesWritten += written;
    h.writeBytesLost += lost;
    h.writeFailureCount += failures;
    h.ringReadIndex = (readIndex + fill) % h.ringBufferSize;
    h.ringFill -= fill;
  }
  Report(h, h.reportProgress, "[Writer] Thread terminated.");
  h.writerRunning = false;
  h.writerSignal.notify_all();
}

void LaunchStreamingThread(std::shared_ptr<MvStreamHandle> handle) {
  if (!handle || !handle->outputStream || !handle->usbDevice || handle->ringBufferSize == 0) {
    throw ZqException("The capture handle is not configured.");
  }
  try {
    handle->ringBuffer.reset(new uint8_t[handle->ringBufferSize]());
  } catch (const std::bad_alloc&) {
    throw ZqException("Failed to allocate ring buffer.");
  }
  handle->writerRunning = true;
  try {
    std::thread(WriterThreadMain, handle).detach();
  } catch (const std::system_error&) {
    handle->writerRunning = false;
    throw ZqException("Failed to create writer thread.");
  }
  handle->readerRunning = true;
  try {
    std::thread(ReaderThreadMain, handle).detach();
  } catch (const std::system_error&) {
    handle->readerRunning = false;
    {
      std::lock_guard<std::mutex> writer(handle->writerLock);
      handle->writerExitRequested = true;
      handle->writerSignal.notify_all();
    }
    throw ZqException("Failed to create reader thread.");
  }
}

void TerminateStreamingThread(std::shared_ptr<MvStreamHandle> handle) {
  MvStreamHandle& h = *handle;
  if (!h.readerRunning) return;
  const auto deadline = FiveSecondDeadline();
  std::unique_lock<std::mutex> reader(h.readerLock);
  h.readerExitRequested = true;
  Report(h, h.reportProgress, "Waiting for reader thread to finish (up to 5 seconds).");
  h.readerSignal.notify_all();
  if (!h.readerSignal.wait_until(reader, deadline, [&] { return !h.readerRunning; })) {
    throw ZqException("Failed to wait on reader thread exit signal.");
  }
}

}  // namespace ZqMorvaneStream
