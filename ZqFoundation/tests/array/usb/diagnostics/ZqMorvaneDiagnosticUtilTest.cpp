/*
 * Exercises ZqMorvaneUtil with byte streams built here or by a Python generator, and with a
 * simulated array. Camera tests chain part records with CameraParts, run them through
 * ExtractImagesFromRawVideoStream and compare counts, messages and JPEG files. Cable tests take an
 * array from CableTestArray, plant faults in its status block, boot log or stream before Create,
 * and look for them in the result. The last test joins the steps: a raw stream is verified, its
 * camera content extracted to a file, and that file turned into images.
 */
#include <zqf/array/usb/diagnostics/ZqMorvaneDiagnosticUtil.h>

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqProductionDeviceOverSimulatedArray.h"
#include "array/usb/stream/ZqMorvaneStreamFrames.h"
#include "support/ZqTestTempFolder.h"

using Statistics = ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics;
using zq_stream_frames::Bytes;

namespace {

// The bytes are copied, so the stream can outlive a temporary such as InputOf({}). The copy is
// left out for an empty vector, whose data pointer may be null.
std::shared_ptr<ZqBufferIoStream> InputOf(const Bytes& bytes) {
  auto block = ZqHeapDataBlock::Create(bytes.size());
  if (!bytes.empty()) std::memcpy(block->Data(), bytes.data(), bytes.size());
  return ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(block));
}

// The content extraction output of a camera stream: the header, then one record per part.
struct CameraParts {
  // Bytes 4 and 5 of the 8-byte header hold the part size, low byte first: 57600 is 0xE100 and is
  // stored as 00 E1. Each record must then carry exactly that many content bytes.
  explicit CameraParts(uint16_t partSize) : size(partSize) {
    bytes = {3, 0, 5, 0, uint8_t(size), uint8_t(size >> 8), 0, 0};
  }
  // Adds a 12-byte record header and then size bytes of fill. The frame number takes 16 bits and
  // the part number 32, both low byte first, so with a size of 4 a record is 16 bytes long.
  // Returning the object lets a case chain its parts in stream order.
  CameraParts& Part(uint16_t frame, uint32_t part, uint8_t fill = 0) {
    const Bytes record = {0xEE,
                          0x05,
                          0xAB,
                          0xEE,
                          uint8_t(frame),
                          uint8_t(frame >> 8),
                          0,
                          0,
                          uint8_t(part),
                          uint8_t(part >> 8),
                          uint8_t(part >> 16),
                          uint8_t(part >> 24)};
    bytes.insert(bytes.end(), record.begin(), record.end());
    bytes.insert(bytes.end(), size, fill);
    return *this;
  }
  uint16_t size;
  Bytes bytes;
};

}  // namespace

TEST(ZqMorvaneDiagnosticUtil, NamesFpgaRegisters) {
  EXPECT_EQ(ZqMorvaneUtil::GetFpgaRegisterName(1), "morvane_firmwareVersion_major");
  EXPECT_EQ(ZqMorvaneUtil::GetFpgaRegisterName(58), "morvane_registerlock");
  EXPECT_EQ(ZqMorvaneUtil::GetFpgaRegisterName(66), "morvane_exposure_camera1_mean");
  // 66 is the last known register, so 67 lies just past the end. The last value would become 1, a
  // known register, if it were cut to 32 bits.
  for (const int64_t unknown : {int64_t{0}, int64_t{67}, int64_t{-1}, (int64_t{1} << 32) + 1}) {
    EXPECT_EQ(ZqMorvaneUtil::GetFpgaRegisterName(unknown), "Unknown") << unknown;
  }
}

TEST(ZqMorvaneDiagnosticUtil, ComparesBootStatistics) {
  const Statistics usb3 = ZqMorvaneUtil::GetExpectedUsb3DeviceUsbBootLogStatistics();
  const Statistics usb2 = ZqMorvaneUtil::GetExpectedUsb2DeviceUsbBootLogStatistics();
  EXPECT_EQ(usb3.totalEventCount, 4u);
  EXPECT_EQ(usb2.totalEventCount, 9u);
  EXPECT_EQ(usb2.usb3LinkDisabledCount, 2u);
  EXPECT_TRUE(ZqMorvaneUtil::DeviceUsbBootStatisticsIsEqual(usb3, usb3));
  EXPECT_TRUE(ZqMorvaneUtil::DeviceUsbBootStatisticsIsEqual(usb2, usb2));
  EXPECT_FALSE(ZqMorvaneUtil::DeviceUsbBootStatisticsIsEqual(usb3, usb2));
  Statistics other = usb3;
  ++other.otherEventCount;
  ++other.totalEventCount;
  EXPECT_FALSE(ZqMorvaneUtil::DeviceUsbBootStatisticsIsEqual(other, usb3));
}

