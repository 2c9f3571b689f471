#include "ZqNetArrayAudioStreamSetup.h"

#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <stdexcept>

ZqNetArrayAudioStreamState::ZqNetArrayAudioStreamState(std::string address_, std::string sourceAddress_,
                                                       const ArrayDescription::AudioNetworkProtocol& protocol_,
                                                       double sampleRateHz_, ZqNetArrayAudioSocketFactory factory_)
    : address(std::move(address_)),
      sourceAddress(std::move(sourceAddress_)),
      protocol(protocol_),
      sampleRateHz(sampleRateHz_),
      factory(factory_ ? std::move(factory_) : ZqNetArrayAudioSocketFactory(&ZqNetArrayAudioSocket::CreateUdp)) {}

void ZqSizeNetArrayAudioReceiveBuffer(ZqNetArrayAudioSocket& socket, int64_t samplesPerBlock, int64_t channels) {
  const int64_t requested = samplesPerBlock * channels * 800;
  const int64_t floor = samplesPerBlock * channels * 4;
  int64_t size = requested;
  while (size > floor) {
    try {
      socket.SetReceiveBufferSize(static_cast<size_t>(size));
    } catch (...) {
      // A refused size is as good as a smaller one: the read-back decides.
    }
    const auto granted = static_cast<int64_t>(socket.GetReceiveBufferSize());
    if (granted >= size) {
      if (granted < requested) {
        ZqPrintMessage("Audio receive-buffer size = %d bytes (%d bytes requested)", static_cast<int>(granted),
                       static_cast<int>(requested));
      }
      return;
    }
    size = static_cast<int64_t>(static_cast<double>(size) * 0.7071067811865475);
  }
}

void ZqNetArrayAudioStreamState::Setup(ZqArrayAudioStream::AudioBlockParameters parameters,
                                       const std::string& netmask) {
  if (protocol.sampleFormat != ArrayDescription::AudioNetworkProtocol::SampleFormat::Int16) {
    throw std::runtime_error("Unknown sample format");
  }
  ZqNetArrayAudioBlockAssembler::Layout layout;
  layout.headerType = static_cast<int>(protocol.headerFormat);
  layout.samplesPerPacket = protocol.samplesPerPacket;
  layout.channels = parameters.channelCount;
  layout.samplesPerBlock = parameters.samplesPerChannel;
  layout.samplePeriodNs =
      ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(sampleRateHz).GetNanoSeconds();
  if (!assembler || assembler->GetLayout().samplesPerBlock != layout.samplesPerBlock ||
      assembler->GetLayout().channels != layout.channels) {
    assembler = std::make_unique<ZqNetArrayAudioBlockAssembler>(address, sourceAddress, layout);
  }
  auto socket = factory();
  {
    std::lock_guard<std::mutex> lock(mSocketMutex);
    mSocket = socket;
  }
  ZqSizeNetArrayAudioReceiveBuffer(*socket, layout.samplesPerBlock, layout.channels);
  socket->SetReuseAddress(true);
  socket->SetTimeouts(5000, 5000);
  socket->Bind(address, protocol.networkPort);
  socket->JoinGroup(address, ZqIpv4AddressText(GetInterfaceAddressOnNetwork("10.0.0.0", netmask, false)));
  socket->SetTimeStamping(true);
}

void ZqNetArrayAudioStreamState::CancelSocket() {
  std::lock_guard<std::mutex> lock(mSocketMutex);
  if (mSocket) mSocket->Cancel();
}

std::shared_ptr<ZqNetArrayAudioSocket> ZqNetArrayAudioStreamState::Socket() {
  std::lock_guard<std::mutex> lock(mSocketMutex);
  return mSocket;
}

std::optional<ZqNetArrayAudioBlockAssembler::Block> ZqNetArrayAudioStreamState::AssembleLogged() {
  const auto socket = Socket();
  if (!socket || !assembler) return std::nullopt;
  try {
    return assembler->Assemble(*socket);
  } catch (const ZqUdpSocketCanceledException&) {
    return std::nullopt;
  } catch (const ZqUdpSocketTimeoutException&) {
    ZqPrintWarning("ReadNextAudioBlock failed: %s", "ZqUdpSocket::Receive timed out");
    return std::nullopt;
  } catch (const std::exception& error) {
    ZqPrintWarning("ReadNextAudioBlock failed: %s", error.what());
    return std::nullopt;
  }
}
