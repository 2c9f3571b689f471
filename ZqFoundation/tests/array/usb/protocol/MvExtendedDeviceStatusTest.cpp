#include <zqf/array/usb/protocol/MvExtendedDeviceStatus.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace mv_extended_device_status_test {

namespace {

constexpr size_t kV1 = 1024;
constexpr size_t kV2 = 1536;

// A record written byte by byte, little-endian, at the offsets the controller uses.
struct Record {
  std::vector<uint8_t> bytes;

  explicit Record(size_t size, uint8_t fill = 0) : bytes(size, fill) {}

  Record& Put(size_t offset, unsigned widthBits, uint32_t value) {
    for (unsigned i = 0; i < widthBits / 8; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
  Record& Form(uint16_t form) { return Put(0x002, 16, form); }
  // Fills [from, to) with a pattern that differs from byte to byte and from the zero fill.
  Record& Pattern(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) bytes.at(i) = static_cast<uint8_t>(i * 7 + 3);
    return *this;
  }
  std::vector<uint8_t> Range(size_t offset, size_t size) const {
    return {bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size)};
  }
};

MvExtendedDeviceStatus Decode(const Record& record) {
  // An exact-size heap copy, so that a read past the end is a read past the allocation.
  std::vector<uint8_t> exact(record.bytes);
  return MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(exact.data(), exact.size());
}

struct Failure {
  std::string text = "<no exception>";
  int32_t code = 0;
};

Failure DecodeFailure(const void* data, size_t size) {
  Failure failure;
  try {
    MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(data, size);
  } catch (const ZqMorvaneDeviceException& e) {
    failure.text = e.what();
    failure.code = e.GetErrorCode();
  }
  return failure;
}

std::vector<uint8_t> Bytes(const std::shared_ptr<ZqDataBlock>& block) {
  if (!block) return {};
  const auto* p = static_cast<const uint8_t*>(block->Data());
  return {p, p + block->Size()};
}

// One scalar field: where the controller puts it and where the decoded record shows it.
struct Field {
  std::string name;
  size_t offset;
  unsigned widthBits;
  uint32_t value;
  std::function<uint32_t(const MvExtendedDeviceStatus&)> get;
};

std::vector<Field> Fields() {
  using S = MvExtendedDeviceStatus;
  // Every value has all of its bytes non-zero and distinct, so a wrong offset, width or byte
  // order shows.
  std::vector<Field> fields = {
      {"runtimeErrorCountTotal", 0x004, 32, 0x81828384, [](const S& s) { return s.runtimeErrorCountTotal; }},
      {"runtimeWarningCountTotal", 0x008, 32, 0x85868788, [](const S& s) { return s.runtimeWarningCountTotal; }},
      {"runtimeErrorCountSinceLast", 0x00C, 16, 0x898A, [](const S& s) { return s.runtimeErrorCountSinceLast; }},
      {"runtimeWarningCountSinceLast", 0x00E, 16, 0x8B8C, [](const S& s) { return s.runtimeWarningCountSinceLast; }},
      {"usb3PhyErrorCountTotal", 0x010, 32, 0x91929394, [](const S& s) { return s.usb3PhyErrorCountTotal; }},
      {"usb3LinkErrorCountTotal", 0x014, 32, 0x95969798, [](const S& s) { return s.usb3LinkErrorCountTotal; }},
      {"usb3PhyErrorCountSinceLast", 0x018, 16, 0x999A, [](const S& s) { return s.usb3PhyErrorCountSinceLast; }},
      {"usb3LinkErrorCountSinceLast", 0x01A, 16, 0x9B9C, [](const S& s) { return s.usb3LinkErrorCountSinceLast; }},
      {"controllerGpifErrorCountTotal", 0x01C, 32, 0xA1A2A3A4,
       [](const S& s) { return s.controllerGpifErrorCountTotal; }},
      {"controllerGpifErrorCountSinceLast", 0x020, 16, 0xA5A6,
       [](const S& s) { return s.controllerGpifErrorCountSinceLast; }},
      {"flashWriteChecksumFailCountTotal", 0x082, 32, 0xB1B2B3B4,
       [](const S& s) { return s.flashWriteChecksumFailCountTotal; }},
      {"flashWriteChecksumFailCountSinceLast", 0x086, 16, 0xB5B6,
       [](const S& s) { return s.flashWriteChecksumFailCountSinceLast; }},
      {"usbSpeed", 0x08D, 8, 0xC3, [](const S& s) { return s.usbSpeed; }},
  };
  const char* const channels[] = {"audio", "video", "sensor", "other"};
  const char* const counters[] = {"gpifOverflowCount",        "gpifUnderflowCount",       "outgoingBufferCount",
                                  "outgoingBufferAbortCount", "outgoingBufferErrorCount", "outgoingBufferSuspendCount"};
  for (size_t channel = 0; channel < 4; ++channel) {
    for (size_t counter = 0; counter < 6; ++counter) {
      const auto value = static_cast<uint32_t>(0xD0000000u | (channel + 1) << 16 | (counter + 1) << 8 | 0x5Au);
      fields.push_back({std::string(channels[channel]) + "." + counters[counter], 0x022 + channel * 24 + counter * 4,
                        32, value, [channel, counter](const S& s) {
                          const auto& c = s.dmaStatistics[channel];
                          const uint32_t all[] = {c.gpifOverflowCount,        c.gpifUnderflowCount,
                                                  c.outgoingBufferCount,      c.outgoingBufferAbortCount,
                                                  c.outgoingBufferErrorCount, c.outgoingBufferSuspendCount};
                          return all[counter];
                        }});
    }
  }
  return fields;
}

// A record with every field set and the uninterpreted header bytes filled with 0xEE.
Record FullRecord(size_t size) {
  Record record(size);
  record.Put(0x000, 16, 0xEEEE).Put(0x089, 8, 0xEE).Put(0x08A, 16, 0xEEEE);
  for (size_t i = 0x08E; i < 0x100; ++i) record.bytes[i] = 0xEE;
  for (const Field& field : Fields()) record.Put(field.offset, field.widthBits, field.value);
  return record;
}

TEST(MvExtendedDeviceStatusDecoder, ReadsEveryFieldAtItsOffsetInBothLayouts) {
  for (size_t size : {kV1, kV2}) {
    SCOPED_TRACE(size);
    const MvExtendedDeviceStatus status = Decode(FullRecord(size));
    for (const Field& field : Fields()) EXPECT_EQ(field.get(status), field.value) << field.name;
    EXPECT_EQ(status.dmaStatistics[MvDmaChannelVideo].gpifOverflowCount, 0xD002015Au);
    EXPECT_EQ(status.dmaStatistics[MvDmaChannelOther].outgoingBufferSuspendCount, 0xD004065Au);
  }
}

TEST(MvExtendedDeviceStatusDecoder, ReadsPresenceBitsAlone) {
  struct Case {
    uint8_t byte;
    bool controller, fpga, sensor;
  } cases[] = {
      {0x00, false, false, false}, {0x01, true, false, false},  {0x02, false, true, false}, {0x04, false, false, true},
      {0x07, true, true, true},    {0xF8, false, false, false}, {0xFD, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.byte});
    Record record = FullRecord(kV1);
    record.Put(0x08C, 8, c.byte);
    const MvExtendedDeviceStatus status = Decode(record);
    EXPECT_EQ(status.isControllerStatusValid, c.controller);
    EXPECT_EQ(status.isFpgaStatusValid, c.fpga);
    EXPECT_EQ(status.isSensorStatusValid, c.sensor);
    // The parts marked absent are decoded all the same.
    EXPECT_EQ(status.runtimeErrorCountTotal, 0x81828384u);
    EXPECT_EQ(status.usbSpeed, 0xC3u);
  }
}

