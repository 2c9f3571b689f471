#include <zqf/array/net/protocol/ZqNetInternalCameraJpegHeader.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kPictureWidth = 1600;
constexpr int kPictureHeight = 1200;

// Annex K, tables K.1 and K.2, in natural (row by row) order.
constexpr uint8_t kLuminanceQuantisation[64] = {16, 11, 10, 16, 24,  40,  51,  61,   //
                                                12, 12, 14, 19, 26,  58,  60,  55,   //
                                                14, 13, 16, 24, 40,  57,  69,  56,   //
                                                14, 17, 22, 29, 51,  87,  80,  62,   //
                                                18, 22, 37, 56, 68,  109, 103, 77,   //
                                                24, 35, 55, 64, 81,  104, 113, 92,   //
                                                49, 64, 78, 87, 103, 121, 120, 101,  //
                                                72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChrominanceQuantisation[64] = {17, 18, 24, 47, 99, 99, 99, 99,  //
                                                  18, 21, 26, 66, 99, 99, 99, 99,  //
                                                  24, 26, 56, 99, 99, 99, 99, 99,  //
                                                  47, 66, 99, 99, 99, 99, 99, 99,  //
                                                  99, 99, 99, 99, 99, 99, 99, 99,  //
                                                  99, 99, 99, 99, 99, 99, 99, 99,  //
                                                  99, 99, 99, 99, 99, 99, 99, 99,  //
                                                  99, 99, 99, 99, 99, 99, 99, 99};

// Natural index of each zigzag position: the anti-diagonals, walked upwards on even ones.
constexpr std::array<uint8_t, 64> MakeZigzag() {
  std::array<uint8_t, 64> order{};
  std::size_t k = 0;
  for (int d = 0; d < 15; ++d) {
    const int low = std::max(0, d - 7);
    const int high = std::min(d, 7);
    for (int i = 0; i <= high - low; ++i) {
      const int row = d % 2 == 0 ? high - i : low + i;
      order[k++] = static_cast<uint8_t>(row * 8 + (d - row));
    }
  }
  return order;
}
constexpr std::array<uint8_t, 64> kZigzag = MakeZigzag();

// Annex K Huffman tables as BITS (codes per length 1 to 16) and the symbols of the lengths
// below 16; every symbol not listed has a 16-bit code, in increasing order (true of K.5 and K.6).
struct AnnexKTable {
  uint8_t bits[16];
  std::vector<uint8_t> shorterSymbols;
};

const AnnexKTable kDcLuminance{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const AnnexKTable kDcChrominance{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const AnnexKTable kAcLuminance{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
     0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82}};
const AnnexKTable kAcChrominance{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
     0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1}};

// The code-table entry of an AC symbol; -1 for symbols outside the table.
int AcEntry(uint8_t symbol) {
  if (symbol == 0x00) return 160;
  if (symbol == 0xF0) return 161;
  const int run = symbol >> 4;
  const int size = symbol & 0x0F;
  if (size < 1 || size > 10) return -1;
  return run * 10 + size - 1;
}

// The full HUFFVAL of a table: its shorter symbols, then the rest of `symbols` in increasing order.
std::vector<uint8_t> AllSymbols(const AnnexKTable& table, const std::vector<uint8_t>& symbols) {
  std::vector<uint8_t> all = table.shorterSymbols;
  for (uint8_t symbol : symbols) {
    if (std::find(table.shorterSymbols.begin(), table.shorterSymbols.end(), symbol) == table.shorterSymbols.end()) {
      all.push_back(symbol);
    }
  }
  return all;
}

// Canonical codes (Annex C): within one length, consecutive codes in HUFFVAL order; one more
// bit doubles the next code.
template <typename Table, typename EntryOf>
Table MakeCodes(const AnnexKTable& table, const std::vector<uint8_t>& huffval, EntryOf entryOf) {
  Table codes{};
  uint32_t code = 0;
  std::size_t next = 0;
  for (uint32_t length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.bits[length - 1]; ++i) {
      codes[entryOf(huffval.at(next++))] = ((length - 1) << 8) | (code & 0xFF);
      ++code;
    }
    code <<= 1;
  }
  return codes;
}

