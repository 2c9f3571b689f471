#include <zqf/array/usb/device/ZqUsbInternalVideoFrameAssembler.h>

#include <zqf/array/usb/device/ZqUsbDataReadException.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbVideoEndpoint.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

namespace usb_video_frame_assembler_test {

using Endpoint = ZqSimulatedUsbVideoEndpoint;
using Part = Endpoint::Part;
using Fault = Endpoint::PartFault;
using Assembler = ZqUsbInternalVideoFrameAssembler;

struct Published {
  int index;
  int64_t time;
  std::vector<uint8_t> bytes;
  bool operator==(const Published&) const = default;
};

// The ring as a byte vector: it stops streaming when a read finds too few bytes, as a torn-down
// stream does; every loss reason is kept (the stream swallows only its first).
class BytesSource : public Assembler::Source {
 public:
  explicit BytesSource(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}

  int64_t ReadRingData(uint8_t* destination, int64_t size) override {
    if (size > 16384) throw ZqException("read size above 16384");
    if (size > static_cast<int64_t>(mBytes.size()) - mPosition) {
      mStreaming = false;
      throw ZqUsbDataReadException("Cancel");
    }
    std::memcpy(destination, mBytes.data() + mPosition, static_cast<size_t>(size));
    const int64_t start = mPosition;
    mPosition += size;
    return start;
  }
  void RestoreReadPosition(int64_t position) override { mPosition = position; }
  bool IsStreaming() const override { return mStreaming; }
  void ReportPacketLoss(const std::string& reason) override { losses.push_back(reason); }
  void PublishSubstreamVideoFrame(int index, ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) override {
    if (index > 2) throw std::out_of_range("array::at");
    const auto* data = static_cast<const uint8_t*>(frame->Data());
    published.push_back({index, timestamp.GetNanoSeconds(), std::vector<uint8_t>(data, data + frame->Size())});
    if (onPublish) onPublish();
  }

  std::vector<std::string> losses;
  std::vector<Published> published;
  std::function<void()> onPublish;

 private:
  std::vector<uint8_t> mBytes;
  int64_t mPosition = 0;
  bool mStreaming = true;
};

// Reads pictures until the bytes run out; the text the last read ended with.
std::string ReadAll(Assembler& assembler, BytesSource& source) {
  try {
    for (;;) EXPECT_TRUE(assembler.ReadNextVideoFrame(source));
  } catch (const std::exception& end) {
    return end.what();
  }
}

const std::vector<uint8_t>& Picture0a() {
  static const auto bytes = Endpoint::ReadFixture("camera0_a.jpg");
  return bytes;
}
const std::vector<uint8_t>& Picture0b() {
  static const auto bytes = Endpoint::ReadFixture("camera0_b.jpg");
  return bytes;
}
const std::vector<uint8_t>& Picture1a() {
  static const auto bytes = Endpoint::ReadFixture("camera1_a.jpg");
  return bytes;
}

constexpr int64_t kTime1 = 1700000000000000000;
constexpr int64_t kTime2 = kTime1 + 33000000;
constexpr int64_t kTime3 = kTime1 + 66000000;
constexpr int64_t kTime4 = kTime1 + 99000000;

// Two cameras sending at once: camera 0 pictures a and b, camera 1 picture a twice, then the
// first parts of the next pictures, which complete the last ones.
struct TwoCameraStream {
  std::vector<Part> first0 = Endpoint::Parts(0, 1, ZqTimestamp(kTime1), Picture0a());
  std::vector<Part> first1 = Endpoint::Parts(1, 1, ZqTimestamp(kTime2), Picture1a());
  std::vector<Part> second0 = Endpoint::Parts(0, 2, ZqTimestamp(kTime3), Picture0b());
  std::vector<Part> second1 = Endpoint::Parts(1, 2, ZqTimestamp(kTime4), Picture1a());

