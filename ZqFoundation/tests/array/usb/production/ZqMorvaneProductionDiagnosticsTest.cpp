/*
 * Runs a production device against a simulated array and compares what it returns, throws, sends
 * and captures with values planted in the simulator beforehand. The tests on device queries set
 * diagnostics state, call the device, then look at the logged control requests; shortened replies
 * must become exceptions that carry the received length. The capture tests start raw streaming
 * into a temporary file, let the simulator serve or deliver bytes, stop, and compare the file with
 * the source. Capture threads report through a shared, locked message list, so a test waits for
 * the served bytes or for a message before it stops the stream.
 */
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqProductionDeviceOverSimulatedArray.h"
#include "array/usb/stream/ZqMorvaneStreamFrames.h"
#include "support/ZqTestTempFolder.h"

namespace zq_morvane_production_diagnostics_test {

using Production = ZqMorvaneProductionDevice;

namespace {

// Reads in binary mode so that no byte is translated. A path that cannot be opened gives an empty
// vector, not an error.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A simulated array ready to stream: FPGA loaded, streaming stopped.
ZqProductionDeviceOverSimulatedArray StreamingArray(uint8_t apiMinor = 4) {
  ZqProductionDeviceOverSimulatedArray setup(apiMinor);
  // Byte 8 of the status reply decides whether a capture may start: with 0 there,
  // StartRawStreaming throws "Device is not ready for streaming".
  setup.array->statusReply[8] = 4;
  return setup;
}

// A stream of camera, audio, sensor and debug frames of one header version.
std::vector<uint8_t> GeneratedStream(uint16_t version, int frames) {
  using namespace zq_stream_frames;
  Bytes stream;
  for (int i = 0; i < frames; ++i) {
    // Lengths cycle through 100 to 178 bytes and the content shifts with each frame, so lost or
    // swapped data shows up in a comparison. Frame 9 is an audio frame of 100 + 2 * 13 = 126 bytes
    // that starts with 279 mod 256 = 23.
    Bytes payload(100 + (i % 7) * 13);
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i * 31 + k);
    switch (i % 4) {
      case 0:
        // Every fourth frame is a camera frame, so i / 4 numbers them without gaps: i = 0, 4, 8
        // gives 0, 1, 2.
        Append(stream, Frame(version, CameraContent(static_cast<uint16_t>(i / 4), 0, payload)));
        break;
      case 1:
        Append(stream, Frame(version, AudioContent(payload)));
        break;
      case 2:
        Append(stream, Frame(version, SensorContent(payload)));
        break;
      default:
        Append(stream, Frame(version, DebugContent(payload)));
        break;
    }
  }
  return stream;
}

// Collects the capture's messages from its threads.
struct CaptureMessages {
  // The returned callable keeps this object's address, so the object must stay alive and in place
  // until the capture has stopped.
  std::function<void(std::string)> Sink() {
    return [this](std::string text) {
      std::lock_guard<std::mutex> lock(mutex);
      texts.push_back(std::move(text));
      arrived.notify_all();
    };
  }
  // Needs the whole text to match, unlike Has, which takes a prefix. A message that came before
  // the call counts too; after 30 seconds without it the result is false.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(30),
                            [&] { return std::find(texts.begin(), texts.end(), text) != texts.end(); });
  }
  // Copies under the lock, so a caller can walk the texts while capture threads still append to
  // the original.
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
  }
  // Looks once and does not wait, so call it when the message must already be there, for example
  // after StopRawStreaming.
  bool Has(const std::string& prefix) {
    for (const auto& text : Snapshot()) {
      // Searching backwards from position 0 can only match at the very start, which makes this a
      // starts-with test.
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Guards texts, which the capture's threads fill while the test thread reads.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> texts;
};

}  // namespace