TEST(MvExtendedDeviceStatusDecoder, ReadsStateFlagsInBitOrder) {
  struct Case {
    uint8_t byte;
    std::vector<bool> flags;  // loaded, boot complete, upgrading, upload, data comm, streaming, iso
  } cases[] = {
      {0x00, {0, 0, 0, 0, 0, 0, 0}}, {0x7F, {1, 1, 1, 1, 1, 1, 1}}, {0x80, {0, 0, 0, 0, 0, 0, 0}},
      {0x01, {1, 0, 0, 0, 0, 0, 0}}, {0x02, {0, 1, 0, 0, 0, 0, 0}}, {0x04, {0, 0, 1, 0, 0, 0, 0}},
      {0x08, {0, 0, 0, 1, 0, 0, 0}}, {0x10, {0, 0, 0, 0, 1, 0, 0}}, {0x20, {0, 0, 0, 0, 0, 1, 0}},
      {0x40, {0, 0, 0, 0, 0, 0, 1}}, {0xD5, {1, 0, 1, 0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.byte});
    Record record = FullRecord(kV2);
    record.Put(0x088, 8, c.byte);
    const MvExtendedDeviceStatus s = Decode(record);
    EXPECT_EQ(
        (std::vector<bool>{s.isFpgaLoaded, s.isBootSequenceComplete, s.isDeviceUpgrading, s.isFpgaUploadEndpointUp,
                           s.isDataCommEndpointsUp, s.isStreamingEndpointsUp, s.isIsoStreamingEndpoints}),
        c.flags);
    EXPECT_EQ(s.flashWriteChecksumFailCountSinceLast, 0xB5B6u);
  }
}