  std::vector<Part> All() const {
    std::vector<Part> parts = Endpoint::Interleave({first0, first1});
    for (const Part& part : Endpoint::Interleave({second0, second1})) parts.push_back(part);
    for (const Part& part : Endpoint::Interleave({Endpoint::Parts(0, 3, ZqTimestamp(kTime4 + 1), Picture0a()),
                                                  Endpoint::Parts(1, 3, ZqTimestamp(kTime4 + 2), Picture1a())})) {
      if (part.partNumber == 0) parts.push_back(part);
    }
    return parts;
  }
};

const Published kFirst0{0, kTime1, Picture0a()};
const Published kFirst1{1, kTime2, Picture1a()};
const Published kSecond0{0, kTime3, Picture0b()};
const Published kSecond1{1, kTime4, Picture1a()};

TEST(UsbInternalVideoFrameAssembler, PublishesTheInterleavedPicturesOfTwoCamerasWithTheirTimeStamps) {
  BytesSource source(Endpoint::Bytes(TwoCameraStream().All()));
  Assembler assembler(Assembler::InputKind::Jpeg);
  EXPECT_EQ(ReadAll(assembler, source), "Stream taken down");
  EXPECT_EQ(source.published, (std::vector<Published>{kFirst0, kFirst1, kSecond0, kSecond1}))
      << "camera 1's picture of " << Picture1a().size() << " bytes, shorter than the end-marker window, too";
  EXPECT_TRUE(source.losses.empty()) << source.losses.front();
}

// Every loss is reported and the pictures after it come whole; a reset empties every camera's
// picture in progress.
TEST(UsbInternalVideoFrameAssembler, ResynchronisesOnTheNextGoodPictureAfterEachLoss) {
  struct Case {
    const char* what;
    std::function<void(TwoCameraStream&)> spoil;
    std::vector<Published> published;
    std::string firstLoss;
  };
  const Case cases[] = {
      {"flipped header CRC",
       [](TwoCameraStream& s) { s.first0[5].fault = Fault::HeaderChecksum; },
       {kSecond0, kSecond1},
       "Next header not verified, STATE: Middle of stream, resetting"},
      {"lost part",
       [](TwoCameraStream& s) { s.first0.erase(s.first0.begin() + 5); },
       {kSecond0, kSecond1},
       "imageFramePartNumber not equal to lastImageFramepart + 1"},
      {"wrong camera index",
       [](TwoCameraStream& s) { s.first0[5].camera = 12; },
       {kSecond0, kSecond1},
       "CameraId is faulty, larger than 10"},
      {"truncated picture",
       [](TwoCameraStream& s) { s.first0.resize(8); },
       {kSecond1},
       "No JPEG end marker found in stream, STATE: End of stream verification, throwing frame"},
      {"tail status",
       [](TwoCameraStream& s) { s.first0[3].fault = Fault::TailStatus; },
       {kSecond0, kSecond1},
       "Current tail not verified, STATE: Middle of stream, resetting"},
      {"header status",
       [](TwoCameraStream& s) { s.second1[0].fault = Fault::HeaderStatus; },
       {kFirst0},
       "Next header not verified, STATE: Looking for first imageframepartNumber 0, resetting"},
      {"payload size 1025",
       [](TwoCameraStream& s) { s.first1[1].fault = Fault::OversizedPayload; },
       {kSecond0, kSecond1},
       "Next header not verified, STATE: Middle of stream, resetting"},
      {"payload bit flip (its checksum is not checked)",
       [](TwoCameraStream& s) { s.first1[1].fault = Fault::PayloadBitFlip; },
       {},
       ""},
      {"wrong frame number",
       [](TwoCameraStream& s) { s.first0[4].frameNumber = 9; },
       {kSecond0, kSecond1},
       "ImageFramenumber not equal what is expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoCameraStream stream;
    c.spoil(stream);
    BytesSource source(Endpoint::Bytes(stream.All()));
    Assembler assembler(Assembler::InputKind::Jpeg);
    EXPECT_EQ(ReadAll(assembler, source), "Stream taken down");
    if (c.firstLoss.empty()) {
      ASSERT_EQ(source.published.size(), 4u);
      EXPECT_NE(source.published[1], kFirst1) << "the flipped bit is in the picture";
      EXPECT_EQ(source.published[2], kSecond0);
      EXPECT_TRUE(source.losses.empty());
      continue;
    }
    EXPECT_EQ(source.published, c.published);
    ASSERT_FALSE(source.losses.empty());
    EXPECT_EQ(source.losses.front(), c.firstLoss);
  }
}

TEST(UsbInternalVideoFrameAssembler, FindsTheFirstHeaderAfterAnyLeadingBytes) {
  for (size_t leading : {0u, 1u, 3u, 24u, 25u, 26u, 28u, 29u, 30u, 1000u}) {
    SCOPED_TRACE(leading);
    std::vector<uint8_t> bytes(leading, 0x53);
    if (leading > 2) bytes[leading - 3] = 0x71;  // a marker's start that does not go on
    const auto parts = Endpoint::Bytes(TwoCameraStream().All());
    bytes.insert(bytes.end(), parts.begin(), parts.end());
    BytesSource source(bytes);
    Assembler assembler(Assembler::InputKind::Jpeg);
    ReadAll(assembler, source);
    EXPECT_EQ(source.published, (std::vector<Published>{kFirst0, kFirst1, kSecond0, kSecond1}));
  }
}

TEST(UsbInternalVideoFrameAssembler, DropsAStartedPictureSilentlyAndPublishesOnlyOnTheNextFirstPart) {
  TwoCameraStream stream;
  stream.first0.erase(stream.first0.begin(), stream.first0.begin() + 3);  // joined in the middle
  BytesSource source(Endpoint::Bytes(stream.All()));
  Assembler assembler(Assembler::InputKind::Jpeg);
  ReadAll(assembler, source);
  EXPECT_EQ(source.published, (std::vector<Published>{kFirst1, kSecond0, kSecond1}));
  EXPECT_TRUE(source.losses.empty());
}

// Cameras 3 to 9 have no stream: their pictures are lost, the read goes on.
TEST(UsbInternalVideoFrameAssembler, DropsPicturesOfCamerasWithoutAStreamWithALossReport) {
  std::vector<Part> parts = Endpoint::Interleave({Endpoint::Parts(0, 1, ZqTimestamp(kTime1), Picture0a()),
                                                  Endpoint::Parts(3, 1, ZqTimestamp(kTime2), Picture1a())});
  for (const Part& part : Endpoint::Interleave({Endpoint::Parts(0, 2, ZqTimestamp(kTime3), Picture0b()),
                                                Endpoint::Parts(3, 2, ZqTimestamp(kTime4), Picture1a())})) {
    parts.push_back(part);
  }
  parts.push_back(Endpoint::Parts(0, 3, ZqTimestamp(kTime4), Picture0a()).front());
  BytesSource source(Endpoint::Bytes(parts));
  Assembler assembler(Assembler::InputKind::Jpeg);
  EXPECT_EQ(ReadAll(assembler, source), "Stream taken down") << "nothing thrown for camera 3";
  EXPECT_EQ(source.published, (std::vector<Published>{kFirst0, kSecond0}));
  EXPECT_EQ(source.losses, std::vector<std::string>{
                               "No stream for camera index 3, STATE: End of stream verification, throwing frame"});
}

// A first part without payload starts its picture: the content holds what it counts.
TEST(UsbInternalVideoFrameAssembler, TakesAFirstPartWithoutPayloadAsTheStartOfItsPicture) {
  std::vector<Part> picture = Endpoint::Parts(0, 1, ZqTimestamp(kTime1), Picture0a());
  for (Part& part : picture) ++part.partNumber;
  Part empty = picture.front();
  empty.partNumber = 0;
  empty.payload.clear();
  picture.insert(picture.begin(), empty);
  picture.push_back(Endpoint::Parts(0, 2, ZqTimestamp(kTime3), Picture0b()).front());
  BytesSource source(Endpoint::Bytes(picture));
  Assembler assembler(Assembler::InputKind::Jpeg);
  source.onPublish = [&] { EXPECT_EQ(assembler.ContentLength(0), 0) << "emptied before the next picture"; };
  ReadAll(assembler, source);
  EXPECT_EQ(source.published, (std::vector<Published>{kFirst0}));
  EXPECT_TRUE(source.losses.empty());
}

// A part 0 without payload that the camera's next part 0 follows is no picture: camera 1's
// picture in progress around it, camera 0's picture before it and its next one all come whole.
TEST(UsbInternalVideoFrameAssembler, AnEmptyFirstPartEndsNothingAndLosesNoOtherPicture) {
  TwoCameraStream stream;
  Part empty = stream.second0.front();
  empty.payload.clear();
  const std::vector<Part> third0 = Endpoint::Parts(0, 3, ZqTimestamp(kTime3 + 5), Picture0b());
  ASSERT_GE(stream.second1.size(), 2u);
  ASSERT_GE(third0.size(), 2u);
  std::vector<Part> parts = Endpoint::Interleave({stream.first0, stream.first1});
  // Camera 0's empty part 0 and its next picture's first part come in the middle of camera 1's
  // second picture.
  for (const Part& part : {stream.second1[0], empty, third0[0]}) parts.push_back(part);
  for (size_t i = 1; i < std::max(stream.second1.size(), third0.size()); ++i) {
    if (i < stream.second1.size()) parts.push_back(stream.second1[i]);
    if (i < third0.size()) parts.push_back(third0[i]);
  }
  parts.push_back(Endpoint::Parts(0, 4, ZqTimestamp(kTime4 + 1), Picture0a()).front());
  parts.push_back(Endpoint::Parts(1, 3, ZqTimestamp(kTime4 + 2), Picture1a()).front());
  BytesSource source(Endpoint::Bytes(parts));
  Assembler assembler(Assembler::InputKind::Jpeg);
  EXPECT_EQ(ReadAll(assembler, source), "Stream taken down");
  EXPECT_EQ(source.published, (std::vector<Published>{kFirst1, kFirst0, {0, kTime3 + 5, Picture0b()}, kSecond1}));
  EXPECT_TRUE(source.losses.empty()) << source.losses.front();
}

// The end marker must begin within the last 3072 bytes; what follows the first one is cut off.
TEST(UsbInternalVideoFrameAssembler, CutsJpegPicturesAfterTheirEndMarkerWithinTheLastBytes) {
  struct Case {
    int64_t markerFromEnd;  // where FF D9 begins, counted back from the picture's end
    bool published;
  };
  for (const Case c : {Case{3073, false}, Case{3072, true}, Case{100, true}, Case{2, true}}) {
    SCOPED_TRACE(c.markerFromEnd);
    std::vector<uint8_t> picture(8000, 0x11);
    picture[0] = 0xFF;
    picture[1] = 0xD8;
    const auto at = static_cast<size_t>(8000 - c.markerFromEnd);
    picture[at] = 0xFF;
    picture[at + 1] = 0xD9;
    std::vector<Part> parts = Endpoint::Parts(0, 1, ZqTimestamp(kTime1), picture);
    parts.push_back(Endpoint::Parts(0, 2, ZqTimestamp(kTime2), picture).front());
    BytesSource source(Endpoint::Bytes(parts));
    Assembler assembler(Assembler::InputKind::Jpeg);
    ReadAll(assembler, source);
    if (!c.published) {
      EXPECT_TRUE(source.published.empty());
      EXPECT_EQ(source.losses,
                std::vector<std::string>{
                    "No JPEG end marker found in stream, STATE: End of stream verification, throwing frame"});
      continue;
    }
    ASSERT_EQ(source.published.size(), 1u);
    EXPECT_EQ(source.published[0].bytes, std::vector<uint8_t>(picture.begin(), picture.begin() + at + 2));
  }
}

TEST(UsbInternalVideoFrameAssembler, RefusesRaw10PicturesOfAnotherSize) {
  for (const size_t size : {1151999u, 1152001u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> raw(size, 0x40);
    std::vector<Part> parts = Endpoint::Parts(0, 1, ZqTimestamp(kTime1), raw);
    parts.push_back(Endpoint::Parts(0, 2, ZqTimestamp(kTime2), raw).front());
    BytesSource source(Endpoint::Bytes(parts));
    Assembler assembler(Assembler::InputKind::Raw10);
    ReadAll(assembler, source);
    EXPECT_TRUE(source.published.empty());
    EXPECT_EQ(source.losses, std::vector<std::string>{"Wrong frame size found in RAW10 stream, STATE: End of stream "
                                                      "verification, throwing frame"});
  }
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A RAW10 frame of three colour ramps (raw10_reference.py) comes out as a JPEG that djpeg
// decodes and that matches the picture Pillow encodes from the same ramps.
TEST(UsbInternalVideoFrameAssembler, EncodesRaw10FramesAsJpegMatchingAPillowReference) {
  const ZqTestTempFolder folder;
  const std::string script = std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/data/array/usb/raw10_reference.py";
  const std::string command = "/usr/bin/python3 " + script + " " + folder.Path().string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (python3-pil and python3-numpy)";
  const std::vector<uint8_t> raw = ReadFile(folder.Path() / "frame.raw10");
  ASSERT_EQ(raw.size(), 1152000u);
  std::vector<Part> parts = Endpoint::Parts(0, 1, ZqTimestamp(kTime1), raw);
  parts.push_back(Endpoint::Parts(0, 2, ZqTimestamp(kTime2), raw).front());
  BytesSource source(Endpoint::Bytes(parts));
  Assembler assembler(Assembler::InputKind::Raw10);
  ReadAll(assembler, source);
  ASSERT_EQ(source.published.size(), 1u);
  EXPECT_EQ(source.published[0].time, kTime1);
  const std::vector<uint8_t>& jpeg = source.published[0].bytes;
  std::ofstream(folder.Path() / "published.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  EXPECT_EQ(std::system(("djpeg -outfile /dev/null " + (folder.Path() / "published.jpg").string()).c_str()), 0);

  const auto decode = [](const std::vector<uint8_t>& bytes) {
    return JpegCodec::DecodeJpegToRaw(ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()));
  };
  const auto got = decode(jpeg);
  const auto reference = decode(ReadFile(folder.Path() / "reference.jpg"));
  ASSERT_EQ(got->size.width, 1280);
  ASSERT_EQ(got->size.height, 720);
  ASSERT_EQ(reference->size.width, 1280);
  double sum = 0;
  int largest = 0;
  int64_t count = 0;
  // The mosaic's border rows and columns lack neighbours on one side.
  for (int y = 4; y < 716; ++y) {
    for (int x = 4; x < 1276; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int a = got->Data()[y * got->rowStride + x * got->pixelSize + c];
        const int b = reference->Data()[y * reference->rowStride + x * reference->pixelSize + c];
        sum += std::abs(a - b);
        largest = std::max(largest, std::abs(a - b));
        ++count;
      }
    }
  }
  EXPECT_LT(sum / static_cast<double>(count), 1.5);
  EXPECT_LE(largest, 8);
}

TEST(UsbInternalVideoFrameAssembler, RefusesToReadWhenTheStreamIsNotConfigured) {
  BytesSource stopped({});
  uint8_t byte = 0;
  EXPECT_THROW(stopped.ReadRingData(&byte, 1), ZqUsbDataReadException);
  Assembler assembler(Assembler::InputKind::Jpeg);
  EXPECT_EQ(ZqErrorText([&] { assembler.ReadNextVideoFrame(stopped); }), "Streams are not configured, aborting");
}

}  // namespace usb_video_frame_assembler_test
