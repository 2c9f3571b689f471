#pragma once

#include <zqf/array/description/ZqDebugMicrophoneArray.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqFakeArrayMemories.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The debug commands of a fake array, by name: a description and the handler that answers.
struct ZqFakeDebugCommand {
  std::string description;
  std::function<ZqKeyValueList(ZqKeyValueList)> handler;
};
using ZqFakeDebugCommands = std::map<std::string, ZqFakeDebugCommand>;

// The debug view of a fake array over its simulated memories and its command table, both owned
// by the array; the view keeps plain references and must not outlive them. Memory access follows
// ZqFakeArrayMemories (by name alone; whole accesses inside the memory only). Writing without
// data throws std::invalid_argument. A name missing from the table gets the base answer
// (std::runtime_error "Unsupported command '<name>'"); handlers' exceptions pass unchanged.
// GetMorvaneDevice keeps the base answer: a fake array has no USB device.
class ZqFakeDebugMicrophoneArray : public ZqDebugMicrophoneArray {
 public:
  ZqFakeDebugMicrophoneArray(ZqFakeArrayMemories& memories, ZqFakeDebugCommands& commands)
      : mMemories(memories), mCommands(commands) {}

  std::vector<Memory> ListAvailableMemories() const override { return mMemories.List(); }
  bool SupportsRuntimeMemoryAccess() const override { return true; }
  std::shared_ptr<ZqDataBlock> ReadMemory(Memory memory, uint64_t offset, uint64_t length) const override {
    const std::vector<uint8_t> bytes = mMemories.Read(memory.name, offset, length);
    return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), static_cast<unsigned long>(bytes.size()));
  }
  void WriteMemory(Memory memory, uint64_t offset, std::shared_ptr<const ZqDataBlock> data) override {
    if (!data) throw std::invalid_argument("WriteMemory without data");
    mMemories.Write(memory.name, offset, data->Data(), data->Size());
  }
  std::map<std::string, std::string> ListCommands() const override {
    std::map<std::string, std::string> list;
    for (const auto& [name, command] : mCommands) list.emplace(name, command.description);
    return list;
  }
  ZqKeyValueList ExecuteCommand(std::string name, ZqKeyValueList arguments) override {
    const auto found = mCommands.find(name);
    if (found == mCommands.end()) {
      return ZqDebugMicrophoneArray::ExecuteCommand(std::move(name), std::move(arguments));
    }
    return found->second.handler(std::move(arguments));
  }

  // The commands every fake array starts with, over its memories:
  // "eraseMemory" {"memory": name} sets the memory back to its erased value and answers
  // {"memory": name, "erasedBytes": size}.
  static ZqFakeDebugCommands BuiltInCommands(ZqFakeArrayMemories& memories) {
    ZqFakeDebugCommands commands;
    commands.emplace(
        "eraseMemory",
        ZqFakeDebugCommand{"Erase a memory. Parameter 'memory' is required.", [&memories](ZqKeyValueList arguments) {
                             const std::string name = arguments.Get("memory").Get<std::string>();
                             memories.Erase(name);
                             uint64_t size = 0;
                             for (const auto& memory : memories.List()) {
                               if (memory.name == name) size = memory.sizeBytes;
                             }
                             ZqKeyValueList reply;
                             reply.Add({"memory", ZqValue(name)});
                             reply.Add({"erasedBytes", ZqValue(static_cast<long long>(size))});
                             return reply;
                           }});
    return commands;
  }

 private:
  ZqFakeArrayMemories& mMemories;
  ZqFakeDebugCommands& mCommands;
};