TEST(MvExtendedDeviceStatusDecoder, TakesTheFpgaDataTheFormNames) {
  const char* const kTooShort = "Extended device status record is too short for its FPGA status data.";
  struct Case {
    const char* name;
    size_t size;
    uint16_t form;
    size_t dataOffset, dataSize;  // dataSize 0: no data
    bool encoded, registerDump;
    const char* error;
  } cases[] = {
      {"encoded, version 1", kV1, 0x0100, 0x100, 512, true, false, nullptr},
      {"encoded, version 2", kV2, 0x0100, 0x100, 512, true, false, nullptr},
      {"register dump, version 2", kV2, 0x0200, 0x200, 1024, false, true, nullptr},
      {"register dump, version 1", kV1, 0x0200, 0, 0, false, false, kTooShort},
      {"form 0, version 1", kV1, 0x0000, 0, 0, false, false, nullptr},
      {"form 0x0300, version 2", kV2, 0x0300, 0, 0, false, false, nullptr},
      {"byte-swapped encoded form", kV2, 0x0001, 0, 0, false, false, nullptr},
      {"byte-swapped dump form", kV1, 0x0002, 0, 0, false, false, nullptr},
      {"form 0x0101", kV1, 0x0101, 0, 0, false, false, nullptr},
      {"form 0xFFFF", kV2, 0xFFFF, 0, 0, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record record = FullRecord(c.size);
    record.Pattern(0x100, c.size).Form(c.form);
    if (c.error) {
      const Failure failure = DecodeFailure(record.bytes.data(), record.bytes.size());
      EXPECT_EQ(failure.text, c.error);
      EXPECT_EQ(failure.code, -38);
      continue;
    }
    const MvExtendedDeviceStatus status = Decode(record);
    EXPECT_EQ(status.isDataEncoded, c.encoded);
    EXPECT_EQ(status.isDataRegisterDump, c.registerDump);
    if (c.dataSize == 0) {
      EXPECT_EQ(status.fpgaStatusData, nullptr);
    } else {
      ASSERT_NE(status.fpgaStatusData, nullptr);
      EXPECT_EQ(Bytes(status.fpgaStatusData), record.Range(c.dataOffset, c.dataSize));
    }
  }
}

TEST(MvExtendedDeviceStatusDecoder, RefusesRecordsOfOtherLengths) {
  const std::vector<uint8_t> buffer(4096, 0);
  for (size_t size : {size_t{0}, size_t{1}, size_t{0x8E}, size_t{256}, size_t{512}, size_t{1023}, size_t{1025},
                      size_t{1535}, size_t{1537}, size_t{2048}, size_t{4096}}) {
    SCOPED_TRACE(size);
    const Failure failure = DecodeFailure(buffer.data(), size);
    EXPECT_EQ(failure.text, "Extended device status record has an unexpected length.");
    EXPECT_EQ(failure.code, -43);
  }
  const Failure missing = DecodeFailure(nullptr, kV1);
  EXPECT_EQ(missing.text, "Extended device status record is missing.");
  EXPECT_EQ(missing.code, -43);
}

TEST(MvExtendedDeviceStatusDecoder, DecodesTheTypedRecordsAsTheirBytes) {
  Record v1 = FullRecord(kV1);
  v1.Pattern(0x100, kV1).Form(0x0100);
  MV_DEVICE_STATUS_V1 typedV1{};
  std::memcpy(typedV1.bytes, v1.bytes.data(), kV1);
  const MvExtendedDeviceStatus fromV1 =
      MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(&typedV1);
  EXPECT_EQ(fromV1.runtimeWarningCountTotal, 0x85868788u);
  EXPECT_TRUE(fromV1.isDataEncoded);
  EXPECT_EQ(Bytes(fromV1.fpgaStatusData), v1.Range(0x100, 512));

  Record v2 = FullRecord(kV2);
  v2.Pattern(0x100, kV2).Form(0x0200);
  MV_DEVICE_STATUS_V2 typedV2{};
  std::memcpy(typedV2.bytes, v2.bytes.data(), kV2);
  const MvExtendedDeviceStatus fromV2 =
      MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(&typedV2);
  EXPECT_TRUE(fromV2.isDataRegisterDump);
  EXPECT_EQ(Bytes(fromV2.fpgaStatusData), v2.Range(0x200, 1024));

  // The typed form of version 1 refuses a register dump the same way.
  typedV1.bytes[2] = 0x00;
  typedV1.bytes[3] = 0x02;
  EXPECT_THROW(MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(&typedV1),
               ZqMorvaneDeviceException);
}

TEST(MvExtendedDeviceStatusDecoder, KeepsItsOwnCopyOfTheFpgaData) {
  Record record = FullRecord(kV2);
  record.Pattern(0x100, kV2).Form(0x0200);
  const std::vector<uint8_t> expected = record.Range(0x200, 1024);
  const MvExtendedDeviceStatus status =
      MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(record.bytes.data(), kV2);
  std::fill(record.bytes.begin(), record.bytes.end(), 0);
  EXPECT_EQ(Bytes(status.fpgaStatusData), expected);
}

// Encoded FPGA status data: format version, entry count, then (id, length, bytes) entries.
Record EncodedFpgaRecord(const std::vector<uint8_t>& block) {
  Record record(kV1);
  record.Form(0x0100).Put(0x08C, 8, 0x03);
  std::copy(block.begin(), block.end(), record.bytes.begin() + 0x100);
  return record;
}

TEST(GetDecodedFpgaStatusEntries, NamesTheRegistersOfEncodedData) {
  const MvExtendedDeviceStatus status =
      Decode(EncodedFpgaRecord({1, 0, 2, 0, /*id*/ 12, 0, /*length*/ 2, 0, 0xAB, 0xCD, /*id*/ 1, 0, 1, 0, 0x07}));
  const std::vector<MvFpgaStatusEntry> entries = GetDecodedFpgaStatusEntries(status);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 12);
  EXPECT_EQ(entries[0].name, "morvane_camera_state");
  EXPECT_EQ(Bytes(entries[0].data), (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(entries[1].name, "morvane_firmwareVersion_major");
  EXPECT_EQ(Bytes(entries[1].data), (std::vector<uint8_t>{0x07}));
}

TEST(GetDecodedFpgaStatusEntries, GivesNoEntriesWithoutEncodedData) {
  Record dump = FullRecord(kV2);
  dump.Pattern(0x100, kV2).Form(0x0200);
  EXPECT_TRUE(GetDecodedFpgaStatusEntries(Decode(dump)).empty());
  EXPECT_TRUE(GetDecodedFpgaStatusEntries(Decode(FullRecord(kV1))).empty());
}

TEST(GetDecodedFpgaStatusEntries, PassesOnTheFpgaDecodersRefusal) {
  // A newer format version than the FPGA decoder knows.
  const MvExtendedDeviceStatus status = Decode(EncodedFpgaRecord({0x01, 0x02, 0, 0}));
  try {
    GetDecodedFpgaStatusEntries(status);
    ADD_FAILURE() << "no exception";
  } catch (const ZqMorvaneDeviceException& e) {
    EXPECT_STREQ(e.what(), "FPGA device status data block is of a newer format.");
  }
}

}  // namespace

}  // namespace mv_extended_device_status_test
