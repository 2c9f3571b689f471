/*
 * Feeds a ZqUsbInternalVideoStreamGen1 from a simulated controller and video endpoint and checks
 * which pictures come out, how its reads end and what it logs. Parts cut from fixture JPEG files
 * are queued at the endpoint, the stream puts them together on the thread of a Reader, and a
 * Pictures object collects what the consumers receive, to be compared with Expected. A Reader
 * loops until a read throws, so a test sets the stream up, starts the reader, waits for a count of
 * pictures or a log line, and tears the stream down before it asks for the reader's end text.
 */
#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>

#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoSecondaryStream.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/device/ZqSimulatedUsbVideoEndpoint.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

namespace usb_internal_video_stream_test {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Endpoint = ZqSimulatedUsbVideoEndpoint;
using Part = Endpoint::Part;

constexpr int kWarningLevel = 2;
constexpr int kErrorLevel = 1;
constexpr int64_t kStart = 1700000000000000000;
// Nanoseconds, about 15 pictures a second. The value divides by three without remainder
// (22222222), so the offset of camera 1 is exact in integer arithmetic.
constexpr int64_t kFrameNs = 66666666;

struct Picture {
  int index;
  int64_t time;
  std::vector<uint8_t> bytes;
  // Compares camera, time stamp and bytes together, so one comparison of two vectors of pictures
  // also checks their order across the cameras.
  bool operator==(const Picture&) const = default;
};

// The pictures a stream's consumers received, in order.
class Pictures {
 public:
  // The returned function holds `this`, so a Pictures object has to outlive the connections made
  // with it. The tests declare it before them, which destroys it after them.
  ZqVideoStream::FrameReadyFunction Consumer(int index) {
    return [this, index](ZqTimestamp time, std::shared_ptr<ZqDataBlock> frame) {
      const auto* data = static_cast<const uint8_t*>(frame->Data());
      std::lock_guard<std::mutex> lock(mMutex);
      // The bytes are copied out of the block, so a recorded picture no longer depends on the
      // frame it came from. The lock is needed because the reader's thread adds while the test's
      // thread polls.
      mPictures.push_back({index, time.GetNanoSeconds(), std::vector<uint8_t>(data, data + frame->Size())});
    };
  }
  // Hands out a copy made under the lock, since further pictures may arrive while the caller looks
  // at the result.
  std::vector<Picture> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPictures;
  }
  size_t Count() { return Get().size(); }

 private:
  std::mutex mMutex;
  std::vector<Picture> mPictures;
};

// Reads pictures on a thread of its own until a read throws; the text it ended with.
class Reader {
 public:
  explicit Reader(ZqUsbInternalVideoStreamGen1& stream)
      : mThread([this, &stream] {
          try {
            // The loop has no exit of its own. It ends when a teardown on the test's thread makes
            // the waiting read throw.
            for (;;) stream.ReadNextVideoFrame();
          } catch (const std::exception& end) {
            std::lock_guard<std::mutex> lock(mMutex);
            mEnd = end.what();
          }
          // Set after the text has been stored, so once Done() is true the end text is in place.
          mDone = true;
        }) {}
  // Joins when End() was not called. The join blocks until a read throws, so the stream has to be
  // torn down before a Reader goes out of scope.
  ~Reader() {
    if (mThread.joinable()) mThread.join();
  }
  // Waits for the read to end.
  std::string End() {
    // Good for one call: joining a thread that has already been joined throws std::system_error.
    // The destructor checks joinable() and so copes with either case.
    mThread.join();
    std::lock_guard<std::mutex> lock(mMutex);
    return mEnd;
  }
  bool Done() const { return mDone; }

 private:
  std::mutex mMutex;
  std::string mEnd;
  std::atomic<bool> mDone{false};
  // Declared last on purpose: members are built in order of declaration, and the thread uses the
  // mutex, the text and the flag from its first moment.
  std::thread mThread;
};

