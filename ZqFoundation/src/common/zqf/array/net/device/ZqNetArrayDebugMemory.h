#pragma once

#include <cstdint>
#include <memory>

class ZqDataBlock;
class ZqNetArrayFlashRecord;
class ZqNetArrayGen2Record;

// The memory access of the network arrays' debug views, over the flash and register exchanges of
// an array's record. Exchange failures (ZqArrayFlashException kinds) and the flash operation's
// argument errors pass through unchanged; the call's own refusals throw ZqException before any
// exchange. Runs on the caller's thread; each exchange takes the record's mutex for itself.
namespace ZqNetArrayDebugMemory {

constexpr int kAttempts = 5;

// `length` bytes of the flash from byte `address`, counting whole blocks of the block size
// (sector-major), read block by block without checksum. A start beyond the last sector throws
// the flash operation's std::range_error "PerformFlashOperation() invalid sector address"; a
// range past the end of the flash throws "Out of bounds, the flash is not large enough" (before
// anything is read). A length of 0 still reads the block that holds the address.
std::shared_ptr<ZqDataBlock> ReadFlash(ZqNetArrayFlashRecord& record, uint64_t address, uint64_t length);

// `length` bytes of the register image from `address`, sharing the image read. A range beyond
// the image throws "Impossible to read that many registers. Maximum is: <image length>".
std::shared_ptr<ZqDataBlock> ReadRegisters(ZqNetArrayGen2Record& record, uint64_t address, uint64_t length);

// Writes the bytes of `data` to the registers from `address` (no read-reset). A range beyond
// the register image of one block throws "Impossible to write that many registers. Maximum is:
// <block size>"; a null block throws std::invalid_argument.
void WriteRegisters(ZqNetArrayGen2Record& record, uint64_t address, const std::shared_ptr<const ZqDataBlock>& data);

}  // namespace ZqNetArrayDebugMemory
