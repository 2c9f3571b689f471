// The static helpers of the binary task configuration: its encoder, the names of hardware part
// IDs and the inline i2c block read from a camera's register header.
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include "ZqMorvaneBlobWriter.h"

#include <zqf/array/usb/driver/MvTaskNames.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kFormatVersion = 1;
constexpr uint8_t kInlineBlockVersion = 1;
constexpr std::size_t kInlineHeaderBytes = 4;
constexpr std::size_t kInlineItemBytes = 5;
constexpr std::size_t kMaxCount = 0xFFFF;
constexpr int64_t kMaxHeaderFileBytes = 1024 * 1024;

constexpr std::array<const char*, 43> kPartNames = {
    "ICS 43432 (microphone)",
    "LSM9DS1 [1/2] (motion sensor)",
    "LTC2990 (V/I/temp sensor)",
    "M24512 [1/2] (EEPROM)",
    "SST26VF064B (flash)",
    "OV5640 MIPI AF (camera)",
    "CYUSB3014 BZXC (USB controller)",
    "XC6SLX45 2CSG324I (Spartan-6 FPGA)",
    "KC2520B19 2000 (oscillator)",
    "LSM9DS1 [2/2] (magnetometer)",
    "INMP521 (microphone)",
    "ICS 43434 (microphone)",
    "XC6SLX100 3CSG484C (Spartan-6 FPGA)",
    "OV5640 MIPI FF D105 V1.1 (camera)",
    "HSMF C118 (LED)",
    "IS66WVH8M8ALL 166B1LI (RAM)",
    "TAS2505IRGE (speaker)",
    "OV5640 MIPI FF H105 M12 (camera)",
    "GPS MODULE",
    "XC6SLX100 2CSG484I (Spartan-6 FPGA)",
    "DS1682S (timer)",
    "MCP9804 (temp. sensor)",
    "HPP845E131R5 (humidity sensor)",
    "XC6SLX100 3CSG484I (Spartan-6 FPGA)",
    "INMP521 SPS (microphone, sound preasure sensor)",
    "PV1S64011 (GPIO button)",
    "348811G1G81NCL1 (GPIO LED)",
    "SMA female input",
    "SMA female output",
    "I/O card #1",
    "I/O card #2",
    "I/O card #3",
    "OV9724 RADA (camera)",
    "LTC2933 (voltage supervisor)",
    "XC7A100T 2CSG324I (Artix-7 FPGA)",
    "AT24C01D MAHM (EEPROM, OV9724 camera PCB)",
    "ICS 52000 (microphone)",
    "IM69D130V01XTSA1 (microphone)",
    "VM3000 (microphone)",
    "M24512 [2/2] (EEPROM, ID)",
    "ICS 43434 SPS (microphone, sound preasure sensor)",
    "SST26WF064CT (flash)",
    "XC7A50T 1CSG325 (Artix-7 FPGA)",
};

struct DataReference {
  uint16_t id = 0;
  uint8_t location = 0;
  uint32_t size = 0;
  uint32_t address = 0;
};

struct Task {
  uint16_t id = 0;
  uint16_t operation = 0;
  uint16_t sourceId = 0;
  uint16_t partId = 0;
};

// A data reference whose data follows the records.
struct InlineReference {
  const ZqValueList* items;
  long long dataType;
  std::size_t recordOffset;
};

uint16_t Uint16Of(const ZqValue& value) { return static_cast<uint16_t>(value.GetInt()); }
uint8_t Uint8Of(const ZqValue& value) { return static_cast<uint8_t>(value.GetInt()); }

// The counts of the blob are 16-bit: a longer list would be stored with a wrong count.
uint16_t CountOf(std::size_t count, const std::string& what) {
  if (count > kMaxCount) throw ZqException(what + " has more than 65535 entries.");
  return static_cast<uint16_t>(count);
}

void LogDataReference(const DataReference& reference) {
  ZqPrintMessage("  Data reference:");
  ZqPrintMessage("    - ID                : %u", static_cast<unsigned>(reference.id));
  ZqPrintMessage("    - Location          : %u", static_cast<unsigned>(reference.location));
  ZqPrintMessage("    - Address/offset    : 0x%08x", static_cast<unsigned>(reference.address));
  ZqPrintMessage("    - Size              : %d", static_cast<int>(reference.size));
}