// Pictures of the fixture files: camera 0 shows a and b in turn, camera 1 always a; frame n of
// each camera is stamped kStart + n frames (camera 1 a third of a frame later).
std::vector<Part> CameraParts(uint32_t camera, uint16_t frame) {
  // Function statics, so the fixture files are read once for the whole run, however many frames
  // are built from them.
  static const auto a0 = Endpoint::ReadFixture("camera0_a.jpg");
  static const auto b0 = Endpoint::ReadFixture("camera0_b.jpg");
  static const auto a1 = Endpoint::ReadFixture("camera1_a.jpg");
  // Frame 2 of camera 0 is stamped kStart + 133333332, the same frame of camera 1 kStart +
  // 155555554. The two cameras therefore never share a time stamp for one frame number.
  const int64_t time = kStart + frame * kFrameNs + (camera == 1 ? kFrameNs / 3 : 0);
  // Odd frames of camera 0 show a, even ones b. A picture put together from parts of neighbouring
  // frames, or published under the wrong number, thus differs in its bytes as well as in its time.
  return Endpoint::Parts(camera, frame, ZqTimestamp(time), camera == 1 ? a1 : frame % 2 ? a0 : b0);
}
// The picture a consumer should get for a frame: the payloads of its parts joined in order, under
// the time of the first part.
Picture Expected(uint32_t camera, uint16_t frame) {
  std::vector<uint8_t> bytes;
  for (const Part& part : CameraParts(camera, frame))
    bytes.insert(bytes.end(), part.payload.begin(), part.payload.end());
  return {static_cast<int>(camera), CameraParts(camera, frame).front().time.GetNanoSeconds(), bytes};
}
// Frames `first` to `last` of both cameras, interleaved part by part.
std::vector<Part> TwoCameras(uint16_t first, uint16_t last) {
  std::vector<Part> parts;
  // `last` has to stay below 65535: the 16-bit counter would wrap to 0 and never exceed it. With
  // `first` above `last` the result is empty.
  for (uint16_t frame = first; frame <= last; ++frame) {
    for (const Part& part : Endpoint::Interleave({CameraParts(0, frame), CameraParts(1, frame)})) parts.push_back(part);
  }
  return parts;
}

// djpeg decodes the picture without complaint.
bool Decodes(const Picture& picture) {
  const ZqTestTempFolder folder;
  const std::filesystem::path file = folder.Path() / "picture.jpg";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before djpeg opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.bytes.data()), static_cast<std::streamsize>(picture.bytes.size()));
  const std::string command = "djpeg -outfile /dev/null " + file.string() + " 2>/dev/null";
  // Zero means that djpeg ran and succeeded. When the shell cannot find the program the status is
  // not zero either, so a machine without djpeg fails the check instead of passing it.
  return std::system(command.c_str()) == 0;
}

// An array with two OV5640 cameras on bulk endpoints, its video endpoint served by `endpoint`.
class TwoCameraArray {
 public:
  TwoCameraArray() {
    auto description = ZqSimulatedUsbArrayDescription::MicrophonesOnly();
    description.Add("XC7A35T", "FPGA", parts::kFpga, 0, "FPGA")
        .Add("OV5640", "Camera", parts::kOv5640, 0, "Front")
        .Add("OV5640", "Camera", parts::kOv5640, 1, "Back");
    controller = sim::MakeController(9, description);
    array = sim::MakeArray(controller);
  }
  // Stops the endpoint while the controller it serves still exists, before any member is
  // destroyed.
  ~TwoCameraArray() { endpoint.Stop(); }

  // Declared first, so the folders outlast the controller and the array, which are destroyed
  // before them.
  ZqScopedXdgFolders folders;
  std::shared_ptr<ZqSimulatedArrayController> controller;
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> array;
  Endpoint endpoint;
};

// A stream of the array's device made directly, with short waits.
std::shared_ptr<ZqUsbInternalVideoStreamGen1> ShortWaitStream(
    TwoCameraArray& array, bool iso, ZqUsbInternalVideoStreamGen1::ErrorCallback callback = [](const std::string&) {}) {
  // Built here and not through the array, so that a test can choose the transfer type, the handler
  // and the timing. The waits of 100 ms and 20 ms let time-outs and poll errors show up within a
  // test's patience.
  ZqUsbInternalVideoStreamTiming timing;
  timing.ringWait = std::chrono::milliseconds(100);
  timing.pollErrorWait = std::chrono::milliseconds(20);
  // In a USB endpoint address the top bit marks the direction towards the host, so 0x87 is IN
  // endpoint 7. The isochronous test delivers to that same address.
  const ZqUsbEndpoint endpoint{static_cast<uint8_t>(iso ? 0x87 : Endpoint::kBulkEndpoint), true, 512, 0, 0};
  return std::make_shared<ZqUsbInternalVideoStreamGen1>(
      nullptr, array.controller, endpoint, ZqUsbIsoEndpointConfig{1, 1, 1, 0}, BlockSourceFormat::Video::JPEG, iso,
      std::move(callback), timing);
}

