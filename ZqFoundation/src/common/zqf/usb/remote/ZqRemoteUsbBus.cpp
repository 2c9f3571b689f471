#include <zqf/usb/remote/ZqRemoteUsbBus.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/remote/ZqRemoteUsbProtocol.h>

#include <libusb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// Named, not file-local: the bus's connection derives from the link.
namespace ZqRemoteUsbBusDetail {

using ZqRemoteUsb::Kind;
using ZqRemoteUsb::MessageReader;
using ZqRemoteUsb::MessageWriter;
using ZqRemoteUsb::Operation;
using ZqRemoteUsb::Outcome;

[[noreturn]] void RaiseRemoved() { throw ZqLibUsbDeviceException("Device removed", LIBUSB_ERROR_NO_DEVICE); }

class RemoteUsbDevice;

// The socket, the calls waiting for their replies, the devices attached now and the running
// sources. The reader thread is the only one that changes the device list.
struct Link : std::enable_shared_from_this<Link> {
  class Source;

  int socket = -1;
  std::string path;
  // Guards the writes, and `closed`: set when the socket is closed, after which nothing is sent.
  std::mutex writeMutex;
  bool closed = false;
  std::mutex mutex;
  std::condition_variable replied;
  uint32_t nextCall = 1;
  // A call's reply, once it came.
  struct Pending {
    bool answered = false;
    std::vector<uint8_t> body;
  };
  std::map<uint32_t, Pending> pending;
  bool ended = false;
  std::vector<std::pair<uint32_t, std::shared_ptr<RemoteUsbDevice>>> devices;
  std::vector<Source*> sources;
  std::unique_ptr<ZqThread> reader;

  // The reply of the operation on the device; the server's errors are raised as it reports them.
  MessageReader Call(uint32_t device, Operation operation, const MessageWriter& arguments);
  void Read();
  void Attach(uint32_t number, MessageReader identity);
  void Detach(uint32_t number);
  void End();
};

class RemoteUsbDevice final : public ZqUsbDevice {
 public:
  RemoteUsbDevice(std::shared_ptr<Link> connection, uint32_t number, MessageReader& identity)
      : mConnection(std::move(connection)), mNumber(number) {
    mBus = identity.U8();
    mPort = identity.U8();
    mAddress = identity.U8();
    mSpeed = static_cast<Speed>(identity.U8());
    mIds.vendorId = identity.U16();
    mIds.productId = identity.U16();
  }

  void MarkRemoved() { mRemoved = true; }

  uint8_t GetBusNumber() override { return mBus; }
  uint8_t GetPortNumber() override { return mPort; }
  uint8_t GetDeviceAddress() override { return mAddress; }
  Speed GetDeviceSpeed() override { return mSpeed; }
  DeviceVendorAndProductId GetDeviceDescriptor() override { return mIds; }
  uint16_t GetVendorId() override { return mIds.vendorId; }
  uint16_t GetProductId() override { return mIds.productId; }

  void Open() override {
    Call(Operation::Open);
    mOpen = true;
  }
  bool IsOpen() override { return mOpen; }
  void Close() override {
    mOpen = false;
    try {
      Call(Operation::Close);
    } catch (const ZqUsbDeviceException& error) {
      // A device that left the bus is closed already.
      if (!error.IsNoDevice()) throw;
    }
  }
  bool IsDisconnected() override { return mRemoved; }