// Checks the two task data requests, 0x99 for the list and 0x9A for one task, then the boot
// trigger, and last the refusal during an upgrade.
TEST(ZqMorvaneProductionDiagnostics, TaskDataListAndTaskData) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  auto& state = setup.array->diagnostics;
  state.taskDataList = {7, 0x1234, 3};
  state.taskData[5] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(device->GetTaskDataList(), (std::vector<uint16_t>{7, 0x1234, 3}));
  const auto block = device->GetTaskData(5);
  ASSERT_EQ(block->Size(), 9u);
  EXPECT_EQ(static_cast<const uint8_t*>(block->Data())[8], 9);
  // The task number travels in the index field of the control request.
  EXPECT_EQ(setup.array->Requests(0x9A).back().request.index, 5);

  // A count of 3000 is cut to 2048 entries; a count of 0 still sends the list request.
  state.taskDataList.assign(3000, 1);
  setup.array->ClearRequests();
  EXPECT_EQ(device->GetTaskDataList().size(), 2048u);
  // Each entry takes two bytes, so the cap of 2048 entries asks for 4096 bytes.
  EXPECT_EQ(setup.array->Requests(0x99).back().request.length, 4096);
  state.taskDataList.clear();
  EXPECT_TRUE(device->GetTaskDataList().empty());
  EXPECT_EQ(setup.array->Requests(0x99).back().request.length, 0);

  state.taskDataList = {1, 2};
  // Two entries need four bytes. The simulator answers with three, and that count becomes the last
  // field of the exception.
  state.replyLength[0x99] = 3;
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device->GetTaskDataList(); }),
      (ZqMorvaneThrown{"MvException", "Task data list control request returned an unexpected number of bytes.", 3}));
  // Task 5 holds nine bytes, so a reply of eight is refused rather than returned short.
  state.replyLength[0x9A] = 8;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetTaskData(5); }),
            (ZqMorvaneThrown{"MvException", "Task data control request returned an unexpected number of bytes.", 8}));

  device->TriggerBootSequence();
  EXPECT_EQ(state.bootSequenceTriggers, 1);
  // Set last, because from here on the device refuses the calls that worked above.
  setup.driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->TriggerBootSequence(); }), kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetTaskDataList(); }), kZqMorvaneUpgradeRefusal);
}

TEST(ZqMorvaneProductionDiagnostics, UsbSpeedRequests) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  device->SetUsbSpeed(MvUsbSpeedHigh);
  EXPECT_EQ(device->GetUsbSpeed(), MvUsbSpeedHigh);
  device->SetUsbSpeed(MvUsbSpeedSuper);
  EXPECT_EQ(device->GetUsbSpeed(), MvUsbSpeedSuper);
  // Two speeds were set but just one 0xE2 request is logged, so the two switches do not share a
  // request code.
  const auto high = setup.array->Requests(0xE2);
  ASSERT_EQ(high.size(), 1u);
  // In USB terms 0x40 is a vendor request from host to device; a vendor read, such as the debug
  // status further down, uses 0xC0.
  EXPECT_EQ(high[0].request.requestType, 0x40);
  EXPECT_EQ(high[0].request.timeoutMs, 1000u);
  setup.array->ClearRequests();
  for (const MvUsbSpeed speed : {0u, 1u, 4u}) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->SetUsbSpeed(speed); }),
              (ZqMorvaneThrown{"MvException", "Unsupported USB speed.", -43}));
  }
  // The unsupported speeds are turned down before anything reaches the device.
  EXPECT_TRUE(setup.array->Requests().empty());
}

