#include "zqf/network/wsclient/ZqWebSocketRFC6455MessageHeader.h"

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/tcp/ITcpSocket.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>

#include <stdexcept>

namespace {

std::string OpcodeName(int opcode) {
  switch (opcode) {
    case NoFrame:
      return "Invalid (-1)";
    case ContinuationFrame:
      return "ContinuationFrame";
    case TextFrame:
      return "TextFrame";
    case BinaryFrame:
      return "BinaryFrame";
    case ConnectionClose:
      return "ConnectionClose";
    case Ping:
      return "Ping";
    case Pong:
      return "Pong";
    default:
      return "Unknow opcode (" + std::to_string(opcode) + ")";
  }
}

}  // namespace

void ZqWebSocketRFC6455MessageHeaderWrite::WriteHeader(int opcode, const void* payload, uint64_t payloadLength,
                                                       const std::string& maskingKey) {
  if (opcode != TextFrame && opcode != BinaryFrame && opcode != ConnectionClose && opcode != Ping && opcode != Pong) {
    throw std::invalid_argument("ZqWebSocketRFC6455ServerMessageHeader::WriteHeader invalid opcode");
  }
  if (maskingKey.size() != 4)
    throw std::invalid_argument("ZqWebSocketRFC6455MessageHeaderWrite: masking key of 4 bytes");
  mFrame.clear();
  mFrame.reserve(14 + payloadLength);
  mFrame.push_back(static_cast<uint8_t>(0x80 | opcode));
  if (payloadLength <= 125) {
    mFrame.push_back(static_cast<uint8_t>(0x80 | payloadLength));
  } else if (payloadLength <= 0xFFFF) {
    mFrame.push_back(0x80 | 126);
    mFrame.push_back(static_cast<uint8_t>(payloadLength >> 8));
    mFrame.push_back(static_cast<uint8_t>(payloadLength));
  } else {
    mFrame.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) mFrame.push_back(static_cast<uint8_t>(payloadLength >> shift));
  }
  mFrame.insert(mFrame.end(), maskingKey.begin(), maskingKey.end());
  mHeaderLength = static_cast<uint32_t>(mFrame.size());
  const auto* bytes = static_cast<const uint8_t*>(payload);
  for (uint64_t i = 0; i < payloadLength; ++i) {
    mFrame.push_back(bytes[i] ^ static_cast<uint8_t>(maskingKey[i % 4]));
  }
  mOpcode = opcode;
  mSent = 0;
}

void ZqWebSocketRFC6455MessageHeaderWrite::WriteTo(ITcpSocketOrConnection& socket) {
  while (mSent < mFrame.size()) {
    const std::size_t asked = mFrame.size() - mSent;
    const std::size_t written = socket.Write(mFrame.data() + mSent, asked);
    mSent += written;
    if (written < asked) throw ZqTcpConnectionTimeoutException("Triggered timeout in write.");
  }
}

void ZqWebSocketRFC6455MessageHeaderRead::ReadExactly(ITcpSocketOrConnection& socket, uint8_t* target, uint64_t count,
                                                      uint64_t& done) {
  while (done < count) {
    const uint64_t asked = count - done;
    const std::size_t read = socket.Read(target + done, static_cast<std::size_t>(asked));
    done += read;
    if (read < asked) throw ZqTcpConnectionTimeoutException("Triggered timeout in read.");
  }
}