ZqNetInternalCameraJpegHeader::DcCodeTable MakeDcCodes(const AnnexKTable& table) {
  return MakeCodes<ZqNetInternalCameraJpegHeader::DcCodeTable>(table, table.shorterSymbols,
                                                               [](uint8_t symbol) { return symbol; });
}

ZqNetInternalCameraJpegHeader::AcCodeTable MakeAcCodes(const AnnexKTable& table) {
  std::vector<uint8_t> symbols{0x00, 0xF0};
  for (int run = 0; run < 16; ++run) {
    for (int size = 1; size <= 10; ++size) symbols.push_back(static_cast<uint8_t>(run * 16 + size));
  }
  std::sort(symbols.begin(), symbols.end());
  return MakeCodes<ZqNetInternalCameraJpegHeader::AcCodeTable>(table, AllSymbols(table, symbols), AcEntry);
}

void RequireRoom(std::span<uint8_t> destination, std::size_t length) {
  if (destination.size() < length) {
    throw std::invalid_argument("ZqNetInternalCameraJpegHeader: destination too small");
  }
}

// Writes big-endian bytes in sequence.
class SegmentWriter {
 public:
  explicit SegmentWriter(std::span<uint8_t> destination) : mDestination(destination) {}
  void Byte(unsigned value) { mDestination[mPosition++] = static_cast<uint8_t>(value); }
  void Word(unsigned value) {
    Byte(value >> 8);
    Byte(value & 0xFF);
  }
  void Bytes(std::initializer_list<unsigned> values) {
    for (unsigned value : values) Byte(value);
  }
  std::size_t Position() const { return mPosition; }
  std::span<uint8_t> Rest() const { return mDestination.subspan(mPosition); }
  void Skip(std::size_t count) { mPosition += count; }

 private:
  std::span<uint8_t> mDestination;
  std::size_t mPosition = 0;
};

// BITS and HUFFVAL from the code lengths of the table's entries: `symbolOf` gives an entry's
// symbol, or -1 for an entry that is not read; `symbolCount` entries have one. Symbols of equal
// length go in increasing value.
template <typename Table, typename SymbolOf>
std::size_t WriteHuffmanSegment(std::span<uint8_t> destination, const Table& codes, std::size_t symbolCount,
                                SymbolOf symbolOf, uint8_t classAndIdentifier) {
  const std::size_t length = 2 + 1 + 16 + symbolCount;
  RequireRoom(destination, 2 + length);
  std::vector<std::vector<uint8_t>> byLength(16);
  for (std::size_t entry = 0; entry < codes.size(); ++entry) {
    const int symbol = symbolOf(entry);
    if (symbol < 0) continue;
    const uint32_t lengthMinusOne = codes[entry] >> 8;
    if (lengthMinusOne > 15) {
      throw std::invalid_argument("ZqNetInternalCameraJpegHeader: code longer than 16 bits");
    }
    byLength[lengthMinusOne].push_back(static_cast<uint8_t>(symbol));
  }
  SegmentWriter out(destination);
  out.Bytes({0xFF, 0xC4});
  out.Word(static_cast<unsigned>(length));
  out.Byte(classAndIdentifier);
  for (const auto& symbols : byLength) out.Byte(static_cast<unsigned>(symbols.size()));
  for (auto& symbols : byLength) {
    std::sort(symbols.begin(), symbols.end());
    for (uint8_t symbol : symbols) out.Byte(symbol);
  }
  return out.Position();
}

}  // namespace

const ZqNetInternalCameraJpegHeader::DcCodeTable& ZqNetInternalCameraJpegHeader::DcLuminanceCodes() {
  static const DcCodeTable codes = MakeDcCodes(kDcLuminance);
  return codes;
}

