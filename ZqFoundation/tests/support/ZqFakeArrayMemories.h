#pragma once

#include <zqf/array/description/ZqDebugMicrophoneArray.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The memories of a fake array, simulated in memory and addressed by byte. By default the five
// memories of the USB debug array: "FlashMain" (flash, 8 MiB), "FlashSerial" (flash, 2048 bytes),
// "EepromMain" (EEPROM, 64 KiB), "EepromSerial" (EEPROM, 128 bytes) and "RegisterMain" (registers,
// 1024 bytes). Flash and EEPROM start erased (0xFF), registers at 0; a memory's bytes are only
// allocated when it is first touched. Memories are chosen by name alone, exactly: an unknown
// name throws std::runtime_error "Unsupported read access" or "Unsupported write access". An
// access that does not lie wholly inside the memory throws std::out_of_range and touches
// nothing. Reads and writes of a chosen memory can be made to fail with std::runtime_error.
// Every access is counted. Safe to use from several threads.
class ZqFakeArrayMemories {
 public:
  using Memory = ZqDebugMicrophoneArray::Memory;
  using Kind = ZqDebugMicrophoneArray::MemoryKind;

  static std::vector<Memory> UsbDebugArrayMemories() {
    return {{"FlashMain", Kind::Flash, 0, 8 * 1024 * 1024},
            {"FlashSerial", Kind::Flash, 0, 2048},
            {"EepromMain", Kind::Eeprom, 0, 64 * 1024},
            {"EepromSerial", Kind::Eeprom, 0, 128},
            {"RegisterMain", Kind::Registers, 1, 1024}};
  }
  static uint8_t ErasedValue(Kind kind) { return kind == Kind::Registers ? 0x00 : 0xFF; }

  explicit ZqFakeArrayMemories(std::vector<Memory> memories = UsbDebugArrayMemories())
      : mMemories(std::move(memories)) {}

  const std::vector<Memory>& List() const { return mMemories; }

  std::vector<uint8_t> Read(const std::string& name, uint64_t offset, uint64_t length) {
    std::lock_guard<std::mutex> lock(mMutex);
    const Memory* memory = Find(name);
    if (memory == nullptr) throw std::runtime_error("Unsupported read access");
    ++reads[name];
    if (mFailingReads.count(name)) throw std::runtime_error("read of memory '" + name + "' failed");
    CheckRange(*memory, offset, length);
    const std::vector<uint8_t>& bytes = Bytes(*memory);
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }

  void Write(const std::string& name, uint64_t offset, const void* data, uint64_t length) {
    std::lock_guard<std::mutex> lock(mMutex);
    const Memory* memory = Find(name);
    if (memory == nullptr) throw std::runtime_error("Unsupported write access");
    ++writes[name];
    if (mFailingWrites.count(name)) throw std::runtime_error("write of memory '" + name + "' failed");
    CheckRange(*memory, offset, length);
    if (length > 0) std::memcpy(Bytes(*memory).data() + offset, data, static_cast<size_t>(length));
  }

  // Sets every byte of the memory back to its erased value; not counted.
  void Erase(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    const Memory* memory = Find(name);
    if (memory == nullptr) throw std::runtime_error("Unsupported write access");
    std::vector<uint8_t>& bytes = Bytes(*memory);
    std::fill(bytes.begin(), bytes.end(), ErasedValue(memory->kind));
  }

  void FailReadsOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailingReads.insert(name);
  }
  void FailWritesOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailingWrites.insert(name);
  }

  // Accesses by memory name, failed ones included. Read them while no access runs.
  std::map<std::string, int> reads;
  std::map<std::string, int> writes;

 private:
  const Memory* Find(const std::string& name) const {
    for (const Memory& memory : mMemories) {
      if (memory.name == name) return &memory;
    }
    return nullptr;
  }
  // Written so that no sum can wrap around.
  static void CheckRange(const Memory& memory, uint64_t offset, uint64_t length) {
    if (offset > memory.sizeBytes || length > memory.sizeBytes - offset) {
      throw std::out_of_range("access of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                              " lies outside memory '" + memory.name + "' of " + std::to_string(memory.sizeBytes) +
                              " bytes");
    }
  }
  std::vector<uint8_t>& Bytes(const Memory& memory) {
    auto [entry, added] = mBytes.try_emplace(memory.name);
    if (added) entry->second.assign(static_cast<size_t>(memory.sizeBytes), ErasedValue(memory.kind));
    return entry->second;
  }

  std::mutex mMutex;
  std::vector<Memory> mMemories;
  std::map<std::string, std::vector<uint8_t>> mBytes;
  std::set<std::string> mFailingReads;
  std::set<std::string> mFailingWrites;
};