void ZqWebSocketRFC6455MessageHeaderRead::ReadFrame(ITcpSocketOrConnection& socket, const ErrorHandler& onError) {
  if (!mHeaderDone) {
    ReadExactly(socket, mHeader, 2, mHeaderRead);
    mPrefix = static_cast<uint16_t>((mHeader[0] << 8) | mHeader[1]);
    mMoreFragments = (mPrefix & 0x8000) == 0;
    mOpcode = (mPrefix >> 8) & 0x0F;
    mMasked = (mPrefix & 0x80) != 0;
    const unsigned shortLength = mPrefix & 0x7F;
    std::string errors;
    const auto note = [&errors](const char* error) { errors += (errors.empty() ? "" : ", ") + std::string(error); };
    if (mPrefix & 0x4000) note("The reserved RSV1 bit should be 0");
    if (mPrefix & 0x2000) note("The reserved RSV2 bit should be 0");
    if (mPrefix & 0x1000) note("The reserved RSV3 bit should be 0");
    if (mOpcode > 10 || (mOpcode >= 3 && mOpcode <= 7)) note("Invalid opcode");
    if (!errors.empty()) onError("Invalid websocket message header: " + errors + "\n" + Describe(), 0);

    const uint64_t extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    ReadExactly(socket, mHeader, 2 + extended, mHeaderRead);
    uint64_t length = shortLength;
    if (extended != 0) {
      length = 0;
      for (uint64_t i = 0; i < extended; ++i) length = (length << 8) | mHeader[2 + i];
    }
    if (extended == 8 && (length >> 63) != 0) {
      onError("Invalid websocket message header: The most significant bit of a 64-bit length must be 0\n" + Describe(),
              1002);
    }
    if (mMasked) {
      ReadExactly(socket, mHeader, 2 + extended + 4, mHeaderRead);
      onError("WebSocket closed by server, by setting masking bit", 1002);
    }
    if (IsControlFrame(mOpcode)) {
      if (mMoreFragments) onError("Got fragmented control frame", 1002);
      if (length > 125) onError("Control frame payload size cannot exceed 125 bytes", 1002);
      mControlPayload.assign(static_cast<std::size_t>(length), 0);
    } else {
      if (mOpcode == ContinuationFrame && mMessageOpcode == NoFrame) {
        onError("Got continuation frame without anything to continue from", 1002);
      }
      if (mOpcode != ContinuationFrame && mMessageOpcode != NoFrame) {
        onError("Got text frame or binary frame after fragmentation is requested", 1002);
      }
      // Bounded before a byte is stored: the length comes from the peer.
      if (length > mMaxMessageBytes || mMessage.size() + length > mMaxMessageBytes) {
        onError("WebSocket message too big: more than " + std::to_string(mMaxMessageBytes) + " bytes", 1009);
      }
      if (!mMoreFragments && mOpcode != ContinuationFrame && mMessage.empty()) {
        // A whole message: its bytes go straight into the block that is handed over.
        mBlock = ZqHeapDataBlock::Create(static_cast<unsigned long>(length));
      } else {
        mBlock.reset();
        mMessage.resize(mMessage.size() + static_cast<std::size_t>(length), 0);
      }
    }
    mPayloadLength = length;
    mPayloadRead = 0;
    mHeaderDone = true;
  }
  uint8_t* target = IsControlFrame(mOpcode) ? mControlPayload.data()
                    : mBlock                ? static_cast<uint8_t*>(mBlock->Data())
                             : mMessage.data() + (mMessage.size() - static_cast<std::size_t>(mPayloadLength));
  ReadExactly(socket, target, mPayloadLength, mPayloadRead);
  mHeaderDone = false;
  mHeaderRead = 0;
  if (!IsControlFrame(mOpcode) && mMoreFragments && mOpcode != ContinuationFrame) mMessageOpcode = mOpcode;
}

std::vector<uint8_t> ZqWebSocketRFC6455MessageHeaderRead::TakeMessage() {
  std::vector<uint8_t> message;
  if (mBlock) {
    const auto* bytes = static_cast<const uint8_t*>(mBlock->Data());
    message.assign(bytes, bytes + mBlock->Size());
    mBlock.reset();
  } else {
    message.swap(mMessage);
  }
  mMessageOpcode = NoFrame;
  return message;
}

std::shared_ptr<ZqHeapDataBlock> ZqWebSocketRFC6455MessageHeaderRead::TakeMessageBlock() {
  std::shared_ptr<ZqHeapDataBlock> block;
  if (mBlock) {
    block.swap(mBlock);
  } else {
    block = ZqHeapDataBlock::CreateByCopyingData(mMessage.data(), static_cast<unsigned long>(mMessage.size()));
    mMessage.clear();
  }
  mMessageOpcode = NoFrame;
  return block;
}

std::string ZqWebSocketRFC6455MessageHeaderRead::Describe() const {
  std::string text = "OpCode: " + OpcodeName(mOpcode) + " Masked: " + (mMasked ? "1" : "0") +
                     " Fragment: " + (mMoreFragments ? "1" : "0");
  if (mPayloadLength != 0) {
    text += " Payload length: " + std::to_string(mPayloadLength);
  } else {
    text += " Short length: " + std::to_string(mPrefix & 0x7F);
  }
  text += " (Prefix bits: ";
  for (int bit = 15; bit >= 0; --bit) text += ((mPrefix >> bit) & 1) ? '1' : '0';
  return text + ")";
}