TEST(UsbInternalVideoStream, PublishesThePicturesOfBothCamerasOnTheStreamAndItsSubstreamInOrder) {
  TwoCameraArray simulated;
  const auto cameras = simulated.array->GetVideoCameras();
  ASSERT_EQ(cameras.size(), 2u);
  auto primary =
      std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(simulated.array->CreateVideoStream(cameras[0]));
  // The second camera gets a secondary stream. It has no reader of its own: the reads on the
  // primary stream below bring the pictures of both.
  auto secondary = simulated.array->CreateVideoStream(cameras[1]);
  ASSERT_TRUE(primary);
  ASSERT_TRUE(std::dynamic_pointer_cast<ZqUsbInternalVideoSecondaryStream>(secondary));
  EXPECT_TRUE(secondary->HasPreciseTimeInformation());
  Pictures pictures;
  const ZqConnection main = primary->ConnectToVideoFrameReady(pictures.Consumer(0));
  const ZqConnection sub = secondary->ConnectToVideoFrameReady(pictures.Consumer(1));
  simulated.endpoint.ServeBulk(*simulated.controller, primary->GetEndpoint().address);
  std::vector<Part> stream = TwoCameras(1, 4);
  // Of frame 5 only part 0 of each camera follows. It marks the end of frame 4, while frame 5
  // itself stays incomplete and must not be published, so the count stops at 4 frames times 2
  // cameras.
  for (const Part& part : Endpoint::Interleave({CameraParts(0, 5), CameraParts(1, 5)})) {
    if (part.partNumber == 0) stream.push_back(part);
  }
  simulated.endpoint.QueueParts(stream);

  primary->SetupStream();
  {
    Reader reader(*primary);
    EXPECT_TRUE(ZqWaitUntil([&] { return pictures.Count() == 8; }));
    primary->TeardownStream();
    EXPECT_EQ(reader.End(), "Stream taken down") << "the read waits for the next part";
  }

  std::vector<Picture> expected;
  for (uint16_t frame = 1; frame <= 4; ++frame) {
    expected.push_back(Expected(0, frame));
    expected.push_back(Expected(1, frame));
  }
  const std::vector<Picture> got = pictures.Get();
  EXPECT_EQ(got, expected);
  // A check apart from the byte comparison: the joined payloads have to form a JPEG that a decoder
  // accepts.
  for (const Picture& picture : got) EXPECT_TRUE(Decodes(picture)) << "camera " << picture.index;
  EXPECT_EQ(primary->GetDeviceName(), "Internal camera chip");
  EXPECT_EQ(primary->GetDeviceIdentifier(), "usb:001:001:001-(0x2e33,0x0001)");
}

TEST(UsbInternalVideoStream, ReceivesPicturesByIsochronousTransfersAcrossTheEndOfDeliveries) {
  TwoCameraArray simulated;
  auto stream = ShortWaitStream(simulated, true);
  Pictures pictures;
  const ZqConnection main = stream->ConnectToSubstreamVideoFrameReady(0, pictures.Consumer(0));
  const ZqConnection sub = stream->ConnectToSubstreamVideoFrameReady(1, pictures.Consumer(1));
  stream->SetupStream();
  std::vector<Part> parts = TwoCameras(1, 2);
  // The first parts of frame 3 let frame 2 of both cameras be published. Nothing completes frame
  // 3, so four pictures are expected.
  parts.push_back(CameraParts(0, 3).front());
  parts.push_back(CameraParts(1, 3).front());
  simulated.endpoint.QueueParts(parts);
  Reader reader(*stream);
  // Deliveries of 3000 bytes cut the queued bytes without regard to parts, so the stream has to
  // join what is split between two deliveries. Ten or more make sure that such cuts occur.
  EXPECT_GE(simulated.endpoint.DeliverIso(*simulated.controller, 0x87, 3000), 10u) << "deliveries of 3000 bytes";
  EXPECT_TRUE(ZqWaitUntil([&] { return pictures.Count() == 4; }));
  stream->TeardownStream();
  EXPECT_EQ(reader.End(), "Stream taken down");
  EXPECT_EQ(pictures.Get(), (std::vector<Picture>{Expected(0, 1), Expected(1, 1), Expected(0, 2), Expected(1, 2)}));
  EXPECT_EQ(simulated.controller->IsoContextCount(), 0u) << "the transfers are torn down";
}