// Gives each field its own value, so a field decoded from the wrong offset or with the wrong width
// cannot pass unnoticed.
TEST(ZqMorvaneProductionDiagnostics, DebugStatusIsDecodedFieldByField) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  auto& state = setup.array->diagnostics;
  state.SetDebugStatus(4, 0x01020304, 4);
  // The PHY error total is split over the reply: the low half is at offset 8, the high half at
  // 144. With 1 and 2 there the total is 0x00020001.
  state.SetDebugStatus(8, 0x0001, 2);
  state.SetDebugStatus(144, 0x0002, 2);
  // All bits set in a 16-bit field must read as 65535, which catches a signed decode.
  state.SetDebugStatus(10, 0xFFFF, 2);
  state.SetDebugStatus(12, 77, 4);
  // Four DMA buffers with six 4-byte counters each fill offsets 16 to 111. Counter i holds 100 +
  // i.
  for (int i = 0; i < 24; ++i) state.SetDebugStatus(16 + 4 * i, 100 + i, 4);
  // Pairs of offset and width, in the same order as the decoded array below. Offset 144 is left
  // out because it holds the upper half of the PHY error total.
  const std::pair<size_t, int> fields[] = {{112, 4}, {116, 2}, {118, 2}, {120, 2}, {122, 2}, {124, 4},
                                           {128, 4}, {132, 4}, {136, 4}, {140, 2}, {142, 2}, {148, 2},
                                           {150, 2}, {152, 2}, {154, 2}, {156, 4}, {160, 2}};
  uint32_t value = 1000;
  for (const auto& [at, width] : fields) state.SetDebugStatus(at, value++, width);
  const Production::MvDebugStatus status = device->GetDebugStatus();
  EXPECT_EQ(status.runtimeErrorCountTotal, 0x01020304u);
  EXPECT_EQ(status.usb3PhyErrorCountTotal, 0x00020001u);
  EXPECT_EQ(status.usb3LinkErrorCountTotal, 65535u);
  EXPECT_EQ(status.gpifErrorCountTotal, 77u);
  EXPECT_EQ(status.dmaBuffers[0].gpifOverflowCount, 100u);
  EXPECT_EQ(status.dmaBuffers[3].outgoingBufferSuspendCount, 123u);
  // Buffer 2 starts after 2 * 6 counters and this is its fourth, so the value is 100 + 12 + 3 =
  // 115.
  EXPECT_EQ(status.dmaBuffers[2].outgoingBufferAbortCount, 100u + 2 * 6 + 3);
  // The order must follow the offset table, since the two are compared by position: nodeCount is
  // second here, comes from offset 116 and must be 1001.
  const uint32_t decoded[] = {status.totalDebugLogEntryCount,
                              status.nodeCount,
                              status.dataReferenceCount,
                              status.taskCount,
                              status.bootSequenceCount,
                              status.runtimeWarningCountTotal,
                              status.sysCallLockWaitCount,
                              status.sysCallLockTakenCount,
                              status.flashWriteChecksumFailCountTotal,
                              status.runtimeErrorCountSinceLast,
                              status.runtimeWarningCountSinceLast,
                              status.usb3PhyErrorCountSinceLast,
                              status.usb3LinkErrorCountSinceLast,
                              status.gpifErrorCountSinceLast,
                              status.flashWriteChecksumFailCountSinceLast,
                              status.sysCallLockTimeoutCount,
                              status.microphoneCount};
  // On failure the offset of the field is printed, which leads straight to the table entry.
  for (size_t i = 0; i < std::size(decoded); ++i) EXPECT_EQ(decoded[i], 1000 + i) << fields[i].first;
  const auto sent = setup.array->Requests(0xE8).back().request;
  EXPECT_EQ(sent.requestType, 0xC0);
  EXPECT_EQ(sent.length, 188);

  // One byte less than the 188 requested is enough to reject the whole reply.
  state.replyLength[0xE8] = 187;
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device->GetDebugStatus(); }),
      (ZqMorvaneThrown{"MvException", "Debug status control request returned an unexpected number of bytes.", 187}));
}

