#include <zqf/array/net/sensor/ZqNetSensorStreamState.h>

#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/array/net/sensor/ZqNetSensorDatagram.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <utility>

ZqNetSensorStreamState::ZqNetSensorStreamState(std::string address, int port)
    : mAddress(std::move(address)), mPort(port) {}

ZqNetSensorStreamState::~ZqNetSensorStreamState() = default;

void ZqNetSensorStreamState::Setup() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mConfigured) throw ZqException(ZqErrorKind::AlreadyExists, "Stream already configured");
  auto socket = std::make_shared<ZqUdpSocket>(false);
  socket->SetReuseAddress(true);
  socket->SetTimeoutRecieve(kTimeoutMilliseconds);
  socket->SetTimeoutSend(kTimeoutMilliseconds);
  socket->Bind(mAddress, mPort);
  socket->JoinGroup(mAddress, ZqIpv4AddressText(GetInterfaceAddressOnNetwork("10.0.0.0", "255.255.0.0", false)));
  socket->SetTimeStamping(true);
  mSocket = std::move(socket);
  mConfigured = true;
  mTornDown = false;
}

void ZqNetSensorStreamState::Teardown() {
  std::shared_ptr<ZqUdpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mConfigured) throw ZqException(ZqErrorKind::Unavailable, "Stream not configured");
    mConfigured = false;
    mTornDown = true;
    socket = std::move(mSocket);
    socket->Cancel();
  }
  // Closes here unless a read still waits; that read closes it when it lets go.
}

size_t ZqNetSensorStreamState::Receive(ZqDataBlock& block) {
  std::shared_ptr<ZqUdpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSocket) {
      if (mTornDown) throw ZqUdpSocketCanceledException();
      throw ZqException(ZqErrorKind::Unavailable, "Stream not configured");
    }
    socket = mSocket;
  }
  return socket->Receive(block.Data(), ZqNetSensorDatagram::kLargestDatagram);
}

bool ZqNetSensorStreamState::IsConfigured() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mConfigured;
}