void LogTask(const Task& task) {
  ZqPrintMessage("  Task:");
  ZqPrintMessage("    - ID        : %u", static_cast<unsigned>(task.id));
  ZqPrintMessage("    - Operation : 0x%04x", static_cast<unsigned>(task.operation));
  ZqPrintMessage("    - Source    : 0x%04x", static_cast<unsigned>(task.sourceId));
  ZqPrintMessage("    - Part ID   : %u", static_cast<unsigned>(task.partId));
}

void PutDataReference(ZqMorvaneBlobWriter& blob, const DataReference& reference) {
  blob.PutUint16(reference.id);
  blob.PutUint8(0);
  blob.PutUint8(reference.location);
  blob.PutUint32(reference.size);
  blob.PutUint32(reference.address);
}

void PutDataReferences(ZqMorvaneBlobWriter& blob, const ZqValueList& references,
                       std::vector<InlineReference>& inlineReferences) {
  for (const ZqValue& value : references) {
    const ZqKeyValueList& entry = value.GetKeyValueList();
    DataReference reference;
    reference.id = Uint16Of(entry.Get("id"));
    reference.location = Uint8Of(MvMemorySectionNames().Get(entry.Get("location").GetString()));
    if (entry.HasKey("data")) {
      // Size and address are known once the inline block is written.
      inlineReferences.push_back(
          {&entry.Get("data").GetValueList(), entry.GetDefault("data type", ZqValue(1)).GetInt(), blob.Size()});
    } else {
      reference.size = static_cast<uint32_t>(entry.Get("size").GetInt());
      reference.address = static_cast<uint32_t>(entry.Get(entry.HasKey("address") ? "address" : "offset").GetInt());
    }
    if (!ZqMorvaneProductionDevice::IsValidDataLocation(
            static_cast<ZqMorvaneProductionDevice::MvDataLocation2>(reference.location))) {
      LogDataReference(reference);
      throw ZqException("Unrecognized task data location");
    }
    PutDataReference(blob, reference);
  }
}

void PutTasks(ZqMorvaneBlobWriter& blob, const ZqValueList& tasks) {
  for (const ZqValue& value : tasks) {
    const ZqKeyValueList& entry = value.GetKeyValueList();
    Task task;
    task.id = Uint16Of(entry.Get("id"));
    if (entry.HasKey("source")) {
      throw ZqException("Failed to parse task list. \"source\" is only allowed run-time. Use \"source id\".");
    }
    task.sourceId = static_cast<uint16_t>(entry.Get("source id").GetInt() & 0x7FFF);
    task.partId = Uint16Of(entry.Get("part id"));
    task.operation = Uint16Of(MvTaskOperationNames().Get(entry.Get("name").GetString()));
    if (!ZqMorvaneProductionDevice::IsValidTaskOperation(task.operation)) {
      LogTask(task);
      throw ZqException("Unrecognized task operation");
    }
    blob.PutUint16(task.id);
    blob.PutUint16(task.operation);
    blob.PutUint16(task.sourceId);
    blob.PutUint16(task.partId);
  }
}

void PutBootSequence(ZqMorvaneBlobWriter& blob, const ZqValueList& bootSequence) {
  for (const ZqValue& value : bootSequence) {
    const ZqKeyValueList& entry = value.GetKeyValueList();
    blob.PutUint16(Uint16Of(entry.Get("id")));
    blob.PutUint16(Uint16Of(entry.Get("task id")));
    blob.PutUint16(Uint16Of(entry.Get("node instance id")));
  }
}

// i2c register writes, each followed by a pause.
void PutRegisterWrites(ZqMorvaneBlobWriter& blob, const ZqValueList& items) {
  for (const ZqValue& value : items) {
    const ZqKeyValueList& item = value.GetKeyValueList();
    blob.PutUint16(Uint16Of(item.Get("address")));
    blob.PutUint16(Uint16Of(item.Get("delayMs")));
    blob.PutUint8(Uint8Of(item.Get("data")));
  }
}

void PutSensorRegisters(ZqMorvaneBlobWriter& blob, const ZqValueList& items) {
  for (const ZqValue& value : items) {
    const ZqKeyValueList& item = value.GetKeyValueList();
    blob.PutUint8(0);
    blob.PutUint8(Uint8Of(item.Get("address")));
    blob.PutUint8(Uint8Of(item.GetDefault("data", ZqValue(0))));
    blob.PutUint8(Uint8Of(item.GetDefault("size", ZqValue(0))));
    blob.PutUint8(item.HasKey("register") ? Uint8Of(MvSensorChannelNames().Get(item.Get("register").GetString())) : 0);
  }
}