TEST(ZqMorvaneProductionDiagnostics, BootLogStatisticsCountByEventCode) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  EXPECT_EQ(device->GetDeviceUsbBootLogStatistics().totalEventCount, 0u);
  // Thirteen codes with twelve distinct values. Only 6 appears twice, which is why usb3PhyOnCount
  // is 2 while the other counters are 1.
  setup.array->requests.bootLog = {6, 6, 65, 200, 18, 37, 38, 16, 4, 5, 64, 66, 81};
  const auto statistics = device->GetDeviceUsbBootLogStatistics();
  EXPECT_EQ(statistics.usb3PhyOnCount, 2u);
  EXPECT_EQ(statistics.usb2BusResetCount, 1u);
  EXPECT_EQ(statistics.otherEventCount, 1u);
  EXPECT_EQ(statistics.totalEventCount, 13u);
  // With the four checks above, these nine account for the whole log: 2 + 1 + 1 + 9 = 13.
  for (const uint32_t one :
       {statistics.usb3RxTerminationCount, statistics.portCapHandshakeCount, statistics.portCfgHandshakeCount,
        statistics.usb3LinkDisabledCount, statistics.usb3PhyOffCount, statistics.usb2PhyOnCount,
        statistics.usb2SuspendCount, statistics.highSpeedHandshakeCount, statistics.usb3ConnectionRetryCount}) {
    EXPECT_EQ(one, 1u);
  }
}

// Covers the node list, the variable-length FPGA register list with its length checks, and the
// register lock and boot retry commands.
TEST(ZqMorvaneProductionDiagnostics, NodeListRegisterListAndLock) {
  ZqProductionDeviceOverSimulatedArray setup(10);
  const auto device = setup.Create();
  auto& state = setup.array->diagnostics;
  EXPECT_TRUE(device->GetDeviceNodeList().empty());
  // An array without nodes still gets the list request, with a length of 0.
  EXPECT_EQ(setup.array->Requests(0xAE).back().request.length, 0);
  state.AddNode(19, 1, 0xAABBCCDD, true);
  state.AddNode(7, 2);
  const auto nodes = device->GetDeviceNodeList();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].first, 19);
  EXPECT_EQ(nodes[0].second, 1);
  EXPECT_EQ(nodes[0].third, 0xAABBCCDDu);
  EXPECT_EQ(nodes[0].sixth, 3);
  EXPECT_TRUE(nodes[0].seventh);
  EXPECT_EQ(nodes[1].first, 7);
  EXPECT_FALSE(nodes[1].seventh);
  // Two nodes are present, and 13 bytes do not match the length expected for them.
  state.replyLength[0xAE] = 13;
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device->GetDeviceNodeList(); }),
      (ZqMorvaneThrown{"MvException", "Device node control request returned an unexpected number of bytes.", 13}));

  // 19 bytes are too few; 20 with no entry give an empty list; 27 with one entry give it.
  state.fpgaRegisterList.assign(19, 0);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetFpgaRegisterList(); }),
            (ZqMorvaneThrown{"MvException", "FPGA register list control request didn't return enough bytes.", 19}));
  state.fpgaRegisterList.assign(20, 0);
  // Within the 20-byte header, byte 0 gives the major version, byte 2 the minor version and byte 4
  // the number of entries.
  state.fpgaRegisterList[0] = 2;
  state.fpgaRegisterList[2] = 5;
  auto list = device->GetFpgaRegisterList();
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(list.version.GetMajor(), 2);
  EXPECT_EQ(list.version.GetMinor(), 5);
  state.fpgaRegisterList[4] = 1;
  // One 7-byte entry, little-endian: 78 56 34 12 reads as 0x12345678, then comes a flag byte, and
  // 22 11 reads as 0x1122.
  const uint8_t entry[] = {0x78, 0x56, 0x34, 0x12, 0x03, 0x22, 0x11};
  state.fpgaRegisterList.insert(state.fpgaRegisterList.end(), std::begin(entry), std::end(entry));
  list = device->GetFpgaRegisterList();
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].index, 0);
  EXPECT_EQ(list.entries[0].first, 0x12345678u);
  EXPECT_TRUE(list.entries[0].third);
  EXPECT_EQ(list.entries[0].second, 0x1122);
  // Two announced entries need 20 + 2 * 7 = 34 bytes, but 27 arrive. The length is checked against
  // the announced count, not just against the header size.
  state.fpgaRegisterList[4] = 2;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetFpgaRegisterList(); }),
            (ZqMorvaneThrown{"MvException",
                             "FPGA register list control request returned an unexpected number of bytes.", 27}));

  device->RegisterUpdateLock();
  EXPECT_TRUE(state.registerUpdatesLocked);
  device->RegisterUpdateUnlock();
  EXPECT_FALSE(state.registerUpdatesLocked);
  device->TriggerControllerBootSequenceRetry();
  EXPECT_EQ(state.bootSequenceRetries, 1);
}