TEST(ZqMorvaneDiagnosticUtil, ImageExtractionCountsLossAndOrder) {
  struct Case {
    const char* name;
    CameraParts parts;
    int32_t partsPerFrame;
    int64_t completed, dropped, skipped, frameErrors, partErrors;
    // The number in brackets counts frames, not records: it is 0 on an empty stream and otherwise
    // the frame being read, from 1. The end message therefore carries completed plus dropped plus
    // 1; in "jump inside a frame" that is 2 + 1 + 1 = 4.
    std::vector<std::string> messages;
  };
  // A stream that starts in mid frame is picked up at the next part 0. In "end of a frame lost",
  // part 0 of frame 6 arrives while frame 5 is open: it raises both errors and frame 5 is dropped,
  // part 1 of frame 6 is skipped, and frame 7 is the first to complete. So one lost record costs
  // two frames but counts as one drop.
  const std::vector<Case> cases = {
      {"in order",
       CameraParts(4).Part(5, 0).Part(5, 1).Part(6, 0).Part(6, 1),
       2,
       2,
       0,
       0,
       0,
       0,
       {"[3] End of stream reached."}},
      {"starts inside a frame",
       CameraParts(4).Part(5, 1).Part(6, 0).Part(6, 1),
       2,
       1,
       0,
       1,
       0,
       0,
       {"[2] End of stream reached."}},
      {"part lost",
       CameraParts(4).Part(5, 0).Part(5, 1).Part(5, 3).Part(6, 0).Part(6, 1).Part(6, 2).Part(6, 3),
       4,
       1,
       1,
       0,
       0,
       1,
       {"[1] Unexpected frame part number (3) for frame 5. Was expecting 2.", "[3] End of stream reached."}},
      {"frames lost at a boundary",
       CameraParts(4).Part(5, 0).Part(5, 1).Part(7, 0).Part(7, 1),
       2,
       2,
       0,
       0,
       1,
       0,
       {"[2] Unexpected frame number (7). Was expecting 6.", "[3] End of stream reached."}},
      {"end of a frame lost",
       CameraParts(4).Part(5, 0).Part(6, 0).Part(6, 1).Part(7, 0).Part(7, 1),
       2,
       1,
       1,
       1,
       1,
       1,
       {"[1] Unexpected frame number (6). Was expecting 5.",
        "[1] Unexpected frame part number (0) for frame 6. Was expecting 1.", "[3] End of stream reached."}},
      {"jump inside a frame",
       CameraParts(4).Part(5, 0).Part(5, 1).Part(7, 1).Part(8, 0).Part(8, 1),
       2,
       2,
       1,
       1,
       1,
       0,
       {"[2] Unexpected frame number (7). Was expecting 6.", "[4] End of stream reached."}},
      {"repeated record",
       CameraParts(4).Part(5, 0).Part(5, 1).Part(5, 1).Part(6, 0).Part(6, 1),
       2,
       2,
       0,
       1,
       0,
       0,
       {"[3] End of stream reached."}},
      {"wrap",
       CameraParts(4).Part(65535, 0).Part(65535, 1).Part(0, 0).Part(0, 1),
       2,
       2,
       0,
       0,
       0,
       0,
       {"[3] End of stream reached."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(c.parts.bytes), c.partsPerFrame);
    EXPECT_EQ(r.framesCompleted, c.completed);
    // A frame lost whole is not counted here: when frame 7 follows frame 5 at a boundary, the gap
    // is one frame number error and no drop.
    EXPECT_EQ(r.framesDropped, c.dropped);
    // Skipped parts raise no error by themselves: the repeated part 1 of frame 5 counts here and
    // nowhere else.
    EXPECT_EQ(r.partsSkipped, c.skipped);
    // Frame numbers are 16 bits wide, so 0 after 65535 is the next number and no error.
    EXPECT_EQ(r.frameNumberErrors, c.frameErrors);
    EXPECT_EQ(r.partNumberErrors, c.partErrors);
    EXPECT_EQ(r.errorCount, c.frameErrors + c.partErrors);
    EXPECT_EQ(r.messages, c.messages);
  }
  // Truncated records, an empty stream and refused arguments.
  Bytes cut = CameraParts(4).Part(5, 0).Part(5, 1).bytes;
  // The stream is 8 + 2 x 16 = 40 bytes; cutting it to 38 leaves the second record two bytes
  // short, so the frame never completes.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(cut), 2).framesCompleted, 0);
  EXPECT_EQ(ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf({}), 2).messages,
            std::vector<std::string>{"[0] End of stream reached."});
  EXPECT_EQ(ZqMorvaneThrownBy([&] { ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(Bytes(8, 0)), 2); }),
            (ZqMorvaneThrown{"ZqException", "This is not a video stream", 0}));
  Bytes badMarker = CameraParts(4).Part(5, 0).bytes;
  badMarker[8] = 0;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(badMarker), 2); }),
            (ZqMorvaneThrown{"ZqException", "Magic marker mismatch", 0}));
  EXPECT_EQ(ZqMorvaneThrownBy([&] { ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(cut), 0); }),
            (ZqMorvaneThrown{"ZqException", "Parts per frame must be at least 1.", 0}));
  ZqTestTempFolder folder;
  // Two parts of 4 bytes make 8, and an image needs 1280 x 720 x 10 / 8 = 1152000 bytes. The size
  // matters only with an output folder, since the same stream was accepted without one above.
  EXPECT_EQ(ZqMorvaneThrownBy([&] {
              ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(cut), 2, (folder.Path() / "images").string());
            }),
            (ZqMorvaneThrown{"ZqException", "Frames of these parts are smaller than one 1280x720 RAW10 image.", 0}));
  std::ofstream(folder.Path() / "file") << "x";
  // The stream is as small as before, yet the folder is named as the reason, so that check comes
  // ahead of the size check.
  EXPECT_EQ(ZqMorvaneThrownBy([&] {
              ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(cut), 2, (folder.Path() / "file").string());
            }),
            (ZqMorvaneThrown{"ZqException", "Output folder is not a directory", 0}));
}