  std::vector<std::shared_ptr<ZqUsbConfig>> GetAvailableConfigurations(ReadOption option) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (option == ReadOption::Cached && !mCache.empty()) return mCache;
    }
    MessageWriter arguments;
    arguments.U8(static_cast<uint8_t>(option));
    MessageReader reply = Call(Operation::GetConfigurations, arguments);
    std::vector<std::shared_ptr<ZqUsbConfig>> configurations(reply.U8());
    for (auto& configuration : configurations) configuration = reply.Configuration();
    std::lock_guard<std::mutex> lock(mMutex);
    mCache = configurations;
    return configurations;
  }
  bool HasConfigurationWithValue(int32_t value) override {
    MessageWriter arguments;
    arguments.I32(value);
    return Call(Operation::HasConfiguration, arguments).U8() != 0;
  }
  std::shared_ptr<ZqUsbConfig> GetConfigurationWithValue(int32_t value) override {
    MessageWriter arguments;
    arguments.I32(value);
    return Local(Call(Operation::GetConfiguration, arguments).Configuration());
  }
  uint8_t GetConfigurationCount() override { return Call(Operation::GetConfigurationCount).U8(); }
  std::shared_ptr<ZqUsbConfig> GetActiveConfig() override {
    return Local(Call(Operation::GetActiveConfiguration).Configuration());
  }
  void SetActiveConfig(std::shared_ptr<ZqUsbConfig> config) override {
    MessageWriter arguments;
    arguments.U8(config->value);
    Call(Operation::SetActiveConfiguration, arguments);
  }
  std::vector<std::shared_ptr<ZqUsbInterface>> ListInterfaces() override { return GetActiveConfig()->interfaces; }
  std::shared_ptr<ZqUsbInterface> GetInterface(uint8_t number) override {
    MessageWriter arguments;
    arguments.U8(number);
    const std::shared_ptr<ZqUsbConfig> active = Local(Call(Operation::GetInterface, arguments).Configuration());
    for (const auto& interface : active->interfaces) {
      if (interface->number == number) return interface;
    }
    throw ZqException("Interface not found");
  }
  void ClaimInterface(std::shared_ptr<ZqUsbInterface> interface) override {
    MessageWriter arguments;
    arguments.U8(interface->number);
    Call(Operation::ClaimInterface, arguments);
    interface->claimed = true;
  }
  void ReleaseInterface(std::shared_ptr<ZqUsbInterface> interface) override {
    MessageWriter arguments;
    arguments.U8(interface->number);
    Call(Operation::ReleaseInterface, arguments);
    interface->claimed = false;
    interface->alternateSetting = 0;
  }
  void SetAlternateInterface(std::shared_ptr<ZqUsbInterface> interface, uint8_t setting) override {
    MessageWriter arguments;
    arguments.U8(interface->number).U8(setting);
    Call(Operation::SetAlternateInterface, arguments);
    interface->alternateSetting = setting;
  }
  void ClearEndpointHalt(uint8_t endpointAddress) override {
    MessageWriter arguments;
    arguments.U8(endpointAddress);
    Call(Operation::ClearEndpointHalt, arguments);
  }
  void ClearInterfaceHalts(int32_t interfaceNumber) override {
    MessageWriter arguments;
    arguments.I32(interfaceNumber);
    Call(Operation::ClearInterfaceHalts, arguments);
  }

  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char* data,
                       uint16_t wLength, int32_t& transferred, uint32_t timeoutMs) override {
    transferred = 0;
    const bool in = (bmRequestType & 0x80) != 0;
    MessageWriter arguments;
    arguments.U8(bmRequestType).U8(bRequest).U16(wValue).U16(wIndex).U16(wLength).U32(timeoutMs);
    if (!in) arguments.Bytes(data, data != nullptr ? wLength : 0);
    MessageReader reply = Call(Operation::Control, arguments);
    transferred = reply.I32();
    if (in) Deliver(reply.Bytes(), data, wLength);
  }
  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                       std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) override {
    ControlTransfer(bmRequestType, bRequest, wValue, wIndex, static_cast<unsigned char*>(data->Data()),
                    static_cast<uint16_t>(data->Size()), transferred, timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data, int32_t& transferred,
                    uint32_t timeoutMs) override {
    BulkTransfer(endpoint, static_cast<unsigned char*>(data->Data()), static_cast<int32_t>(data->Size()), transferred,
                 timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                    uint32_t timeoutMs) override {
    Transfer(Operation::Bulk, endpoint, data, length, transferred, timeoutMs);
  }
  void InterruptTransfer(uint8_t endpoint, ZqDataBlock& data, int32_t& transferred, uint32_t timeoutMs) override {
    InterruptTransfer(endpoint, static_cast<unsigned char*>(data.Data()), static_cast<int32_t>(data.Size()),
                      transferred, timeoutMs);
  }
  void InterruptTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                         uint32_t timeoutMs) override {
    Transfer(Operation::Interrupt, endpoint, data, length, transferred, timeoutMs);
  }

  std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t, ZqUsbIsoEndpointConfig, uint32_t, IsoCallback) override {
    throw ZqException(ZqErrorKind::Unsupported, "Isochronous transfers do not reach a remote USB device");
  }
  // No context is ever set up.
  void TeardownIsoTransfer(ZqUsbIsoContext&) override {}
  void IsoTransfer(ZqUsbIsoContext&) override {
    throw ZqException(ZqErrorKind::Unsupported, "Isochronous transfers do not reach a remote USB device");
  }
  uint16_t GetMaxIsoPacketSize(uint8_t endpointAddress) override {
    MessageWriter arguments;
    arguments.U8(endpointAddress);
    return Call(Operation::GetMaxIsoPacketSize, arguments).U16();
  }

  std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() override {
    std::vector<ZqUsbEndpointStatistics> statistics;
    try {
      MessageReader reply = Call(Operation::GetEndpointStatistics);
      const uint32_t count = reply.U32();
      for (uint32_t i = 0; i < count; ++i) {
        ZqUsbEndpointStatistics endpoint(reply.U8());
        endpoint.transferCount = reply.U64();
        endpoint.byteCount = reply.U64();
        endpoint.errorCount = reply.U64();
        statistics.push_back(endpoint);
      }
    } catch (const ZqUsbDeviceException& error) {
      // A device that left has no counters to report.
      if (!error.IsNoDevice()) throw;
      statistics.clear();
    }
    return statistics;
  }
  libusb_device* GetDevice() override { return nullptr; }
  libusb_device_handle* GetDeviceHandle() override { return nullptr; }

 private:
  MessageReader Call(Operation operation, const MessageWriter& arguments = MessageWriter()) {
    if (mRemoved) RaiseRemoved();
    try {
      return mConnection->Call(mNumber, operation, arguments);
    } catch (const ZqUsbDeviceException& error) {
      if (error.IsNoDevice()) mRemoved = true;
      throw;
    }
  }

  void Transfer(Operation operation, uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                uint32_t timeoutMs) {
    transferred = 0;
    const bool in = (endpoint & 0x80) != 0;
    MessageWriter arguments;
    arguments.U8(endpoint).I32(length).U32(timeoutMs);
    if (!in) arguments.Bytes(data, length > 0 ? static_cast<size_t>(length) : 0);
    MessageReader reply = Call(operation, arguments);
    transferred = reply.I32();
    if (in) Deliver(reply.Bytes(), data, length > 0 ? static_cast<size_t>(length) : 0);
  }

  // Copies what the device sent into the caller's buffer, never beyond it.
  static void Deliver(const std::vector<uint8_t>& received, unsigned char* data, size_t capacity) {
    if (data != nullptr && !received.empty()) std::memcpy(data, received.data(), std::min(capacity, received.size()));
  }

  // The local object of the configuration the server describes, brought up to date with it: the
  // objects handed out stay the ones the caller claims interfaces on.
  std::shared_ptr<ZqUsbConfig> Local(const std::shared_ptr<ZqUsbConfig>& received) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = std::find_if(mCache.begin(), mCache.end(),
                                    [&](const auto& config) { return config->value == received->value; });
    if (found == mCache.end()) {
      mCache.push_back(received);
      return received;
    }
    for (const auto& interface : received->interfaces) {
      auto& local = (*found)->interfaces;
      const auto same = std::find_if(local.begin(), local.end(),
                                     [&](const auto& known) { return known->number == interface->number; });
      if (same == local.end()) {
        local.push_back(interface);
        continue;
      }
      (*same)->alternateSettingCount = interface->alternateSettingCount;
      (*same)->alternateSetting = interface->alternateSetting;
      (*same)->endpoints = interface->endpoints;
      (*same)->claimed = interface->claimed;
    }
    return *found;
  }

  const std::shared_ptr<Link> mConnection;
  const uint32_t mNumber;
  uint8_t mBus = 0;
  uint8_t mPort = 0;
  uint8_t mAddress = 0;
  Speed mSpeed = Speed::Unknown;
  DeviceVendorAndProductId mIds;
  std::atomic<bool> mRemoved{false};
  std::atomic<bool> mOpen{false};
  std::mutex mMutex;
  std::vector<std::shared_ptr<ZqUsbConfig>> mCache;
};