TEST(ZqMorvaneProductionDiagnostics, RawStreamingRefusals) {
  ZqTestTempFolder folder;
  const auto path = folder.Path() / "capture.raw";
  {
    ZqProductionDeviceOverSimulatedArray setup(4);
    const auto device = setup.Create();
    // Overrides the status reply so that the array does not count as ready.
    setup.array->statusReply[8] = 0;
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->StartRawStreaming(0x81, false, path, {}, 0); }),
              (ZqMorvaneThrown{"ZqException", "Device is not ready for streaming", 0}));
    // The refused start must leave no capture behind, so the stop finds nothing to end.
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->StopRawStreaming(); }),
              (ZqMorvaneThrown{"ZqException", "Not currently streaming.", 0}));
  }
  auto setup = StreamingArray();
  const auto device = setup.Create();
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the capture opens the file.
  std::ofstream(path) << "old content";
  device->StartRawStreaming(0x81, false, path, {}, 0);
  // The second start fails without disturbing the first capture, which the stop below still ends
  // normally.
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device->StartRawStreaming(0x81, false, path, {}, 0); }),
      (ZqMorvaneThrown{"ZqException", "Already streaming. Please stop current stream before starting a new one.", 0}));
  device->StopRawStreaming();
  EXPECT_TRUE(FileBytes(path).empty()) << "the old file is replaced";
}

TEST(ZqMorvaneProductionDiagnostics, BulkCaptureEqualsTheStreamServed) {
  ZqTestTempFolder folder;
  const auto path = folder.Path() / "bulk.raw";
  auto setup = StreamingArray();
  const auto stream = GeneratedStream(7, 200);
  auto& state = setup.array->diagnostics;
  state.pattern = stream;
  // Three full passes over the pattern plus 1000 bytes, so the served data wraps around the end of
  // the pattern.
  state.streamLength = stream.size() * 3 + 1000;
  const auto device = setup.Create();
  CaptureMessages messages;
  // Flags 7 let all messages through: 1 stands for errors, 2 for the byte counts and 4 for the
  // rest.
  device->StartRawStreaming(0x81, false, path, messages.Sink(), 7);
  // The wait has to come before the stop, otherwise the capture could end before the simulator has
  // served everything.
  ASSERT_TRUE(state.WaitServed(state.streamLength));
  device->StopRawStreaming();
  const auto captured = FileBytes(path);
  // Must hold before the loop and the comparison below, which index into the captured bytes.
  ASSERT_EQ(captured.size(), state.streamLength);
  // Samples every 997th byte across the repeated passes; the modulo maps a position back into the
  // pattern. The next check compares the first pass in full.
  for (size_t i = 0; i < captured.size(); i += 997) ASSERT_EQ(captured[i], stream[i % stream.size()]) << i;
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), captured.begin()));
  EXPECT_TRUE(messages.Has("[Reader] Starting read loop on endpoint 0x81"));
  EXPECT_TRUE(messages.Has("[Reader] Bytes recieved = 2048"));
  EXPECT_TRUE(messages.Has("[Writer] Thread terminated."));
  EXPECT_TRUE(messages.Has("Waiting for reader thread to finish (up to 5 seconds)."));
  EXPECT_FALSE(messages.Has("[Reader] Error"));
}