TEST(ZqMorvaneDiagnosticUtil, WritesOneJpegPerCompleteFrameThatDecoders) {
  // 20 parts of 57600 bytes: one 1280x720 RAW10 frame; frame 2 loses a part.
  CameraParts parts(57600);
  for (uint32_t p = 0; p < 20; ++p) parts.Part(1, p, static_cast<uint8_t>(40 + p * 8));
  for (uint32_t p = 0; p < 20; ++p) {
    // Part 8 arrives where 7 is expected, so frame 2 is dropped. Frame 3 begins with part 0 and is
    // complete again.
    if (p != 7) parts.Part(2, p, 90);
  }
  for (uint32_t p = 0; p < 20; ++p) parts.Part(3, p, 200);
  ZqTestTempFolder folder;
  // This folder does not exist yet; the extraction has to create it, or directory_iterator below
  // would throw.
  const auto images = folder.Path() / "images";
  const auto r = ZqMorvaneUtil::ExtractImagesFromRawVideoStream(InputOf(parts.bytes), 20, images.string());
  EXPECT_EQ(r.framesCompleted, 2);
  EXPECT_EQ(r.framesDropped, 1);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(images)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    EXPECT_EQ(file.extension(), ".jpg");
    const std::string check = "jpeginfo -c '" + file.string() + "' >/dev/null && djpeg '" + file.string() + "' > '" +
                              (folder.Path() / "decoded.ppm").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << file;
  }
}