// The bytes in flight when the endpoint stalls are lost; the stream clears the halt and goes on
// with the next whole picture.
TEST(UsbInternalVideoStream, ClearsAStalledEndpointAndResynchronisesOnTheNextPicture) {
  TwoCameraArray simulated;
  auto stream = ShortWaitStream(simulated, false);
  Pictures pictures;
  const ZqConnection main = stream->ConnectToVideoFrameReady(pictures.Consumer(0));
  const ZqConnection sub = stream->ConnectToSubstreamVideoFrameReady(1, pictures.Consumer(1));
  simulated.endpoint.ServeBulk(*simulated.controller, Endpoint::kBulkEndpoint);
  const std::vector<uint8_t> before = Endpoint::Bytes(TwoCameras(1, 2));
  const std::vector<uint8_t> after = Endpoint::Bytes(TwoCameras(3, 6));
  const size_t cut = before.size() + 5000;  // within frame 3
  ZqLogCapture log;
  std::vector<uint8_t> first(before);
  // The first batch holds frames 1 and 2 whole and 5000 bytes of what follows, so the stall finds
  // a picture half received.
  first.insert(first.end(), after.begin(), after.begin() + 5000);
  simulated.endpoint.Queue(first);
  stream->SetupStream();
  Reader reader(*stream);
  // Stalling only once the endpoint has handed everything out fixes what is lost. Otherwise an
  // unknown amount of the first batch could still be waiting.
  ASSERT_TRUE(simulated.endpoint.WaitUntilDrained());
  Endpoint::StallRead(*simulated.controller, Endpoint::kBulkEndpoint);
  // Resumes at byte 7000. Bytes 5000 to 6999 are never sent and stand for those in flight, so the
  // stream restarts in the middle of the data and has to find the next part by itself.
  simulated.endpoint.Queue(std::vector<uint8_t>(after.begin() + 7000, after.end()));
  EXPECT_TRUE(ZqWaitUntil([&] { return pictures.Count() >= 8; })) << cut;
  stream->TeardownStream();
  EXPECT_EQ(reader.End(), "Stream taken down");
  // Frame 6 was queued too but is not expected, since no part of a frame 7 follows to close it.
  // That leaves frames 1, 2, 4 and 5 of both cameras, the eight waited for.
  EXPECT_EQ(pictures.Get(), (std::vector<Picture>{Expected(0, 1), Expected(1, 1), Expected(0, 2), Expected(1, 2),
                                                  Expected(0, 4), Expected(1, 4), Expected(0, 5), Expected(1, 5)}))
      << "frame 3 is lost, the next ones come whole";
  EXPECT_EQ(log.CountAt(kErrorLevel, "Video endpoint is stalled"), 1u);
  EXPECT_EQ(log.Count("Video endpoint stall cleared."), 1u);
  EXPECT_EQ(simulated.controller->ClearedHalts(), std::vector<uint8_t>{Endpoint::kBulkEndpoint});
}

// The array leaves the bus in the middle of a picture: the poll thread warns and waits, the
// reader waits, and the teardown ends both at once; the half picture is never published.
TEST(UsbInternalVideoStream, EndsCleanlyWhenTheDeviceIsRemovedMidPicture) {
  TwoCameraArray simulated;
  std::atomic<int> callbacks{0};
  auto stream = ShortWaitStream(simulated, false, [&](const std::string&) { ++callbacks; });
  Pictures pictures;
  const ZqConnection main = stream->ConnectToVideoFrameReady(pictures.Consumer(0));
  simulated.endpoint.ServeBulk(*simulated.controller, Endpoint::kBulkEndpoint);
  std::vector<uint8_t> bytes = Endpoint::Bytes(TwoCameras(1, 2));
  const std::vector<uint8_t> third = Endpoint::Bytes(TwoCameras(3, 3));
  bytes.insert(bytes.end(), third.begin(), third.begin() + static_cast<std::ptrdiff_t>(third.size() / 2));
  ZqLogCapture log;
  simulated.endpoint.Queue(bytes);
  stream->SetupStream();
  Reader reader(*stream);
  ASSERT_TRUE(simulated.endpoint.WaitUntilDrained());
  // Only camera 0 has a consumer here, so two whole frames give two pictures although both cameras
  // sent theirs.
  EXPECT_TRUE(ZqWaitUntil([&] { return pictures.Count() == 2; }));
  Endpoint::Unplug(*simulated.controller);
  EXPECT_TRUE(log.WaitFor("Device seems to have been disconnected"));
  EXPECT_TRUE(log.WaitFor("VIDEO read ring buffer error"));
  // Losing the device does not end a read. The reader keeps waiting until the teardown.
  EXPECT_FALSE(reader.Done());
  stream->TeardownStream();
  EXPECT_EQ(reader.End(), "Stream taken down");
  EXPECT_EQ(pictures.Get(), (std::vector<Picture>{Expected(0, 1), Expected(0, 2)}));
}

