/*
 * Restores a tree of configurables from a tagged text image, read either from a stream or from the
 * blocks of a flash sector. After three header lines for the root, 'p' brings a parameter with two
 * lines, 'c' a sub-configurable with three lines and its own body, and 'e' closes the current
 * body. The flash path first checks and joins the blocks, then hands the text to the same
 * recursive reader as the stream path. ReadConfigurableToString walks the same tags but copies the
 * text instead of applying it.
 */
#include <zqf/parameter/ConfigurableBinaryStore.h>

#include <zqf/error/ZqException.h>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <sstream>
#include <stdexcept>

namespace legacy {
namespace {

constexpr int kAttempts = 4;

[[noreturn]] void EndedEarly(const char* operation) {
  throw ZqException(ZqErrorKind::InvalidInput,
                    std::string("ConfigurableBinaryStore::") + operation + " image ends before its closing 'e'");
}

[[noreturn]] void NestedTooDeep(const char* operation) {
  throw ZqException(ZqErrorKind::InvalidInput, std::string("ConfigurableBinaryStore::") + operation +
                                                   " sub-configurables nested deeper than " +
                                                   std::to_string(ConfigurableBinaryStore::kMaxNesting) + " levels");
}

// The next byte; the end of the input is refused.
char NextByte(std::istream& stream, const char* operation) {
  // Kept in the wider type of get() until the end test, since a byte 0xFF cast to char could
  // otherwise look like the end of the input.
  const auto byte = stream.get();
  if (byte == std::char_traits<char>::eof()) EndedEarly(operation);
  return static_cast<char>(byte);
}

// The bytes up to the next line feed, which is read and dropped. A line without line feed
// before the end of the input is refused.
std::string ReadLine(std::istream& stream, const char* operation) {
  std::string line;
  for (;;) {
    const char byte = NextByte(stream, operation);
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

// Copies up to and including the given number of line feeds.
void CopyLines(std::istream& stream, std::string& copy, int lines, const char* operation) {
  while (lines > 0) {
    const char byte = NextByte(stream, operation);
    copy.push_back(byte);
    if (byte == '\n') --lines;
  }
}

// Returns the text of one body including its closing 'e'. Each nested body consumes its own 'e',
// so the first 'e' seen at this level is the one that closes it. Bytes that are no known tag are
// copied and passed over.
std::string ReadBodyToString(std::istream& stream, std::size_t depth) {
  constexpr const char* kOperation = "ReadConfigurableToString";
  // Depth counts from 0 here, while the stack in ReadConfigurable starts at size 1; hence that one
  // compares with kMaxNesting + 1, and both accept the same nesting.
  if (depth > ConfigurableBinaryStore::kMaxNesting) NestedTooDeep(kOperation);
  std::string copy;
  for (;;) {
    const char tag = NextByte(stream, kOperation);
    copy.push_back(tag);
    if (tag == 'c') {
      // Name, module name and module id; they have to be copied as lines, because letters in them
      // would otherwise be taken for tags.
      CopyLines(stream, copy, 3, kOperation);
      copy += ReadBodyToString(stream, depth + 1);
    } else if (tag == 'p') {
      CopyLines(stream, copy, 2, kOperation);
    } else if (tag == 'e') {
      return copy;
    }
  }
}

// Fetches one block after the first and insists on the size of block 0, because the caller appends
// exactly that many bytes from it. A null block counts as 0 bytes and is refused too, since block
// 0 has at least 4.
std::shared_ptr<ZqDataBlock> ReadSectorBlock(const ConfigurableBinaryStore::ReadBlock& readBlock, int sector, int index,
                                             uint64_t expectedSize) {
  std::shared_ptr<ZqDataBlock> block = readBlock(kAttempts, sector, index);
  const uint64_t size = block ? block->Size() : 0;
  if (size != expectedSize) {
    // No block at all: the reads failed.
    throw ZqException(block ? ZqErrorKind::InvalidInput : ZqErrorKind::Io,
                      "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash block " + std::to_string(index) +
                          " of sector " + std::to_string(sector) + " has " + std::to_string(size) +
                          " bytes, block 0 has " + std::to_string(expectedSize));
  }
  return block;
}

}  // namespace

void ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(Configurable& configurable, ReadBlock readBlock,
                                                             int sector) {
  LoadConfigurableFromArrayFlash(configurable, std::move(readBlock), sector, kMaxBlocksPerSector);
}

void ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(Configurable& configurable, ReadBlock readBlock,
                                                             int sector, int blocksPerSector) {
  const std::shared_ptr<ZqDataBlock> first = readBlock(kAttempts, sector, 0);
  const uint64_t blockSize = first ? first->Size() : 0;
  // The first four bytes hold the length of the text, so a smaller block cannot be decoded.
  if (blockSize < 4) {
    throw ZqException(first ? ZqErrorKind::InvalidInput : ZqErrorKind::Io,
                      "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash block 0 of sector " +
                          std::to_string(sector) + " holds no length");
  }
  const auto* bytes = static_cast<const unsigned char*>(first->Data());
  // Little-endian: bytes 2C 01 00 00 give 300.
  const uint32_t length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  const uint64_t lastBlock = length >= blockSize ? length / blockSize : 0;
  // lastBlock is an index counted from 0, so it must stay below the number of blocks; a count of
  // zero or less is treated as one. With blocks of 128 bytes, length 300 gives index 2 and needs a
  // sector of at least 3 blocks.
  if (lastBlock >= static_cast<uint64_t>(std::max(blocksPerSector, 1))) {
    throw ZqException(ZqErrorKind::InvalidInput, "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash length " +
                                                     std::to_string(length) + " does not fit in a sector of " +
                                                     std::to_string(blocksPerSector) + " blocks of " +
                                                     std::to_string(blockSize) + " bytes");
  }

  std::string image;
  image.reserve((lastBlock + 1) * blockSize);
  image.append(static_cast<const char*>(first->Data()), blockSize);
  for (uint64_t index = 1; index <= lastBlock; ++index) {
    const auto block = ReadSectorBlock(readBlock, sector, static_cast<int>(index), blockSize);
    image.append(static_cast<const char*>(block->Data()), blockSize);
  }

  // The text ends after L bytes: what follows is padding or stale bytes of an earlier image.
  image.resize(std::min<uint64_t>(image.size(), uint64_t{4} + length));
  std::istringstream stream(std::move(image));
  // Skips the length field, which is still at the front of the joined image.
  stream.seekg(4);
  std::vector<Configurable*> stack{&configurable};
  ReadConfigurable(stack, stream);
}

// The stream must stand at the first header line, without a length field before it. Reading stops
// right after the 'e' of the root, so later bytes stay unread.
void ConfigurableBinaryStore::ReadConfigurableFromStream(Configurable& configurable, std::istream& stream) {
  std::vector<Configurable*> stack{&configurable};
  ReadConfigurable(stack, stream);
}

// Fills the configurable on top of the stack and pops it at its 'e'. A failure part way throws and
// leaves the values set so far in place.
void ConfigurableBinaryStore::ReadConfigurable(std::vector<Configurable*>& stack, std::istream& stream) {
  constexpr const char* kOperation = "ReadConfigurable";
  if (stack.empty()) throw std::invalid_argument("ConfigurableBinaryStore::ReadConfigurable empty stack");
  if (stack.size() > kMaxNesting + 1) NestedTooDeep(kOperation);
  Configurable& top = *stack.back();
  if (stack.size() == 1) {
    // The first header line is read and dropped; only the module name and id after it are
    // compared.
    ReadLine(stream, kOperation);
    const std::string moduleName = ReadLine(stream, kOperation);
    const std::string moduleId = ReadLine(stream, kOperation);
    // Both checks come before PrepareForReload, so an image for another module leaves the
    // configurable unchanged.
    if (moduleId != top.GetModuleId()) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "ConfigurableBinaryStore::ReadConfigurable root configurable module id " + top.GetModuleId() +
                            " does not match " + moduleId);
    }
    if (moduleName != top.GetModuleName()) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "ConfigurableBinaryStore::ReadConfigurable root configurable module name does not match");
    }
  }
  // Parameters marked for deletion on reload go first, so that the 'c' entries below can load them
  // anew instead of finding the old ones.
  top.PrepareForReload();
  for (;;) {
    const char tag = NextByte(stream, kOperation);
    if (tag == 'p') {
      const std::string name = ReadLine(stream, kOperation);
      const std::string value = ReadLine(stream, kOperation);
      // A parameter this configurable lacks is skipped without an error; its two lines are already
      // consumed, so the next byte is a tag again.
      if (top.HasParameter(name)) top.SetStringParameterValue(name, value);
    } else if (tag == 'c') {
      const std::string name = ReadLine(stream, kOperation);
      const std::string moduleName = ReadLine(stream, kOperation);
      const std::string moduleId = ReadLine(stream, kOperation);
      // A sub-configurable that already exists is reused. The result of the load is not looked at:
      // the second HasParameter test decides whether it worked.
      if (!top.HasParameter(name)) top.LoadSubConfigurable(name, moduleName, moduleId);
      if (!top.HasParameter(name)) {
        throw ZqException(
            ZqErrorKind::NotFound,
            "ConfigurableBinaryStore::ReadConfigurable could not load subconfigurable with id " + moduleId);
      }
      // The nested call pops this entry again. The reference top names the configurable itself and
      // not the slot in the vector, so it stays valid when the vector grows.
      stack.push_back(&top.GetSubConfigurable(name));
      ReadConfigurable(stack, stream);
    } else if (tag == 'e') {
      stack.pop_back();
      return;
    }
  }
}

std::string ConfigurableBinaryStore::ReadConfigurableToString(std::istream& stream) {
  return ReadBodyToString(stream, 0);
}

}  // namespace legacy
