#pragma once

// The image sensor of a generation-2 array's internal camera, behind the simulated array's
// camera mailbox: a register file of 16-bit registers with 8-bit numbers, where register 0xF0
// selects the page the other numbers refer to (it reads back on every page), and where on page 1
// register 0xC6 holds the address and register 0xC8 the value of a variable of the sensor's
// controller. A write of cameraRegCommand with the WRITE command writes cameraRegDataMOSI into
// the register cameraRegAddressMOSI names; with READ it fills cameraRegDataMISO (high byte first)
// and cameraRegAddressMISO from that register. A write of cameraDirectControl with the hard-reset
// value clears the sensor. Addresses and command values come from the register map. The chip
// leaves the written registers alone, so write echoes match. Any thread.

#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"

#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

class ZqSimulatedNetArrayCameraChip {
 public:
  struct Layout {
    size_t dataMosi = 0, addressMosi = 0, command = 0, dataMiso = 0, addressMiso = 0, directControl = 0;
    uint8_t writeCommand = 0, readCommand = 0, hardReset = 0;
  };

  // One register access the sensor carried out; `page` is the page selected at that moment.
  struct Access {
    bool write = false;
    int page = 0;
    int reg = 0;
    uint16_t value = 0;  // written, or read
    bool operator==(const Access&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Access& a) {
      return out << (a.write ? "write" : "read") << " page " << a.page << " reg 0x" << std::hex << a.reg << " value 0x"
                 << a.value << std::dec;
    }
  };

  static Layout LayoutOf(const ArrayNetworkRegisterMapping& map) {
    namespace R = ZqNetArrayGen2Names::Register;
    namespace V = ZqNetArrayGen2Names::Value;
    auto at = [&](const char* name) { return static_cast<size_t>(map.GetRegisterDescription(name).byteOffset); };
    Layout layout;
    layout.dataMosi = at(R::kCameraRegDataMOSI);
    layout.addressMosi = at(R::kCameraRegAddressMOSI);
    layout.command = at(R::kCameraRegCommand);
    layout.dataMiso = at(R::kCameraRegDataMISO);
    layout.addressMiso = at(R::kCameraRegAddressMISO);
    layout.directControl = at(R::kCameraDirectControl);
    layout.writeCommand = map.BuildRegisterValueFromFields(R::kCameraRegCommand, {V::kCameraRegCommandWrite});
    layout.readCommand = map.BuildRegisterValueFromFields(R::kCameraRegCommand, {V::kCameraRegCommandRead});
    layout.hardReset =
        map.BuildRegisterValueFromFields(R::kCameraDirectControl, {V::kCameraDirectControlHardResetEnable});
    return layout;
  }

  explicit ZqSimulatedNetArrayCameraChip(const ArrayNetworkRegisterMapping& map)
      : mState(std::make_shared<State>(LayoutOf(map))) {}

  // Puts the chip behind the array's registers; the hook keeps the chip's state alive.
  void Install(ZqSimulatedNetArrayGen2& array) const {
    array.AddRegisterWriteHook([state = mState](std::vector<uint8_t>& registers, size_t byteAddr, size_t numBytes) {
      state->OnWrite(registers, byteAddr, numBytes);
    });
  }

  // A register that ignores writes and always reads `value`.
  void SetStuckRegister(int page, int reg, uint16_t value) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->stuck[{page, reg}] = value;
  }

  std::vector<Access> Accesses() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->accesses;
  }
  uint16_t Register(int page, int reg) const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    const auto found = mState->registers.find({page, reg});
    return found == mState->registers.end() ? 0 : found->second;
  }
  uint16_t Variable(uint16_t address) const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    const auto found = mState->variables.find(address);
    return found == mState->variables.end() ? 0 : found->second;
  }
  int Page() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->page;
  }
  int HardResets() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->hardResets;
  }
  const Layout& GetLayout() const { return mState->layout; }

 private:
  static constexpr int kPageRegister = 0xF0;
  static constexpr int kVariableAddress = 0xC6;
  static constexpr int kVariableData = 0xC8;

  struct State {
    explicit State(Layout l) : layout(l) {}

    static bool Covers(size_t address, size_t byteAddr, size_t numBytes) {
      return address >= byteAddr && address < byteAddr + numBytes;
    }

    void OnWrite(std::vector<uint8_t>& image, size_t byteAddr, size_t numBytes) {
      std::lock_guard<std::mutex> lock(mutex);
      if (Covers(layout.directControl, byteAddr, numBytes) && layout.hardReset != 0 &&
          image[layout.directControl] == layout.hardReset) {
        ++hardResets;
        page = 0;
        registers.clear();
        variables.clear();
      }
      if (!Covers(layout.command, byteAddr, numBytes)) return;
      const int reg = image[layout.addressMosi];
      if (image[layout.command] == layout.writeCommand) {
        const auto value = static_cast<uint16_t>((image[layout.dataMosi] << 8) | image[layout.dataMosi + 1]);
        accesses.push_back({true, page, reg, value});
        Write(reg, value);
      } else if (image[layout.command] == layout.readCommand) {
        const uint16_t value = Read(reg);
        accesses.push_back({false, page, reg, value});
        image[layout.dataMiso] = static_cast<uint8_t>(value >> 8);
        image[layout.dataMiso + 1] = static_cast<uint8_t>(value & 0xFF);
        image[layout.addressMiso] = static_cast<uint8_t>(reg);
      }
    }

    void Write(int reg, uint16_t value) {
      if (stuck.count({page, reg}) != 0) return;
      if (reg == kPageRegister) {
        page = value;
        return;
      }
      if (page == 1 && reg == kVariableData) {
        variables[Read(kVariableAddress)] = value;
        return;
      }
      registers[{page, reg}] = value;
    }

    uint16_t Read(int reg) const {
      const auto stuckAt = stuck.find({page, reg});
      if (stuckAt != stuck.end()) return stuckAt->second;
      if (reg == kPageRegister) return static_cast<uint16_t>(page);
      if (page == 1 && reg == kVariableData) {
        const auto found = variables.find(Read(kVariableAddress));
        return found == variables.end() ? 0 : found->second;
      }
      const auto found = registers.find({page, reg});
      return found == registers.end() ? 0 : found->second;
    }

    const Layout layout;
    std::mutex mutex;
    int page = 0;
    std::map<std::pair<int, int>, uint16_t> registers;
    std::map<uint16_t, uint16_t> variables;
    std::map<std::pair<int, int>, uint16_t> stuck;
    std::vector<Access> accesses;
    int hardResets = 0;
  };

  std::shared_ptr<State> mState;
};