namespace {

// A simulated array of API 1.9 on its streaming configuration, with an FPGA node, a clean super
// speed boot log and a stream to serve.
ZqProductionDeviceOverSimulatedArray CableTestArray() {
  ZqProductionDeviceOverSimulatedArray setup(9);
  OfferStreamingConfiguration(*setup.array, 2);
  setup.array->statusReply[8] = 4;
  auto& diagnostics = setup.array->diagnostics;
  diagnostics.AddNode(5, 0);
  // The second argument 3 sets the FPGA node apart; the refusal test below uses only nodes with 0
  // and gets no FPGA part ID. The tasks below refer to this node by its 42.
  diagnostics.AddNode(42, 3);
  uint16_t id = 200;
  // Tasks 200 to 203 carry 0x21, 0x31, 0x41 and 0x51, the operations that enable the GPIF, audio,
  // sensor and camera streams.
  for (const uint16_t operation : {33, 49, 65, 81}) setup.array->tasks.tasks.push_back({id++, operation, 42});
  setup.array->requests.bootLog = {6, 18, 37, 38};
  Bytes stream;
  // All 50 frames carry 200 bytes and so have one length, which lets the cable test find a frame
  // by multiplying its index by a fiftieth of the stream.
  for (int i = 0; i < 50; ++i) {
    zq_stream_frames::Append(stream,
                             zq_stream_frames::Frame(7, zq_stream_frames::AudioContent(Bytes(200, uint8_t(i)))));
  }
  diagnostics.pattern = stream;
  diagnostics.streamLength = stream.size();
  std::vector<uint8_t> status(1536, 0);
  status[0x8D] = 3;
  setup.array->gen1_2To1_5.SetExtendedStatus(status);
  return setup;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TEST(ZqMorvaneDiagnosticUtil, CableTestReportsSevenFaultCounts) {
  ZqTestTempFolder folder;
  const std::string path = (folder.Path() / "cable.raw").string();
  {
    auto setup = CableTestArray();
    const auto production = setup.Create();
    const auto result = ZqMorvaneUtil::RunCableDiagnosticTest(setup.driver, production, path, 0, false);
    EXPECT_EQ(result.faultyFrames, 0u);
    EXPECT_EQ(result.errorsAndWarnings, 0u);
    EXPECT_EQ(result.phyErrors, 0u);
    EXPECT_EQ(result.linkErrors, 0u);
    EXPECT_EQ(result.gpifErrors, 0u);
    EXPECT_EQ(result.bootLogDeviation, 0u);
    EXPECT_LE(result.bytesVerified, setup.array->diagnostics.served);
    EXPECT_TRUE(setup.array->GetInterface(1)->claimed);
    EXPECT_EQ(setup.array->GetInterface(1)->alternateSetting, 0);
  }
  // Each injected fault shows in its own count.
  auto setup = CableTestArray();
  // A new block of zeros replaces the earlier status. The five counters written into it take
  // different values, so one read from the wrong offset shows.
  std::vector<uint8_t> status(1536, 0);
  status[0x8D] = 2;
  Put32(status, 0x004, 3);
  Put32(status, 0x008, 4);
  Put32(status, 0x010, 5);
  Put32(status, 0x014, 6);
  Put32(status, 0x01C, 7);
  setup.array->gen1_2To1_5.SetExtendedStatus(status);
  setup.array->requests.bootLog = {6, 16, 16, 4, 5, 64, 65, 66};  // high speed, one event short
  Bytes stream = setup.array->diagnostics.pattern;
  const size_t frameSize = stream.size() / 50;
  // Flipping one bit keeps every length, so the later frames stay where they were and streamLength
  // needs no change.
  for (size_t frame = 0; frame < 5; ++frame) stream[frame * frameSize + 40] ^= 1;  // five damaged frames
  setup.array->diagnostics.pattern = stream;
  const auto production = setup.Create();
  ASSERT_TRUE(setup.array->diagnostics.WaitServed(0));
  const auto result = ZqMorvaneUtil::RunCableDiagnosticTest(setup.driver, production, path, 1, false);
  // The counters at 0x004 and 0x008 are added: 3 + 4 = 7.
  EXPECT_EQ(result.errorsAndWarnings, 7u);
  EXPECT_EQ(result.phyErrors, 5u);
  EXPECT_EQ(result.linkErrors, 6u);
  EXPECT_EQ(result.gpifErrors, 7u);
  // Eight events were logged where USB 2 expects nine. The difference of -1 is unsigned and wraps
  // to 2^32 - 1.
  EXPECT_EQ(result.bootLogDeviation, 4294967295u);
  EXPECT_EQ(result.faultyFrames, 3u);
  EXPECT_EQ(result.bytesVerified, stream.size());
}

TEST(ZqMorvaneDiagnosticUtil, CableTestRefusals) {
  ZqTestTempFolder folder;
  const std::string path = (folder.Path() / "cable.raw").string();
  {
    ZqProductionDeviceOverSimulatedArray old(4);
    EXPECT_EQ(
        ZqMorvaneThrownBy([&] { ZqMorvaneUtil::RunCableDiagnosticTest(old.driver, old.Create(), path, 0, false); }),
        (ZqMorvaneThrown{"ZqException", "Missing streaming interface. Older devices not supported.", 0}));
  }
  auto setup = CableTestArray();
  setup.array->diagnostics.nodes.clear();
  setup.array->diagnostics.AddNode(5, 0);
  setup.array->diagnostics.AddNode(9, 0);
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { ZqMorvaneUtil::RunCableDiagnosticTest(setup.driver, setup.Create(), path, 0, false); }),
      (ZqMorvaneThrown{"ZqException", "Unable to locate FPGA part ID.", 0}));
}

