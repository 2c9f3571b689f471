#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds controller firmware images in the Cypress FX3 boot format for tests: "CY", image
// control, image type, data records (word count, address, words) and the terminating record
// (0, entry, checksum), all little-endian.
struct ZqCypressBootImageBuilder {
  struct Record {
    uint32_t address = 0;
    std::vector<uint32_t> words;
  };

  uint8_t imageControl = 0x00;
  uint8_t imageType = 0xB0;
  std::vector<Record> records;
  uint32_t entryAddress = 0;
  // Added to the true checksum before it is written.
  uint32_t checksumOffset = 0;

  // A record of `count` words counting up from `first`.
  ZqCypressBootImageBuilder& AddRecord(uint32_t address, uint32_t count, uint32_t first = 1) {
    Record record{address, {}};
    for (uint32_t i = 0; i < count; ++i) record.words.push_back(first + i);
    records.push_back(std::move(record));
    return *this;
  }

  uint32_t Checksum() const {
    uint32_t sum = 0;
    for (const auto& record : records) {
      for (uint32_t word : record.words) sum += word;
    }
    return sum;
  }

  static void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> bytes{'C', 'Y', imageControl, imageType};
    for (const auto& record : records) {
      Put32(bytes, static_cast<uint32_t>(record.words.size()));
      Put32(bytes, record.address);
      for (uint32_t word : record.words) Put32(bytes, word);
    }
    Put32(bytes, 0);
    Put32(bytes, entryAddress);
    Put32(bytes, Checksum() + checksumOffset);
    return bytes;
  }

  std::string BuildString() const {
    const auto bytes = Build();
    return std::string(bytes.begin(), bytes.end());
  }
};