// Runs the same failing capture with no flag and with each flag alone, and accepts only messages
// of the class that was switched on.
TEST(ZqMorvaneProductionDiagnostics, ReportFlagsFilterTheMessages) {
  ZqTestTempFolder folder;
  for (const uint8_t flags : {0, 1, 2, 4}) {
    SCOPED_TRACE(int(flags));
    auto setup = StreamingArray();
    auto& state = setup.array->diagnostics;
    state.pattern = GeneratedStream(7, 8);
    state.streamLength = 5000;
    const auto device = setup.Create();
    CaptureMessages messages;
    device->StartRawStreaming(0x81, false, folder.Path() / "flags.raw", messages.Sink(), flags);
    ASSERT_TRUE(state.WaitServed(state.streamLength));
    // Injected once all bytes are served, so each run can produce byte counts as well as an error.
    setup.array->InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, 0x81});
    // The stalled endpoint ends the reader with an error message.
    if (flags & 1) {
      // Only with flag 1 is there an error message to wait for; with the other flags the wait
      // would run into its timeout.
      EXPECT_TRUE(messages.WaitFor("[Reader] Error (-9). Failed to read bulk input."));
    }
    device->StopRawStreaming();
    for (const auto& text : messages.Snapshot()) {
      const bool error = text.find("Error") != std::string::npos;
      const bool statistics = text.find("Bytes recieved") != std::string::npos;
      // Sorts a message by its text. Errors are tested first, and whatever is neither an error nor
      // a byte count falls under 4.
      const int flag = error ? 1 : statistics ? 2 : 4;
      EXPECT_TRUE(flags & flag) << text;
    }
    // Flags 0 must silence the capture completely, while each single flag must yield at least one
    // message.
    EXPECT_EQ(messages.Snapshot().empty(), flags == 0);
  }
}

TEST(ZqMorvaneProductionDiagnostics, IsochronousCaptureWithPartialPacketsEqualsTheStream) {
  ZqTestTempFolder folder;
  const auto path = folder.Path() / "iso.raw";
  auto setup = StreamingArray();
  const auto stream = GeneratedStream(8, 120);
  const auto device = setup.Create();
  CaptureMessages messages;
  device->StartRawStreaming(0x87, true, path, messages.Sink(), 7);
  // The USB event thread completes transfers with partial packets: chunks of any length.
  std::thread events([&] {
    // Position in the stream and chunk number. Both advance only after a delivery, so a chunk that
    // found no transfer is offered again unchanged.
    size_t at = 0;
    size_t step = 1;
    while (at < stream.size()) {
      // Chunk lengths vary from 1 to 3000 bytes: steps 1, 2, 3 and 4 give 978, 1955, 2932 and 909.
      // The last chunk is cut to what remains.
      const size_t count = std::min(stream.size() - at, (step * 977) % 3000 + 1);
      auto block = ZqHeapDataBlock::Create(count);
      std::memcpy(block->Data(), stream.data() + at, count);
      if (setup.array->DeliverIsoToNext(0x87, block)) {
        at += count;
        ++step;
      } else {
        std::this_thread::yield();  // the transfers are still being submitted
      }
    }
    // Leads to the message "Bytes recieved = 0 / 32768." and must add nothing to the file.
    setup.array->DeliverIsoToNext(0x87, nullptr);  // a transfer without data
  });
  // All chunks must be delivered before the stop cancels the transfers.
  events.join();
  device->StopRawStreaming();
  EXPECT_EQ(FileBytes(path), stream);
  EXPECT_TRUE(messages.Has("[Reader] Setting up for ISO transfers."));
  EXPECT_TRUE(messages.Has("[Transfer] Bytes recieved = 0 / 32768."));
  // After the stop no transfer may remain registered with the simulator.
  EXPECT_EQ(setup.array->IsoContextCount(), 0u);
}