const ZqNetInternalCameraJpegHeader::DcCodeTable& ZqNetInternalCameraJpegHeader::DcChrominanceCodes() {
  static const DcCodeTable codes = MakeDcCodes(kDcChrominance);
  return codes;
}

const ZqNetInternalCameraJpegHeader::AcCodeTable& ZqNetInternalCameraJpegHeader::AcLuminanceCodes() {
  static const AcCodeTable codes = MakeAcCodes(kAcLuminance);
  return codes;
}

const ZqNetInternalCameraJpegHeader::AcCodeTable& ZqNetInternalCameraJpegHeader::AcChrominanceCodes() {
  static const AcCodeTable codes = MakeAcCodes(kAcChrominance);
  return codes;
}

uint8_t ZqNetInternalCameraJpegHeader::QuantisationValue(int table, std::size_t k, int scale) {
  const uint8_t* values = table == 0 ? kLuminanceQuantisation : kChrominanceQuantisation;
  const long long q = values[kZigzag.at(k)];
  const long long value = (static_cast<long long>(scale) * q + 16) / 32;
  return static_cast<uint8_t>(std::clamp(value, 1LL, 255LL));
}

std::size_t ZqNetInternalCameraJpegHeader::WriteDcHuffmanSegment(std::span<uint8_t> destination,
                                                                 const DcCodeTable& codes, uint8_t classAndIdentifier) {
  return WriteHuffmanSegment(
      destination, codes, 12, [](std::size_t entry) { return entry < 12 ? static_cast<int>(entry) : -1; },
      classAndIdentifier);
}

std::size_t ZqNetInternalCameraJpegHeader::WriteAcHuffmanSegment(std::span<uint8_t> destination,
                                                                 const AcCodeTable& codes, uint8_t classAndIdentifier) {
  const auto symbolOf = [](std::size_t entry) -> int {
    if (entry < 160) return static_cast<int>((entry / 10) * 16 + entry % 10 + 1);
    if (entry == 160) return 0x00;
    if (entry == 161) return 0xF0;
    return -1;
  };
  return WriteHuffmanSegment(destination, codes, 162, symbolOf, classAndIdentifier);
}

std::size_t ZqNetInternalCameraJpegHeader::Write(std::span<uint8_t> destination, int scale) {
  RequireRoom(destination, kLength);
  SegmentWriter out(destination);
  // SOI, APP0 (JFIF 1.02, no density units, 1 x 1, no thumbnail).
  out.Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
             0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
  // DQT with both 8-bit tables.
  out.Bytes({0xFF, 0xDB});
  out.Word(2 + 2 * 65);
  for (int table = 0; table < 2; ++table) {
    out.Byte(static_cast<unsigned>(table));
    for (std::size_t k = 0; k < 64; ++k) out.Byte(QuantisationValue(table, k, scale));
  }
  // SOF0: luminance 2 x 1 with table 0, both chrominance components 1 x 1 with table 1.
  out.Bytes({0xFF, 0xC0});
  out.Word(17);
  out.Byte(8);
  out.Word(kPictureHeight);
  out.Word(kPictureWidth);
  out.Bytes({3, 0, 0x21, 0, 1, 0x11, 1, 2, 0x11, 1});
  out.Skip(WriteDcHuffmanSegment(out.Rest(), DcLuminanceCodes(), 0x00));
  out.Skip(WriteAcHuffmanSegment(out.Rest(), AcLuminanceCodes(), 0x10));
  out.Skip(WriteDcHuffmanSegment(out.Rest(), DcChrominanceCodes(), 0x01));
  out.Skip(WriteAcHuffmanSegment(out.Rest(), AcChrominanceCodes(), 0x11));
  // SOS: all three components, full spectrum, no successive approximation.
  out.Bytes({0xFF, 0xDA});
  out.Word(12);
  out.Bytes({3, 0, 0x00, 1, 0x11, 2, 0x11, 0x00, 0x3F, 0x00});
  return out.Position();
}