// One hot-plug source; its members but the queue are guarded by the connection's mutex.
class Link::Source final : public ZqUsbHotPlugSource {
 public:
  using Handler = ZqUsbBus::Handler;

  Source(std::shared_ptr<Link> connection, Handler added, Handler removed, size_t maxConcurrency)
      : mConnection(std::move(connection)),
        mAdded(std::move(added)),
        mRemoved(std::move(removed)),
        mQueue(ZqThreadPoolSingleton::GetInstance()
                   .GetThreadPool(ZqThreadPoolType::Internal)
                   .CreateQueue("RemoteUsbBus", static_cast<int>(std::clamp<size_t>(maxConcurrency, 1, 16)))) {}

  ~Source() override {
    {
      std::lock_guard<std::mutex> lock(mConnection->mutex);
      auto& sources = mConnection->sources;
      sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
      for (const auto& device : std::vector<std::shared_ptr<ZqUsbDevice>>(mKnown)) Leave(device);
    }
    mQueue.reset();  // waits for the deliveries
  }

  // Both under the connection's mutex.
  void Arrive(const std::shared_ptr<ZqUsbDevice>& device) {
    mKnown.push_back(device);
    Deliver(mAdded, device);
  }
  void Leave(const std::shared_ptr<ZqUsbDevice>& device) {
    const auto found = std::find(mKnown.begin(), mKnown.end(), device);
    if (found == mKnown.end()) return;
    mKnown.erase(found);
    Deliver(mRemoved, device);
  }

