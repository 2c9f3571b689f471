#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The JFIF header that turns the scan data of a picture from a network array's internal camera
// into a complete baseline JPEG file: 1600 x 1200 pixels, components 0, 1 and 2 with 4:2:2
// sampling, the typical Huffman tables of ITU-T T.81 Annex K and the Annex K quantisation tables
// scaled by the picture's scale. The header ends with the SOS segment; the scan data and an EOI
// marker follow it. Stateless; any number of calls may run at once.
class ZqNetInternalCameraJpegHeader {
 public:
  // Bytes of every header.
  static constexpr std::size_t kLength = 619;
  // Bytes of one Huffman table segment.
  static constexpr std::size_t kDcSegmentLength = 33;
  static constexpr std::size_t kAcSegmentLength = 183;

  // One entry per symbol: bits 8 and up hold the code length minus 1, bits 0 to 7 the low eight
  // bits of the code. DC: entries 0 to 11 for the categories 0 to 11; 12 to 15 are not read.
  using DcCodeTable = std::array<uint32_t, 16>;
  // AC: entry run * 10 + size - 1 for run 0 to 15 and size 1 to 10 (symbol run * 16 + size),
  // 160 for end of block (0x00), 161 for sixteen zeros (0xF0); 162 to 175 are not read.
  using AcCodeTable = std::array<uint32_t, 176>;

  // The typical tables of Annex K: K.3, K.4, K.5 and K.6.
  static const DcCodeTable& DcLuminanceCodes();
  static const DcCodeTable& DcChrominanceCodes();
  static const AcCodeTable& AcLuminanceCodes();
  static const AcCodeTable& AcChrominanceCodes();

  // Quantisation value k (zigzag order) of table 0 (luminance) or 1 (chrominance) at the scale:
  // (scale * q + 16) / 32 rounded down, q the Annex K value, kept within 1 to 255 (0 is no
  // valid quantiser and baseline values have eight bits). The camera's scales 6, 9 and 12 give
  // values from 2 to 45.
  static uint8_t QuantisationValue(int table, std::size_t k, int scale);

  // Writes the header for the scale at the front of the destination and returns kLength.
  // Throws std::invalid_argument "ZqNetInternalCameraJpegHeader: destination too small" when the
  // destination is shorter, before writing anything.
  static std::size_t Write(std::span<uint8_t> destination, int scale);

  // Writes one DHT segment (marker, length, class and identifier, BITS, HUFFVAL with symbols of
  // equal code length in increasing value) and returns its length, kDcSegmentLength or
  // kAcSegmentLength. Throws std::invalid_argument like Write for a short destination.
  static std::size_t WriteDcHuffmanSegment(std::span<uint8_t> destination, const DcCodeTable& codes,
                                           uint8_t classAndIdentifier);
  static std::size_t WriteAcHuffmanSegment(std::span<uint8_t> destination, const AcCodeTable& codes,
                                           uint8_t classAndIdentifier);
};