// What becomes of the isochronous transfers is said as the capture's messages say it: failed
// packets, a transfer that did not complete, a failed resubmission, a device that is gone, a
// cancelled transfer and a cancel that finds no transfer.
TEST(ZqMorvaneProductionDiagnostics, IsochronousCaptureSaysWhatBecameOfItsTransfers) {
  using Event = ZqUsbDevice::ZqUsbIsoEvent;
  ZqTestTempFolder folder;
  auto setup = StreamingArray();
  const auto device = setup.Create();
  CaptureMessages messages;
  device->StartRawStreaming(0x87, true, folder.Path() / "iso.raw", messages.Sink(), 7);
  // Numbering starts at 0, so this message means that all four transfers are submitted and can
  // receive the events below.
  ASSERT_TRUE(messages.WaitFor("[Reader] Submitted transfer #3"));
  const auto deliver = [&](Event::Kind kind, int32_t status, int32_t error, bool firstFailure = false) {
    Event event;
    event.kind = kind;
    event.status = status;
    event.error = error;
    event.firstFailure = firstFailure;
    return setup.array->DeliverIsoEvent(0x87, event);
  };
  Event completed;
  // The middle packet carries status -1, which must be reported as "Iso packet 1", counted from 0.
  completed.packets = {{0, 1024, 1024}, {-1, 1024, 0}, {0, 1024, 10}};
  // The return value is the number of transfers reached, here all four.
  EXPECT_EQ(setup.array->DeliverIsoEvent(0x87, completed), 4);
  deliver(Event::Kind::Completed, 1, 0);
  deliver(Event::Kind::ResubmitFailed, 1, -1, true);
  deliver(Event::Kind::DeviceGone, 0, -4);
  deliver(Event::Kind::Cancelled, 3, 0);
  deliver(Event::Kind::CancelNotFound, 0, -5);
  device->StopRawStreaming();
  // Messages are matched by beginning and end, because the hexadecimal part between them is not
  // predictable. An empty end matches any text.
  const struct {
    const char* begins;
    const char* ends;
  } said[] = {
      {"[Transfer] Error (-1). Iso packet 1 not completed.", ""},
      {"[Transfer] Error (1). Transfer not completed.", ""},
      {"[Transfer] Error (1). Failed initial resubmit after incomplete iso transfer 0x", ""},
      {"[Transfer] Error (-4). Failed to resubmit iso transfer (0x", ") because device is gone. Not resubmitting."},
      {"[Transfer] Cancel signalled for transfer 0x", ""},
      {"[Transfer] Error (3). Transfer not completed.", ""},
      {"[Transfer] Transfer (0x", "cancelled."},
      {"[Reader] Iso transfer 0x", " not found. May already be cancelled/completed."},
  };
  const std::vector<std::string> texts = messages.Snapshot();
  for (const auto& expected : said) {
    EXPECT_TRUE(std::any_of(
        texts.begin(), texts.end(),
        [&](const std::string& text) { return text.rfind(expected.begins, 0) == 0 && text.ends_with(expected.ends); }))
        << expected.begins << "..." << expected.ends;
  }
  // One bad packet in an event that reached four transfers gives exactly four reports.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[Transfer] Error (-1). Iso packet 1 not completed."), 4);
}

