#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/Configurable.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace legacy {

// Fills a configurable, with its sub-configurables, from an image in the configurable store
// format: a root section (a line that is not read, the module name, the module id) and a body of
// records, each a one-byte tag and lines ended by a line feed: 'p' parameter name and value text,
// 'c' sub-configurable parameter name, module name and module id followed by its own body, 'e'
// the end of a body. Other bytes between records are skipped. Read only; stateless.
//
// Values go through the configurable's SetStringParameterValue, so observers hear each one on the
// caller's thread. Failures are exceptions; values set before a failure stay. The input is not
// trusted: an image that ends before the closing 'e' of the section being read, or nests
// sub-configurables deeper than kMaxNesting, throws std::runtime_error.
class ConfigurableBinaryStore {
 public:
  // Reads one block: (attempts, sector, block index) -> the block's bytes.
  using ReadBlock = std::function<std::shared_ptr<ZqDataBlock>(int, int, int)>;

  // Sub-configurables below the root.
  static constexpr std::size_t kMaxNesting = 32;
  // The most blocks a flash sector can have (its count is a 16-bit field of the array).
  static constexpr int kMaxBlocksPerSector = 65535;

  // Reads the image of a flash sector: block 0 begins with L, a little-endian 32-bit length, and
  // fixes the block size S; blocks 1 to L / S follow (when L >= S), each read with 4 attempts.
  // The store format begins at byte 4 and is L bytes long: the root's closing 'e' must lie
  // within them (and within the blocks read), and nothing after them is read. The blocks must lie within the sector: an
  // L that needs more than `blocksPerSector` blocks (erased flash reads as 0xFFFFFFFF) throws std::runtime_error before
  // any further read, as does a missing block 0 or one shorter than 4 bytes, and a block whose size differs from block
  // 0's. Failures of readBlock pass unchanged.
  static void LoadConfigurableFromArrayFlash(Configurable& configurable, ReadBlock readBlock, int sector);
  static void LoadConfigurableFromArrayFlash(Configurable& configurable, ReadBlock readBlock, int sector,
                                             int blocksPerSector);

  // Reads a root section and everything under it from the stream's position. Throws
  // std::runtime_error "ConfigurableBinaryStore::ReadConfigurable root configurable module id
  // <own id> does not match <id line>", then "... root configurable module name does not match",
  // and "ConfigurableBinaryStore::ReadConfigurable could not load subconfigurable with id <id>"
  // for a 'c' record that names no sub-configurable the configurable has or can provide.
  static void ReadConfigurableFromStream(Configurable& configurable, std::istream& stream);

  // Reads the section of the last configurable of `stack` (a root section when it is the only
  // one), removing its deleted-on-reload parameters first; pops it at its closing 'e'.
  static void ReadConfigurable(std::vector<Configurable*>& stack, std::istream& stream);

  // A byte-for-byte copy of one body from the stream's position, nested bodies included, up to
  // and including its closing 'e'.
  static std::string ReadConfigurableToString(std::istream& stream);
};

}  // namespace legacy
