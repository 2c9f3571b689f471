#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ZqFileIoStream;
class ZqUsbDevice;

// Raw capture of one USB endpoint of an array into a file, byte for byte: a reader thread
// takes the endpoint's data (bulk reads, or isochronous transfers delivered on the USB event
// thread) into a ring buffer and a writer thread drains the ring into the file.
//
// Messages go to the handle's sink only, each gated by one of the three report flags, with the
// prefixes "[Reader] ", "[Writer] " and "[Transfer] ".
//
// Threads: both capture threads and the isochronous callbacks hold the handle shared, so a
// handle outlives them even when a termination gives up waiting. The writer takes the filled
// span of the ring under the ring lock and writes it to the file outside the lock: stores never
// wait for the disk.
namespace ZqMorvaneStream {

class MvStreamHandle {
 public:
  // Sets the defaults below.
  MvStreamHandle();
  // Frees the ring; does not stop threads (they hold the handle, so none runs any more).
  ~MvStreamHandle();
  MvStreamHandle(const MvStreamHandle&) = delete;
  MvStreamHandle& operator=(const MvStreamHandle&) = delete;

  // Configuration, set by the creator before the launch.
  uint8_t endpoint = 0;  // an IN endpoint address
  bool isIso = false;    // isochronous transfers instead of bulk reads
  std::shared_ptr<ZqFileIoStream> outputStream;
  uint64_t ringBufferSize = 10485760;
  std::atomic<int32_t> finishedTransferCount{0};  // isochronous transfers ended for good
  std::shared_ptr<ZqUsbDevice> usbDevice;
  std::function<void(std::string)> messageSink;
  uint32_t bulkBufferSize = 2048;  // bytes per bulk read

  // The ring and its counters, guarded by ringLock (the counters only grow).
  std::unique_ptr<uint8_t[]> ringBuffer;
  std::mutex ringLock;
  bool ringLockInitialized = false;
  uint64_t ringFill = 0;
  uint64_t ringWriteIndex = 0;
  uint64_t ringReadIndex = 0;
  uint64_t overflowCount = 0;
  uint64_t overflowBytesLost = 0;
  uint64_t ringPeakFill = 0;
  std::atomic<uint64_t> bytesReceived{0};  // bulk reads only
  uint64_t bytesWritten = 0;               // bytes the file accepted
  uint64_t writeFailureCount = 0;          // file writes that failed
  uint64_t writeBytesLost = 0;             // bytes of those writes, dropped

  // The reader's exit hand-shake: readerSignal wakes the reader on an exit request and the
  // terminating thread when the reader has ended.
  std::mutex readerLock;
  bool readerLockInitialized = false;
  std::condition_variable readerSignal;
  bool readerSignalInitialized = false;
  std::atomic<bool> readerRunning{false};

  // The writer's wait and exit hand-shake: writerSignal wakes the writer when data was stored or
  // its exit requested, and the reader when the writer has ended.
  std::mutex writerLock;
  bool writerLockInitialized = false;
  std::condition_variable writerSignal;
  bool writerSignalInitialized = false;
  std::atomic<bool> writerRunning{false};

  std::atomic<bool> readerExitRequested{false};
  bool writerExitRequested = false;  // under writerLock

  bool reportErrors = false;
  bool reportTransferStatistics = false;
  bool reportProgress = false;
};

// Allocates the ring (zero-filled) and starts the writer, then the reader, both detached.
// Throws ZqException "Failed to allocate ring buffer.", "Failed to create writer thread." or
// "Failed to create reader thread."; a writer already started is stopped again before a
// reader failure is thrown.
void LaunchStreamingThread(std::shared_ptr<MvStreamHandle> handle);
// Asks the reader to stop and waits for it until the wall clock's current second plus 5 s; the
// reader stops the writer, which writes what the ring still holds. Returns at once when the
// reader is not running. Throws ZqException "Failed to wait on reader thread exit signal." when
// the time runs out (the threads go on with their shared handle).
void TerminateStreamingThread(std::shared_ptr<MvStreamHandle> handle);
// Stores bytes into the ring; a store larger than the free room keeps what fits and counts and
// reports the rest as lost. Called by the reader side.
void WriteToRing(MvStreamHandle& handle, const uint8_t* data, uint64_t length);
// The thread bodies.
void WriterThreadMain(std::shared_ptr<MvStreamHandle> handle);
void ReaderThreadMain(std::shared_ptr<MvStreamHandle> handle);

// Delivers `text` when the handle has a sink and `flag` is set.
void Report(MvStreamHandle& handle, bool flag, const std::string& text);

}  // namespace ZqMorvaneStream