void PutInlineBlocks(ZqMorvaneBlobWriter& blob, const std::vector<InlineReference>& inlineReferences) {
  for (const InlineReference& reference : inlineReferences) {
    const std::size_t blockOffset = blob.Size();
    const uint16_t itemCount = CountOf(reference.items->Size(), "Inline task data");
    blob.PutUint8(kInlineBlockVersion);
    blob.PutUint8(static_cast<uint8_t>(reference.dataType));
    blob.PutUint16(itemCount);
    if (reference.dataType == 2) {
      PutSensorRegisters(blob, *reference.items);
    } else if (reference.dataType == 1) {
      PutRegisterWrites(blob, *reference.items);
    } else {
      throw ZqException("Unknown i2c data type. Unable to process binary data.");
    }
    // Size and address of the record (offsets 4 and 8).
    blob.SetUint32At(reference.recordOffset + 4,
                     static_cast<uint32_t>(kInlineHeaderBytes + kInlineItemBytes * itemCount));
    blob.SetUint32At(reference.recordOffset + 8, static_cast<uint32_t>(blockOffset));
  }
}

// The pieces of `text` between the separators; an empty text is one empty piece.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

bool ZqMorvaneProductionDevice::IsValidTaskOperation(uint16_t operation) {
  for (const auto& pair : MvTaskOperationNames()) {
    if (pair.Value().GetInt() == operation) return true;
  }
  return false;
}

std::string ZqMorvaneProductionDevice::GetNameForTaskPartId(uint16_t partId) {
  if (partId < kPartNames.size()) return kPartNames[partId];
  return "Unknown part ID";
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::GetCameraTaskDataFromHeaderFile(
    std::shared_ptr<ZqInputStream> stream) {
  if (!stream) throw ZqException("No camera register header given.");
  const int64_t length = stream->Length();
  if (length > kMaxHeaderFileBytes) throw ZqException("Input streams larger than 1MB not supported.");
  const int64_t position = stream->GetReadPosition();
  std::string text(static_cast<std::size_t>(length > position ? length - position : 0), '\0');
  if (!text.empty()) stream->Read(text.data(), static_cast<int64_t>(text.size()));

  struct RegisterWrite {
    uint16_t address;
    uint16_t delayMs;
    uint8_t data;
  };
  std::vector<RegisterWrite> writes;
  for (const std::string& line : SplitAt(text, '\n')) {
    const std::size_t open = line.find('{');
    const std::size_t close = line.find('}');
    if (open == std::string::npos || close == std::string::npos || open > close) continue;
    const std::vector<std::string> pieces = SplitAt(line.substr(open + 1, close - open - 1), ',');
    if (pieces.size() != 2 && pieces.size() != 3) {
      throw ZqException("Input header file line " + std::to_string(writes.size() + 1) + " has " +
                        std::to_string(pieces.size()) + " values.");
    }
    const int address = std::stoi(pieces[0], nullptr, 16);
    const int data = std::stoi(pieces[1], nullptr, 16);
    const int delayMs = pieces.size() == 3 ? std::stoi(pieces[2], nullptr, 16) : 0;
    writes.push_back({static_cast<uint16_t>(address), static_cast<uint16_t>(delayMs), static_cast<uint8_t>(data)});
  }

  ZqMorvaneBlobWriter block;
  block.PutUint8(kInlineBlockVersion);
  block.PutUint8(1);
  block.PutUint16(CountOf(writes.size(), "Input header file"));
  for (const RegisterWrite& write : writes) {
    block.PutUint16(write.address);
    block.PutUint16(write.delayMs);
    block.PutUint8(write.data);
  }
  return block.ToBlock();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(ZqKeyValueList config) {
  const ZqValueList& references = config.Get("data references").GetValueList();
  const ZqValueList& tasks = config.Get("tasks").GetValueList();
  const ZqValueList& bootSequence = config.Get("boot sequence").GetValueList();

  ZqMorvaneBlobWriter blob;
  blob.PutUint16(kFormatVersion);
  blob.PutUint16(CountOf(references.Size(), "\"data references\""));
  blob.PutUint16(CountOf(tasks.Size(), "\"tasks\""));
  blob.PutUint16(CountOf(bootSequence.Size(), "\"boot sequence\""));
  std::vector<InlineReference> inlineReferences;
  PutDataReferences(blob, references, inlineReferences);
  PutTasks(blob, tasks);
  PutBootSequence(blob, bootSequence);
  PutInlineBlocks(blob, inlineReferences);
  return blob.ToBlock();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodePartConfigFromKvl(ZqKeyValueList) {
  ZqPrintWarning("Part config is not yet implemented.");
  return nullptr;
}