namespace {

// Runs the stream generator (python3 with struct and zlib) into `out`; false when it cannot run.
bool GenerateStream(const std::filesystem::path& out, const std::string& arguments) {
  const std::string command = std::string("/usr/bin/python3 '") + ZQ_SOURCE_DIR +
                              "/ZqFoundation/tests/array/usb/stream/make_array_stream.py' '" + out.string() + "' " +
                              arguments;
  return std::system(command.c_str()) == 0;
}

}  // namespace

// The generator's checksums are zlib's: every frame of its stream passes, in every header version.
TEST(ZqMorvaneDiagnosticUtil, GeneratedStreamsPassAndTheirRaw10FramesBecomeJpegs) {
  ZqTestTempFolder folder;
  const auto stream = folder.Path() / "stream.raw";
  const std::string data = std::string(ZQ_TEST_DATA_DIR) + "/array/usb/";
  ASSERT_TRUE(GenerateStream(stream, "'" + data + "camera0_a.jpg' '" + data + "camera1_a.jpg'"));
  auto input = ZqFileIoStream::Open(stream, ZqStream::Read);
  const auto mixed = ZqMorvaneUtil::VerifyRawStream(input);
  EXPECT_GT(mixed.frames, 20);
  // A frame whose header version differs from the one before is not counted as valid, even though
  // its checksums match, so both sides give the same number.
  EXPECT_EQ(mixed.frameHeaderVersionChanges, mixed.frames - mixed.validFrames) << "only the version changes count";
  EXPECT_EQ(mixed.frameChecksumMismatches, 0);
  EXPECT_EQ(mixed.frameHeaderChecksumMismatches, 0);
  EXPECT_EQ(mixed.bytesRead, static_cast<int64_t>(std::filesystem::file_size(stream)));

  // Two RAW10 images in 20 parts each: extracted, reassembled and encoded.
  const auto raw = folder.Path() / "raw10.raw";
  ASSERT_TRUE(GenerateStream(raw, "--raw10-frames 2"));
  const auto extracted = folder.Path() / "camera.bin";
  {
    auto output = std::make_shared<ZqFileIoStream>(extracted, ZqStream::WriteTruncate);
    const auto r =
        ZqMorvaneUtil::VerifyRawStreamWithContentExtraction(ZqFileIoStream::Open(raw, ZqStream::Read), output);
    EXPECT_EQ(r.validFrames, 40);
    EXPECT_EQ(r.extractedContentFrames, 40);
    // Closed here so that all the content is in the file before it is opened for reading below.
    output->Close();
  }
  const auto images = folder.Path() / "images";
  const auto result =
      ZqMorvaneUtil::ExtractImagesFromRawVideoStream(ZqFileIoStream::Open(extracted, ZqStream::Read), 20, images);
  EXPECT_EQ(result.framesCompleted, 2);
  EXPECT_EQ(result.errorCount, 0);
  // Counts the files, since the loop would pass over an empty folder without a failure.
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(images)) {
    const std::string file = entry.path().string();
    EXPECT_EQ(std::system(("jpeginfo -c '" + file + "' >/dev/null && djpeg '" + file + "' >/dev/null").c_str()), 0);
    // Pillow's decoding stays close to the RAW10 source: grey levels (2x + 40n) mod 256 along x.
    const std::string pillow =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('L'); "
        "w, h = im.size; px = im.load(); "
        "errs = [min(abs(px[x, y] - v) for v in ((2 * x) % 256, (2 * x + 40) % 256)) for y in range(8, h - 8, 97) "
        "for x in range(8, w - 8, 13) if (2 * x) % 256 not in range(240, 256) and (2 * x) % 256 > 16 "
        "and (2 * x + 40) % 256 not in range(0, 56)]; "
        "sys.exit(0 if w == 1280 and h == 720 and sum(errs) / len(errs) < 12 else 1)\" '" +
        file + "'";
    // The script takes the smaller difference to the two possible frames, since the file is not
    // matched to its frame: at x = 99 these have 198 and 238, so a grey of 236 is off by 2. It
    // leaves out a border of 8 pixels and the columns near the step from 255 to 0, such as x = 125
    // with 250, where JPEG blurs the edge. The mean must stay below 12.
    EXPECT_EQ(std::system(pillow.c_str()), 0) << file;
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}
