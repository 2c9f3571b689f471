#include <zqf/array/net/protocol/ArrayFlashImage.h>

#include <zqf/array/net/protocol/HexLine.h>
#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr size_t kChunkBytes = 4096;
// The plain Intel HEX builder keeps the short line buffer of the flash writer; the address
// checking builders take records of up to 255 data bytes.
constexpr int kShortLineBuffer = 128;
constexpr int kLongLineBuffer = 512;

ArrayFlashImage::RecordFormat FormatOf(const std::string& fileName, const std::string& shownName) {
  const auto dot = fileName.rfind('.');
  const std::string ending = dot == std::string::npos ? std::string() : fileName.substr(dot);
  if (ending == ".mcs") return ArrayFlashImage::IntelHex;
  if (ending == ".srec") return ArrayFlashImage::Srec;
  throw std::runtime_error("ArrayFlashImage::ArrayFlashImage image file has wrong file format " + shownName);
}

std::string Trimmed(const char* line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

ArrayFlashImage::ArrayFlashImage(const std::string& path, const std::string& fileName)
    : mFormat(FormatOf(fileName, path)) {
  // Stored images are protected resources; the key is built here and kept nowhere else.
  mStream = std::make_shared<ZqAES128CBCInputStream>(ZqFileIoStream::Open(path, ZqStream::Mode::Read),
                                                     ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()),
                                                     ZqCipherStreamLengthEncodingMode::UseLengthHeader);
  mTotalLength = mStream->Length();
}

ArrayFlashImage::ArrayFlashImage(std::shared_ptr<ZqInputStream> stream, const std::string& fileName)
    : mStream(std::move(stream)), mFormat(FormatOf(fileName, fileName)) {
  if (!mStream) {
    throw std::invalid_argument("ArrayFlashImage::ArrayFlashImage no image stream");
  }
  mTotalLength = std::max<int64_t>(0, mStream->Length() - mStream->GetReadPosition());
}

ArrayFlashImage::ArrayFlashImage(std::shared_ptr<const ZqDataBlock> image) : mBlock(std::move(image)) {
  mTotalLength = mBlock ? static_cast<int64_t>(mBlock->Size()) : 0;
}

ArrayFlashImage::~ArrayFlashImage() {
  if (mStream) {
    try {
      mStream->Close();
    } catch (...) {
      // Nothing was written; a failing close of a read stream loses nothing.
    }
  }
}

double ArrayFlashImage::GetReadProgress() const {
  return mTotalLength > 0 ? static_cast<double>(mConsumed) / static_cast<double>(mTotalLength) : 1.0;
}

bool ArrayFlashImage::NextByte(char& byte) {
  if (mConsumed >= mTotalLength) {
    return false;
  }
  if (mBlock) {
    byte = static_cast<const char*>(mBlock->Data())[mConsumed];
  } else {
    if (mChunkPosition >= mChunk.size()) {
      mChunk.resize(static_cast<size_t>(std::min<int64_t>(kChunkBytes, mTotalLength - mConsumed)));
      mStream->Read(mChunk.data(), static_cast<int64_t>(mChunk.size()));
      mChunkPosition = 0;
    }
    byte = mChunk[mChunkPosition++];
  }
  ++mConsumed;
  return true;
}

bool ArrayFlashImage::ReadLine(char* buffer, int size) {
  if (size < 2) {
    return true;
  }
  std::memset(buffer, 0, static_cast<size_t>(size));
  int count = 0;
  char byte = 0;
  while (count < size - 1) {
    if (!NextByte(byte)) {
      return count == 0;
    }
    buffer[count++] = byte;
    if (byte == '\n') {
      return false;
    }
  }
  if (mConsumed >= mTotalLength) {
    return false;  // a full last line without a line end
  }
  throw std::runtime_error("ArrayFlashImage line is longer than the line buffer");
}

std::unique_ptr<HexLine> ArrayFlashImage::DecodeLine(const char* line) {
  auto decoded = std::make_unique<IntelHexline>();
  decoded->DecodeLine(line);
  return decoded;
}

int ArrayFlashImage::CheckLine(const char* line) {
  IntelHexline decoded;
  decoded.DecodeLine(line);
  return decoded.ExpectedChecksum();
}

long long ArrayFlashImage::Hex2Int(const char* text, int first, int last) {
  long long value = 0;
  for (int i = first; i <= last; ++i) {
    value = value * 16 + HexChar2Char(text[i]);
  }
  return value;
}

char ArrayFlashImage::HexChar2Char(char ch) { return HexLine::HexChar2Char(ch); }