 private:
  void Deliver(const Handler& handler, std::shared_ptr<ZqUsbDevice> device) {
    mQueue->EmplaceWork([handler, device] {
      try {
        handler(device);
      } catch (const std::exception& error) {
        ZqPrintError("Remote USB bus: a delivery failed: %s", error.what());
      }
    });
  }

  const std::shared_ptr<Link> mConnection;
  const Handler mAdded;
  const Handler mRemoved;
  std::vector<std::shared_ptr<ZqUsbDevice>> mKnown;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mQueue;
};

MessageReader Link::Call(uint32_t device, Operation operation, const MessageWriter& arguments) {
  uint32_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (ended) RaiseRemoved();
    number = nextCall++;
    pending[number];
  }
  MessageWriter body;
  body.U32(device).U8(static_cast<uint8_t>(operation));
  std::vector<uint8_t> bytes = body.Body();
  bytes.insert(bytes.end(), arguments.Body().begin(), arguments.Body().end());
  bool sent = false;
  try {
    std::lock_guard<std::mutex> lock(writeMutex);
    if (!closed) {
      ZqRemoteUsb::SendMessage(socket, Kind::Call, number, bytes);
      sent = true;
    }
  } catch (const std::exception& error) {
    ZqPrintError("Remote USB bus: a call could not be sent: %s", error.what());
  }
  std::unique_lock<std::mutex> lock(mutex);
  if (sent) replied.wait(lock, [&] { return ended || pending[number].answered; });
  Pending answer = std::move(pending[number]);
  pending.erase(number);
  lock.unlock();
  if (!answer.answered) RaiseRemoved();
  MessageReader reply(std::move(answer.body));
  switch (static_cast<Outcome>(reply.U8())) {
    case Outcome::Done:
      return reply;
    case Outcome::UsbError: {
      const int32_t code = reply.I32();
      throw ZqLibUsbDeviceException(reply.Text(), code);
    }
    case Outcome::Error: {
      const auto kind = static_cast<ZqErrorKind>(reply.U8());
      throw ZqException(kind, reply.Text());
    }
  }
  throw ZqException(ZqErrorKind::InvalidInput, "Malformed remote USB message");
}

void Link::Attach(uint32_t number, MessageReader identity) {
  auto device = std::make_shared<RemoteUsbDevice>(shared_from_this(), number, identity);
  std::lock_guard<std::mutex> lock(mutex);
  devices.emplace_back(number, device);
  for (Source* source : sources) source->Arrive(device);
}

