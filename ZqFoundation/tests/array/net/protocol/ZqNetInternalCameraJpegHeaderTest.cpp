/*
 * Checks the fixed JPEG header that is put in front of bare scan data from a 1600 x 1200 camera
 * picture. The first tests compare segment positions, Huffman lists, code words and quantisation
 * values with numbers worked out from the JPEG standard, and confirm that short buffers are
 * refused. The last test has cjpeg encode a picture with the same quantisation values, replaces
 * everything before the scan with the header under test, and expects identical pixels from djpeg
 * and from JpegCodec. That works only if both files agree in size, sampling, quantisation and
 * Huffman tables.
 */
#include <zqf/array/net/protocol/ZqNetInternalCameraJpegHeader.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zq_net_internal_camera_jpeg_header_test {

namespace {

using Header = ZqNetInternalCameraJpegHeader;
using Bytes = std::vector<uint8_t>;

// The buffer is larger than needed and filled with 0xEE, so a byte that Write skipped stays
// visible as noise. EXPECT is used because gtest's ASSERT macros cannot return from a function
// with a result.
Bytes HeaderFor(int scale) {
  Bytes header(2048, 0xEE);
  EXPECT_EQ(Header::Write(header, scale), Header::kLength);
  header.resize(Header::kLength);
  return header;
}

// Does no bounds check: offset + length must not exceed the size of bytes.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// BITS and HUFFVAL of a DHT segment.
struct HuffmanLists {
  Bytes bits;
  Bytes huffval;
};

// Marker, length and table id take 5 bytes and the 16 counts follow, so the symbols begin at 21. A
// 33-byte DC segment leaves 12 of them, a 183-byte AC segment 162.
HuffmanLists ListsOf(const Bytes& segment) {
  HuffmanLists lists{Slice(segment, 5, 16), {}};
  lists.huffval = Slice(segment, 21, segment.size() - 21);
  return lists;
}

TEST(ZqNetInternalCameraJpegHeaderTest, LaysOutTheSegmentsOfEveryScale) {
  const Bytes sos{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00, 0x01, 0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};
  // The height is 0x04B0 = 1200 and the width 0x0640 = 1600. The 0x21 gives the first component
  // twice the horizontal sampling of the other two, matching "-sample 2x1,1x1,1x1" in the cjpeg
  // call below.
  const Bytes sof{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04, 0xB0, 0x06, 0x40, 0x03,
                  0x00, 0x21, 0x00, 0x01, 0x11, 0x01, 0x02, 0x11, 0x01};
  const Bytes app0{0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                   0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  struct Case {
    int scale;
    uint8_t firstLuminance;
  };
  // The first luminance value follows from the base value 16: (6 * 16 + 16) / 32 = 3, (9 * 16 +
  // 16) / 32 = 5 and (12 * 16 + 16) / 32 = 6.
  for (const Case c : {Case{6, 3}, Case{9, 5}, Case{12, 6}}) {
    const Bytes header = HeaderFor(c.scale);
    EXPECT_EQ(Slice(header, 0, 2), (Bytes{0xFF, 0xD8})) << c.scale;
    EXPECT_EQ(Slice(header, 2, 18), app0) << c.scale;
    // One DQT segment carries both tables: its length 0x84 = 132 is 2 length bytes plus twice 65,
    // an id and 64 values. The ids sit at 24 and 89, the values from 25 and 90.
    EXPECT_EQ(Slice(header, 20, 5), (Bytes{0xFF, 0xDB, 0x00, 0x84, 0x00})) << c.scale;
    EXPECT_EQ(header[25], c.firstLuminance) << c.scale;
    EXPECT_EQ(header[89], 0x01) << c.scale;
    for (std::size_t k = 0; k < 64; ++k) {
      for (std::size_t offset : {25u, 90u}) {
        // The limits come from the extreme base values 10 and 121: (6 * 10 + 16) / 32 = 2 at the
        // smallest scale and (12 * 121 + 16) / 32 = 45 at the largest.
        EXPECT_GE(header[offset + k], 2) << c.scale << " " << offset + k;
        EXPECT_LE(header[offset + k], 45) << c.scale << " " << offset + k;
      }
    }
    EXPECT_EQ(Slice(header, 154, 19), sof) << c.scale;
    // Each offset is the previous one plus the segment's size, which is its length field plus 2
    // marker bytes: 173 + 33 = 206, 206 + 183 = 389, 389 + 33 = 422, and 422 + 183 = 605 for the
    // SOS.
    const std::pair<std::size_t, Bytes> dhts[] = {{173, {0xFF, 0xC4, 0x00, 0x1F, 0x00}},
                                                  {206, {0xFF, 0xC4, 0x00, 0xB5, 0x10}},
                                                  {389, {0xFF, 0xC4, 0x00, 0x1F, 0x01}},
                                                  {422, {0xFF, 0xC4, 0x00, 0xB5, 0x11}}};
    for (const auto& [offset, start] : dhts) EXPECT_EQ(Slice(header, offset, 5), start) << c.scale << " " << offset;
    EXPECT_EQ(Slice(header, 605, 14), sos) << c.scale;
  }
  // Only the quantisation values tell the scales apart.
  const Bytes six = HeaderFor(6);
  const Bytes twelve = HeaderFor(12);
  EXPECT_EQ(Slice(six, 0, 25), Slice(twelve, 0, 25));
  // Starts behind the last quantisation value, at 154, and runs to the end of the SOS: 154 + 465 =
  // 619.
  EXPECT_EQ(Slice(six, 154, 465), Slice(twelve, 154, 465));
}

TEST(ZqNetInternalCameraJpegHeaderTest, HuffmanSegmentsReproduceTheAnnexKTables) {
  // Sized for the longer AC segment and reused for the DC ones, which fill just its front; hence
  // the slices below.
  Bytes segment(Header::kAcSegmentLength);
  ASSERT_EQ(Header::WriteDcHuffmanSegment(segment, Header::DcLuminanceCodes(), 0x00), Header::kDcSegmentLength);
  HuffmanLists dc = ListsOf(Slice(segment, 0, Header::kDcSegmentLength));
  EXPECT_EQ(dc.bits, (Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(dc.huffval, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  ASSERT_EQ(Header::WriteDcHuffmanSegment(segment, Header::DcChrominanceCodes(), 0x01), Header::kDcSegmentLength);
  dc = ListsOf(Slice(segment, 0, Header::kDcSegmentLength));
  EXPECT_EQ(dc.bits, (Bytes{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(dc.huffval, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  ASSERT_EQ(Header::WriteAcHuffmanSegment(segment, Header::AcLuminanceCodes(), 0x10), Header::kAcSegmentLength);
  const HuffmanLists ac = ListsOf(segment);
  // The counts per code length add up to 162, the number of symbols checked next.
  EXPECT_EQ(ac.bits, (Bytes{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}));
  ASSERT_EQ(ac.huffval.size(), 162u);
  // Symbols are ordered by code length, not by value. The counts 2, 1, 3, 3, 2 cover the first
  // eleven, and 0x06 opens the 7-bit group.
  EXPECT_EQ(Slice(ac.huffval, 0, 12), (Bytes{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06}));
  EXPECT_EQ(ac.huffval.back(), 0xFA);
}

TEST(ZqNetInternalCameraJpegHeaderTest, CodeTablesHoldTheAnnexKCodes) {
  // (entry, length, code) read off tables K.3 to K.6.
  struct Case {
    const char* table;
    // For the AC tables the entry is run * 10 + size - 1, so run 1 with size 1 is 10 and run 15
    // with size 10 is 159. Entry 160 is the end of block and 161 the run of sixteen zeros.
    uint32_t entry;
    uint32_t length;
    uint32_t code;
  };
  const Case cases[] = {
      {"DC luminance", 0, 2, 0b00},
      {"DC luminance", 11, 9, 0b111111110},
      {"DC chrominance", 0, 2, 0b00},
      {"DC chrominance", 11, 11, 0b11111111110},
      {"AC luminance", 0, 2, 0b00},
      {"AC luminance", 160, 4, 0b1010},
      {"AC luminance", 161, 11, 0b11111111001},
      {"AC luminance", 159, 16, 0b1111111111111110},
      {"AC chrominance", 160, 2, 0b00},
      {"AC chrominance", 161, 10, 0b1111111010},
      {"AC chrominance", 10, 4, 0b1011},
      {"AC chrominance", 159, 16, 0b1111111111111110},
  };
  for (const Case& c : cases) {
    const std::string table = c.table;
    // A name other than the first three selects AC chrominance, so the spelling in the cases
    // matters.
    const uint32_t word = table == "DC luminance"     ? Header::DcLuminanceCodes()[c.entry]
                          : table == "DC chrominance" ? Header::DcChrominanceCodes()[c.entry]
                          : table == "AC luminance"   ? Header::AcLuminanceCodes()[c.entry]
                                                      : Header::AcChrominanceCodes()[c.entry];
    // A word holds the length minus 1 above bit 7 and the low eight bits of the code below. DC
    // luminance entry 11 has 9 bits, 0b111111110, and is stored as 0x8FE.
    EXPECT_EQ(word >> 8, c.length - 1) << table << " " << c.entry;
    EXPECT_EQ(word & 0xFF, c.code & 0xFF) << table << " " << c.entry;
  }
}

TEST(ZqNetInternalCameraJpegHeaderTest, QuantisationValuesStayValidAtEveryScale) {
  EXPECT_EQ(Header::QuantisationValue(0, 0, 6), 3);     // (6 * 16 + 16) / 32
  EXPECT_EQ(Header::QuantisationValue(1, 63, 12), 37);  // (12 * 99 + 16) / 32
  // Zigzag position 2 is natural index 8: K.1 row 1, column 0.
  EXPECT_EQ(Header::QuantisationValue(0, 2, 32), 12);
  // Small scales would give 0, large ones more than eight bits: both are no valid quantiser.
  EXPECT_EQ(Header::QuantisationValue(0, 0, 0), 1);
  EXPECT_EQ(Header::QuantisationValue(0, 0, -5), 1);
  EXPECT_EQ(Header::QuantisationValue(0, 0, 1000), 255);
  EXPECT_EQ(Header::QuantisationValue(1, 63, 83), 255);  // (83 * 99 + 16) / 32 = 257
}

TEST(ZqNetInternalCameraJpegHeaderTest, RefusesShortDestinationsWithoutWriting) {
  // One byte too short. The comparison after the throw shows that the size is checked before the
  // first byte is written.
  Bytes buffer(Header::kLength - 1, 0xEE);
  EXPECT_THROW(Header::Write(buffer, 6), std::invalid_argument);
  EXPECT_EQ(buffer, Bytes(Header::kLength - 1, 0xEE));
  buffer.assign(Header::kDcSegmentLength - 1, 0xEE);
  EXPECT_THROW(Header::WriteDcHuffmanSegment(buffer, Header::DcLuminanceCodes(), 0), std::invalid_argument);
  buffer.assign(Header::kAcSegmentLength - 1, 0xEE);
  EXPECT_THROW(Header::WriteAcHuffmanSegment(buffer, Header::AcLuminanceCodes(), 0x10), std::invalid_argument);
  EXPECT_EQ(buffer, Bytes(Header::kAcSegmentLength - 1, 0xEE));
  // A code table claiming codes beyond 16 bits.
  Header::DcCodeTable broken = Header::DcLuminanceCodes();
  // The field holds the length minus 1, so 16 claims a 17-bit code, for which the 16 counts of a
  // DHT segment have no place.
  broken[3] = 16u << 8;
  buffer.assign(Header::kDcSegmentLength, 0);
  EXPECT_THROW(Header::WriteDcHuffmanSegment(buffer, broken, 0), std::invalid_argument);
}

// A 1600 x 1200 picture with smooth gradients, sharp edges and noise, so that the scan uses long
// and short codes of every table.
std::string TestPicturePpm() {
  constexpr int kWidth = 1600, kHeight = 1200;
  std::string ppm = "P6\n1600 1200\n255\n";
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Unsigned arithmetic wraps by definition, so the noise and with it the picture are the same
      // on each run.
      noise = noise * 1664525u + 1013904223u;
      const int grain = (x / 200 + y / 300) % 3 == 0 ? static_cast<int>(noise >> 24) - 128 : 0;
      const int edge = ((x / 16) + (y / 16)) % 2 == 0 ? 60 : 0;
      const int rgb[3] = {x * 255 / kWidth + grain / 2, y * 255 / kHeight + edge, (x + y) % 256 - grain / 3};
      // The sums can leave the byte range, for instance when the edge adds 60 to a bright
      // gradient, so they are clamped before the cast.
      for (int value : rgb) ppm.push_back(static_cast<char>(std::clamp(value, 0, 255)));
    }
  }
  return ppm;
}

// cjpeg's table file: both tables in natural order.
std::string QuantisationTablesFile(int scale) {
  std::vector<int> natural(128);
  for (int table = 0; table < 2; ++table) {
    for (std::size_t k = 0; k < 64; ++k) {
      // Natural index of zigzag position k.
      static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
      // Scatters the zigzag values back into natural order: position 2 lands at index 8. The
      // second table starts at index 64.
      natural[table * 64 + kZigzag[k]] = Header::QuantisationValue(table, k, scale);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < natural.size(); ++i) text += std::to_string(natural[i]) + ((i % 8 == 7) ? "\n" : " ");
  return text;
}

// The offset of the first byte after the SOS segment of a JPEG file.
std::size_t ScanStart(const std::string& jpeg) {
  // Skips the two SOI bytes, which have no length field.
  std::size_t position = 2;
  while (position + 4 <= jpeg.size()) {
    const auto marker = static_cast<uint8_t>(jpeg[position + 1]);
    const std::size_t length =
        static_cast<uint8_t>(jpeg[position + 2]) * 256u + static_cast<uint8_t>(jpeg[position + 3]);
    // The length counts its own two bytes but not the marker, so an SOS with length 12 moves the
    // position on by 14, to the first scan byte.
    position += 2 + length;
    if (marker == 0xDA) return position;
  }
  return std::string::npos;
}

std::shared_ptr<const RawRgbImage> DecodedByUs(const std::string& jpeg) {
  return JpegCodec::DecodeJpegToRaw(ZqHeapDataBlock::CreateFromString(jpeg));
}

// The scan alone says nothing about its tables, so a wrong Huffman code or quantisation value in
// the header would show up as different pixels.
TEST(ZqNetInternalCameraJpegHeaderTest, ScanOfCjpegDecodesBehindOurHeaderLikeTheOriginal) {
  ZQ_REQUIRE_TOOL("cjpeg");
  ZQ_REQUIRE_TOOL("djpeg");
  ZqTestTempFolder folder;
  const auto picture = folder / "picture.ppm";
  ZqTestTempFolder::WriteFile(picture, TestPicturePpm());
  for (int scale : {6, 9, 12}) {
    const auto tables = folder / "tables.txt";
    const auto original = folder / "original.jpg";
    const auto grafted = folder / "grafted.jpg";
    ZqTestTempFolder::WriteFile(tables, QuantisationTablesFile(scale));
    // Quality 50 keeps the given tables unscaled; the Huffman tables are cjpeg's Annex K defaults.
    const auto encoded = zqtest::Run("cjpeg -quality 50 -qtables " + zqtest::Quoted(tables.string()) +
                                     " -qslots 0,1 -sample 2x1,1x1,1x1 -outfile " + zqtest::Quoted(original.string()) +
                                     " " + zqtest::Quoted(picture.string()));
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    const std::string jpeg = ZqTestTempFolder::ReadFile(original);
    const std::size_t scan = ScanStart(jpeg);
    ASSERT_NE(scan, std::string::npos) << scale;
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << scale;

    const Bytes header = HeaderFor(scale);
    // cjpeg wrote the same quantisation values (one DQT segment per table): our zigzag order is
    // the file's.
    Bytes cjpegValues;
    std::size_t dqt = 0;
    for (int t = 0; t < 2; ++t) {
      dqt = jpeg.find("\xFF\xDB", dqt);
      // Also catches a failed search, since npos is larger than any offset.
      ASSERT_LT(dqt, scan) << scale;
      // Skips marker and length and takes the id with its 64 values. Two such pieces make the 130
      // bytes compared with the header from offset 24.
      const std::string table = jpeg.substr(dqt + 4, 65);
      cjpegValues.insert(cjpegValues.end(), table.begin(), table.end());
      // Moves past this marker, or the next search would find the same table again.
      dqt += 2;
    }
    EXPECT_EQ(Slice(header, 24, 130), cjpegValues) << scale;

    std::string ours(header.begin(), header.end());
    ours += jpeg.substr(scan);  // scan data and EOI
    ZqTestTempFolder::WriteFile(grafted, ours);

    const auto expected = zqtest::RunForOutput("djpeg -ppm " + zqtest::Quoted(original.string()));
    const auto actual = zqtest::RunForOutput("djpeg -ppm " + zqtest::Quoted(grafted.string()));
    ASSERT_EQ(expected.exitCode, 0) << scale;
    ASSERT_EQ(actual.exitCode, 0) << scale;
    EXPECT_EQ(actual.output.size(), 1600u * 1200u * 3u + std::string("P6\n1600 1200\n255\n").size()) << scale;
    // Comparing inside EXPECT_TRUE keeps nearly six million bytes per picture out of a failure
    // message.
    EXPECT_TRUE(actual.output == expected.output) << "djpeg pixels differ at scale " << scale;

    // Our own decoder agrees.
    const auto mine = DecodedByUs(ours);
    const auto reference = DecodedByUs(jpeg);
    ASSERT_EQ(mine->size.width, 1600);
    ASSERT_EQ(mine->size.height, 1200);
    // Must hold before memcmp, which reads the same number of bytes from both images.
    ASSERT_EQ(mine->SizeInBytes(), reference->SizeInBytes());
    EXPECT_EQ(std::memcmp(mine->Data(), reference->Data(), mine->SizeInBytes()), 0) << scale;
  }
}

}  // namespace

}  // namespace zq_net_internal_camera_jpeg_header_test