std::shared_ptr<FlashPack> ArrayFlashImage::GetNextMCSBytes(int maxBytes) {
  return BuildPack(maxBytes, false, false, kShortLineBuffer);
}

std::shared_ptr<FlashPack> ArrayFlashImage::GetNextImageBytes(int maxBytes) {
  return mFormat == Srec ? CreateSRECFlashPack(maxBytes) : CreateMCSFlashPack(maxBytes);
}

std::shared_ptr<FlashPack> ArrayFlashImage::CreateMCSFlashPack(int maxBytes) {
  return BuildPack(maxBytes, false, true, kLongLineBuffer);
}

std::shared_ptr<FlashPack> ArrayFlashImage::CreateSRECFlashPack(int maxBytes) {
  return BuildPack(maxBytes, true, true, kLongLineBuffer);
}

bool ArrayFlashImage::NextLine(char* buffer, int size) {
  if (!mPendingLine.empty()) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, mPendingLine.data(), std::min(mPendingLine.size(), static_cast<size_t>(size - 1)));
    mPendingLine.clear();
    return false;
  }
  return ReadLine(buffer, size);
}

std::shared_ptr<FlashPack> ArrayFlashImage::BuildPack(int maxBytes, bool srec, bool checkOrder, int lineBufferSize) {
  auto pack = std::make_shared<FlashPack>();
  // The plain builder (the flash writer's) names the sector; the checking builders leave it 0.
  const bool plain = !checkOrder;
  const int limit = std::min(maxBytes, FlashPack::kMaxDataBytes);
  std::vector<char> line(static_cast<size_t>(lineBufferSize));
  if (limit < 1 || NextLine(line.data(), lineBufferSize)) {
    if (plain) pack->sector = mUpperAddress;
    return pack;
  }
  const char* orderError = srec ? "ArrayFlashImage::CreateSRECFlashPack hex line address is not in sequence"
                                : "ArrayFlashImage::CreateMCSFlashPack hex line address is not in sequence";
  bool first = true;
  bool stop = false;
  int filled = 0;
  uint32_t nextAddress = 0;  // full address that continues the pack's data
  do {
    std::unique_ptr<HexLine> record;
    if (srec) {
      record = std::make_unique<SrecHexline>();
    } else {
      record = std::make_unique<IntelHexline>();
    }
    record->DecodeLine(line.data());
    if (!record->HasValidChecksum()) {
      throw std::runtime_error("ArrayFlashImage line checksum is wrong: " + Trimmed(line.data()));
    }
    const int type = record->recordType;
    const bool isData = srec ? (type >= 1 && type <= 3) : type == 0;
    const bool isEnd = srec ? (type >= 7 && type <= 9) : type == 1;
    const bool isUpper = !srec && type == 4;
    const uint16_t upper = isUpper ? static_cast<uint16_t>((record->data[0] << 8) | record->data[1]) : mUpperAddress;
    const uint32_t address =
        srec ? static_cast<uint32_t>(record->address)
             : (static_cast<uint32_t>(mUpperAddress) << 16) | static_cast<uint32_t>(record->address);
    if (checkOrder && isData && mLastAddress > address) {
      throw std::runtime_error(orderError);
    }
    // A pack holds one run of consecutive bytes under one upper address: a record that breaks
    // the run starts the next pack.
    if (filled > 0 && ((isData && address != nextAddress) || (isUpper && upper != mUpperAddress))) {
      mPendingLine = line.data();
      break;
    }
    if (plain && (first || (isData && filled == 0))) {
      pack->block = static_cast<uint16_t>(record->address >> 8);
    }
    first = false;
    if (isData) {
      if (checkOrder) {
        mCurrentAddress = address;
        mLastAddress = address;
        if (filled == 0) pack->block = static_cast<uint16_t>(address & 0xFFFF);
      }
      if (filled + record->dataLength > FlashPack::kMaxDataBytes) {
        throw std::runtime_error("ArrayFlashImage record does not fit into the flash pack");
      }
      std::memcpy(pack->data + filled, record->data, static_cast<size_t>(record->dataLength));
      filled += record->dataLength;
      nextAddress = address + static_cast<uint32_t>(record->dataLength);
    } else if (isEnd) {
      stop = true;
    } else if (isUpper) {
      mUpperAddress = upper;
      mCurrentAddress = (static_cast<uint32_t>(mUpperAddress) << 16) | (mCurrentAddress & 0xFFFF);
    }
  } while (!stop && filled < limit && !NextLine(line.data(), lineBufferSize));
  if (plain) pack->sector = mUpperAddress;
  pack->size = filled;
  return pack;
}