void Link::Detach(uint32_t number) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found =
      std::find_if(devices.begin(), devices.end(), [&](const auto& entry) { return entry.first == number; });
  if (found == devices.end()) return;
  const std::shared_ptr<RemoteUsbDevice> leaving = found->second;
  devices.erase(found);
  leaving->MarkRemoved();
  for (Source* source : sources) source->Leave(leaving);
}

void Link::End() {
  std::lock_guard<std::mutex> lock(mutex);
  ended = true;
  for (const auto& [number, device] : devices) {
    device->MarkRemoved();
    for (Source* source : sources) source->Leave(device);
  }
  devices.clear();
  replied.notify_all();
}

void Link::Read() {
  try {
    while (std::optional<ZqRemoteUsb::Message> message = ZqRemoteUsb::ReceiveMessage(socket)) {
      switch (message->kind) {
        case Kind::Attach:
          Attach(message->tag, MessageReader(std::move(message->body)));
          break;
        case Kind::Detach:
          Detach(message->tag);
          break;
        case Kind::Reply: {
          std::lock_guard<std::mutex> lock(mutex);
          const auto found = pending.find(message->tag);
          if (found != pending.end()) found->second = Pending{true, std::move(message->body)};
          replied.notify_all();
          break;
        }
        case Kind::Call:
          throw ZqException(ZqErrorKind::InvalidInput, "Malformed remote USB message");
      }
    }
  } catch (const std::exception& error) {
    ZqPrintError("Remote USB bus at %s: %s", path.c_str(), error.what());
  }
  End();
}

}  // namespace ZqRemoteUsbBusDetail

struct ZqRemoteUsbBus::Connection : ZqRemoteUsbBusDetail::Link {};

ZqRemoteUsbBus::ZqRemoteUsbBus(const std::filesystem::path& socketPath) : mConnection(std::make_shared<Connection>()) {
  Connection& connection = *mConnection;
  connection.path = socketPath.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (connection.path.size() >= sizeof address.sun_path) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Cannot connect to the USB bus at " + connection.path + ": the path is too long");
  }
  std::memcpy(address.sun_path, connection.path.c_str(), connection.path.size() + 1);
  connection.socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection.socket < 0 ||
      ::connect(connection.socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (connection.socket >= 0) ::close(connection.socket);
    ZqThrowErrno(error, "Cannot connect to the USB bus at " + connection.path + ": " + std::strerror(error));
  }
  // Whoever serves the socket plays this program's hardware: only this user may.
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(connection.socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      credentials.uid != ::geteuid()) {
    ::close(connection.socket);
    throw ZqException(ZqErrorKind::PermissionDenied,
                      "The USB bus at " + connection.path + " is served by another user");
  }
  connection.reader =
      std::make_unique<ZqThread>([&connection] { connection.Read(); }, "RemoteUsbBus", ZqThreadPoolType::Internal);
  connection.reader->Start();
}

ZqRemoteUsbBus::~ZqRemoteUsbBus() {
  ::shutdown(mConnection->socket, SHUT_RDWR);
  mConnection->reader->Join();
  std::lock_guard<std::mutex> lock(mConnection->writeMutex);
  mConnection->closed = true;
  ::close(mConnection->socket);
}

std::unique_ptr<ZqUsbHotPlugSource> ZqRemoteUsbBus::StartHotPlug(Handler added, Handler removed,
                                                                 size_t maxConcurrency) {
  auto source = std::make_unique<ZqRemoteUsbBusDetail::Link::Source>(mConnection, std::move(added), std::move(removed),
                                                                     maxConcurrency);
  std::lock_guard<std::mutex> lock(mConnection->mutex);
  mConnection->sources.push_back(source.get());
  for (const auto& [number, device] : mConnection->devices) source->Arrive(device);
  return source;
}

std::vector<std::shared_ptr<ZqUsbDevice>> ZqRemoteUsbBus::AttachedDevices() {
  std::lock_guard<std::mutex> lock(mConnection->mutex);
  std::vector<std::shared_ptr<ZqUsbDevice>> attached;
  for (const auto& [number, device] : mConnection->devices) attached.push_back(device);
  return attached;
}