// With no data, every third time-out in a row sets the camera's mode again; from the fourth
// printed one within 5 s of each other on, the array's handler is called.
TEST(UsbInternalVideoStream, CountsReadTimeOutsAndCallsTheArrayWhenTheyPersist) {
  TwoCameraArray simulated;
  std::atomic<int> callbacks{0};
  std::string text;
  auto stream = ShortWaitStream(simulated, false, [&](const std::string& t) {
    // The text is stored before the counter goes up, and the test looks at it only after the count
    // was seen and the reader has been joined.
    text = t;
    ++callbacks;
  });
  simulated.endpoint.ServeBulk(*simulated.controller, Endpoint::kBulkEndpoint);
  ZqLogCapture log;
  stream->SetupStream();
  Reader reader(*stream);
  EXPECT_TRUE(ZqWaitUntil([&] { return callbacks.load() >= 1; }));
  stream->TeardownStream();
  reader.End();
  std::vector<std::string> timeouts;
  for (const std::string& line : log.Lines()) {
    if (line.find("VIDEO read ring buffer error") != std::string::npos) timeouts.push_back("timed out");
    if (line.find("VIDEO rebooting camera due to timeout") != std::string::npos) timeouts.push_back("restart");
  }
  // Time-outs 1 and 2 are printed, the third sets the mode again in place of the message, 4 and 5
  // are printed. The fifth is thus the fourth printed one and the first to call the handler, so
  // five entries exist by then.
  ASSERT_GE(timeouts.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(timeouts.begin(), timeouts.begin() + 5),
            (std::vector<std::string>{"timed out", "timed out", "restart", "timed out", "timed out"}));
  EXPECT_EQ(text, "Too many VIDEO read ring buffer errors, usb:001:001:001-(0x2e33,0x0001)");
}

TEST(UsbInternalVideoStream, RefusesSetUpsTearDownsAndSubstreamsOutOfTurn) {
  TwoCameraArray simulated;
  auto stream = ShortWaitStream(simulated, false);
  EXPECT_EQ(ZqErrorText([&] { stream->TeardownStream(); }), "Stream not configured");
  EXPECT_EQ(ZqErrorText([&] { stream->ReadNextVideoFrame(); }), "Streams are not configured, aborting");
  stream->SetupStream();
  EXPECT_EQ(ZqErrorText([&] { stream->SetupStream(); }), "Stream already setup");
  stream->TeardownStream();
  // A teardown returns the stream to its state before the set-up, and not to a final one.
  EXPECT_NO_THROW(stream->SetupStream()) << "set up again";
  stream->TeardownStream();
  EXPECT_THROW(stream->ConnectToSubstreamVideoFrameReady(3, [](ZqTimestamp, std::shared_ptr<ZqDataBlock>) {}),
               std::out_of_range);
  EXPECT_THROW(stream->PublishSubstreamVideoFrame(3, ZqTimestamp(), ZqHeapDataBlock::Create(1)), std::out_of_range);
  // Making a secondary stream with an index that does not exist succeeds. The index is refused
  // when a consumer connects.
  auto third = std::make_shared<ZqUsbInternalVideoSecondaryStream>(stream, 3);
  EXPECT_THROW(third->ConnectToVideoFrameReady([](ZqTimestamp, std::shared_ptr<ZqDataBlock>) {}), std::out_of_range);
  // The format is checked in the constructor, so no stream object comes into being for a format it
  // cannot handle.
  EXPECT_EQ(ZqErrorText([&] {
              ZqUsbInternalVideoStreamGen1(nullptr, simulated.controller, ZqUsbEndpoint{}, ZqUsbIsoEndpointConfig{},
                                           BlockSourceFormat::FormatType("VideoH264"), false,
                                           ZqUsbInternalVideoStreamGen1::ErrorCallback());
            }),
            "Unknown input format type");
}

}  // namespace usb_internal_video_stream_test