TEST(ZqMorvaneProductionDiagnostics, RemovedDeviceEndsTheCaptureAndDestructionStopsIt) {
  ZqTestTempFolder folder;
  auto setup = StreamingArray();
  auto& state = setup.array->diagnostics;
  state.pattern = GeneratedStream(7, 20);
  state.streamLength = 100000;
  auto device = setup.Create();
  CaptureMessages messages;
  device->StartRawStreaming(0x81, false, folder.Path() / "removed.raw", messages.Sink(), 1);
  // Only a fifth of the 100000 bytes is needed before the unplug, so the device goes away in the
  // middle of the stream.
  ASSERT_TRUE(state.WaitServed(20000));
  setup.array->Unplug();
  // The reader ends by itself; the stop then finds it ended.
  EXPECT_TRUE(messages.WaitFor("[Reader] Error (-4). Failed to read bulk input."));
  // A reader that ended on its own still leaves a capture to close, so this stop must not throw.
  device->StopRawStreaming();

  // A running capture stops with the device that started it.
  auto again = StreamingArray();
  again.array->diagnostics.pattern = state.pattern;
  again.array->diagnostics.streamLength = 4096;
  auto second = again.Create();
  second->StartRawStreaming(0x81, false, folder.Path() / "destroyed.raw", {}, 0);
  ASSERT_TRUE(again.array->diagnostics.WaitServed(4096));
  // No stop is called for this capture. Releasing the device has to end it and finish the file
  // before the size is read below.
  second.reset();
  EXPECT_EQ(FileBytes(folder.Path() / "destroyed.raw").size(), 4096u);
}

// The generator's stream (python3 with struct and zlib) captured in bulk and isochronously equals
// the generator's file byte for byte, as cmp sees it.
TEST(ZqMorvaneProductionDiagnostics, CapturesTheGeneratedStreamByteForByte) {
  ZqTestTempFolder folder;
  const auto generated = folder.Path() / "generated.raw";
  const std::string data = std::string(ZQ_TEST_DATA_DIR) + "/array/usb/";
  const std::string command = std::string("/usr/bin/python3 '") + ZQ_SOURCE_DIR +
                              "/ZqFoundation/tests/array/usb/stream/make_array_stream.py' '" + generated.string() +
                              "' '" + data + "camera0_a.jpg' '" + data + "camera0_b.jpg' --raw10-frames 1";
  // Nothing below makes sense without the generated file, so a failing generator ends the test
  // here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto stream = FileBytes(generated);
  for (const bool iso : {false, true}) {
    SCOPED_TRACE(iso ? "isochronous" : "bulk");
    auto setup = StreamingArray();
    const auto device = setup.Create();
    const auto capture = folder.Path() / (iso ? "iso.raw" : "bulk.raw");
    // In bulk mode the simulator serves the file by itself; in isochronous mode the test pushes
    // the chunks in the loop below.
    if (!iso) {
      setup.array->diagnostics.pattern = stream;
      setup.array->diagnostics.streamLength = stream.size();
    }
    CaptureMessages messages;
    device->StartRawStreaming(iso ? 0x87 : 0x81, iso, capture, messages.Sink(), 1);
    if (iso) {
      for (size_t at = 0, step = 1; at < stream.size();) {
        // Chunks run from 1 to 32768 bytes, which is the transfer size the capture reports. Step 1
        // gives 7920, and step 5 gives 39595 - 32768 + 1 = 6828.
        const size_t count = std::min(stream.size() - at, (step * 7919) % 32768 + 1);
        auto block = ZqHeapDataBlock::Create(count);
        std::memcpy(block->Data(), stream.data() + at, count);
        if (setup.array->DeliverIsoToNext(0x87, block)) {
          at += count;
          ++step;
        } else {
          std::this_thread::yield();
        }
      }
    } else {
      ASSERT_TRUE(setup.array->diagnostics.WaitServed(stream.size()));
    }
    device->StopRawStreaming();
    // With -s cmp prints nothing and tells the result by its exit status, 0 for identical files.
    EXPECT_EQ(std::system(("cmp -s '" + generated.string() + "' '" + capture.string() + "'").c_str()), 0);
    // The capture reports errors only (flags 1), so an empty list means none occurred. The text
    // after << is evaluated only on failure, when there is a first message to show.
    EXPECT_TRUE(messages.Snapshot().empty()) << messages.Snapshot().front();
  }
}

}  // namespace zq_morvane_production_diagnostics_test
