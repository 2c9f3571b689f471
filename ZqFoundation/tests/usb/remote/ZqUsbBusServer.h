/*
 * Turns framed messages from a local socket into calls on USB devices and sends the results back.
 * One acceptor thread takes clients in turn and reads their messages; a session queues the calls
 * for its workers, so replies can leave in another order than the calls came and are matched by
 * their tag. Hot-plug callbacks number the devices and announce them on the same socket, where a
 * write lock keeps messages whole. A session ends in a fixed order: the hot-plug source first,
 * then the queued calls, then the socket.
 */
#pragma once

#include <zqf/error/ZqException.h>
#include <zqf/usb/access/ZqUsbBus.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/remote/ZqRemoteUsbProtocol.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Serves a USB bus (a ZqSimulatedUsbBus of the test) on a Unix socket of mode 0600 to one
// ZqRemoteUsbBus at a time, as ZqRemoteUsbProtocol.h describes: a program started with the
// socket's path reaches the test's simulated devices. Each connection follows the bus with a
// hot-plug source of its own and runs its calls on sixteen threads, so that a transfer waiting on
// its time-out holds up no other. A client of another user is refused. The server outlives nothing it serves:
// its destructor ends the connection, stops the source and waits for the calls in progress.
class ZqUsbBusServer {
 public:
  // Keeps only a reference to the bus, which must outlive the server. When this returns the socket
  // is listening, so a client may connect at once; when it throws, no thread has been started.
  ZqUsbBusServer(ZqUsbBus& bus, std::filesystem::path path) : mBus(bus), mPath(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, since strcpy also writes the terminating null.
    if (mPath.string().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, mPath.c_str());
    // bind fails if the path exists, so a socket left by an earlier run is removed first.
    std::filesystem::remove(mPath);
    mListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The chain stops at its first failure, so errno belongs to that step. The mode is set before
    // listen: a socket that is bound but not listening accepts no connection, so no client gets in
    // under the mode bind gave it.
    if (mListener < 0 || ::bind(mListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(mPath.c_str(), 0600) != 0 || ::listen(mListener, 4) != 0) {
      // Copied before close, which may change errno.
      const std::string reason = std::strerror(errno);
      if (mListener >= 0) ::close(mListener);
      throw std::runtime_error("cannot serve the USB bus at " + mPath.string() + ": " + reason);
    }
    mAcceptor = std::thread([this] { Accept(); });
  }

  ~ZqUsbBusServer() {
    {
      // Accept publishes a client under this same mutex. Either the client is already known here
      // and is shut down, or Accept finds mStopping set and drops it.
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
      // Shut down but not closed: this wakes the blocked reader, while the descriptor stays with
      // Accept, which closes it.
      if (mClient >= 0) ::shutdown(mClient, SHUT_RDWR);
    }
    ::shutdown(mListener, SHUT_RDWR);
    // The shutdown makes accept4 fail, which ends the loop. The listener is closed only after the
    // join, so that its number cannot be reused while the thread may still pass it to accept4.
    mAcceptor.join();
    ::close(mListener);
    std::filesystem::remove(mPath);
  }

  // The acceptor thread holds a pointer to this object, so it can be neither copied nor moved.
  ZqUsbBusServer(const ZqUsbBusServer&) = delete;
  ZqUsbBusServer& operator=(const ZqUsbBusServer&) = delete;

  const std::filesystem::path& Path() const { return mPath; }
  // Clients connected so far, and calls answered.
  int Connections() const { return mConnections.load(); }
  int CallsAnswered() const { return mCalls.load(); }

 private:
  using Kind = ZqRemoteUsb::Kind;
  using MessageReader = ZqRemoteUsb::MessageReader;
  using MessageWriter = ZqRemoteUsb::MessageWriter;
  using Operation = ZqRemoteUsb::Operation;
  using Outcome = ZqRemoteUsb::Outcome;

  // Serves each client on this very thread, so a second client waits in the listen queue until the
  // first has gone.
  void Accept() {
    for (;;) {
      const int client = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;  // the listener was shut down
      }
      ucred credentials{};
      socklen_t size = sizeof credentials;
      // The kernel supplies the peer's user. A client whose credentials cannot be read is turned
      // away like one of another user, and neither counts as a connection.
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
        ::close(client);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mMutex);
        // The server may be stopping since accept4 returned. Its destructor then saw no client to
        // shut down, and without this check Serve would wait for the client while the destructor
        // waits in join.
        if (mStopping) {
          ::close(client);
          return;
        }
        mClient = client;
      }
      ++mConnections;
      Serve(client);
      // Forgetting and closing happen under one lock, so the destructor cannot shut down a number
      // that has been closed and given to another file.
      std::lock_guard<std::mutex> lock(mMutex);
      mClient = -1;
      ::close(client);
    }
  }

  // One client until it goes: its devices, its calls, then the source's end.
  void Serve(int client) {
    // Created before the source, because the source's handlers refer to it.
    Session session(client, mCalls);
    std::unique_ptr<ZqUsbHotPlugSource> source =
        mBus.StartHotPlug([&session](std::shared_ptr<ZqUsbDevice> device) { session.Attach(std::move(device)); },
                          [&session](std::shared_ptr<ZqUsbDevice> device) { session.Detach(device); }, 4);
    try {
      while (auto message = ZqRemoteUsb::ReceiveMessage(client)) {
        // Clients send only calls; another kind of message ends the session.
        if (message->kind != Kind::Call) break;
        session.Start(message->tag, std::move(message->body));
      }
    } catch (const std::exception&) {
      // A broken connection ends the session like a closed one.
    }
    // Ended before Finish, so the handlers stop while the session is still whole.
    source.reset();
    session.Finish();
  }

  struct Session {
    // Calls run on this many threads: enough that transfers waiting on their time-outs hold up
    // none of the others a program makes at the same time.
    static constexpr int kWorkers = 16;

    explicit Session(int client, std::atomic<int>& answered) : socket(client), answered(answered) {
      // The threads start in the body, when the members declared further down, such as the queue
      // and its condition, are already constructed.
      for (int i = 0; i < kWorkers; ++i) workers.emplace_back([this] { Work(); });
    }
    // Covers the case that StartHotPlug throws. After a normal end this is the second Finish,
    // which finds no worker left to join.
    ~Session() { Finish(); }

    // Borrowed: Accept closes it after the session has gone.
    int socket;
    std::atomic<int>& answered;
    // Guards the devices, their numbering, the queue and the finishing flag. Writing has a mutex
    // of its own, so a slow client does not block the queue.
    std::mutex mutex;
    std::condition_variable queued;
    std::map<uint32_t, std::shared_ptr<ZqUsbDevice>> devices;
    // Starts at 1 so that 0 can mean an unknown device in Detach. Numbers are not given out again
    // within a session.
    uint32_t nextDevice = 1;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> calls;
    bool finishing = false;
    std::vector<std::thread> workers;
    std::mutex writeMutex;

    void Send(Kind kind, uint32_t tag, const std::vector<uint8_t>& body) {
      // Held for the whole message, since workers and hot-plug handlers write to the same socket
      // and their bytes must not mix.
      std::lock_guard<std::mutex> lock(writeMutex);
      try {
        ZqRemoteUsb::SendMessage(socket, kind, tag, body);
      } catch (const std::exception&) {
        // The client went; its reader ends the session.
      }
    }

    void Attach(std::shared_ptr<ZqUsbDevice> device) {
      uint32_t number = 0;
      {
        // The device is entered before it is announced, because the client may send a call for the
        // number as soon as it reads the message. The lock is released before the send, which can
        // block.
        std::lock_guard<std::mutex> lock(mutex);
        number = nextDevice++;
        devices[number] = device;
      }
      MessageWriter identity;
      identity.U8(device->GetBusNumber()).U8(device->GetPortNumber()).U8(device->GetDeviceAddress());
      identity.U8(static_cast<uint8_t>(device->GetDeviceSpeed()));
      identity.U16(device->GetVendorId()).U16(device->GetProductId());
      Send(Kind::Attach, number, identity.Body());
    }

    void Detach(const std::shared_ptr<ZqUsbDevice>& device) {
      uint32_t number = 0;
      {
        // Looks for the same object. If it is unknown the number stays 0, the erase finds nothing
        // and no message goes out. A call already running holds its own reference, so the device
        // lives on until that call ends.
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [known, attached] : devices) {
          if (attached == device) number = known;
        }
        devices.erase(number);
      }
      if (number != 0) Send(Kind::Detach, number, {});
    }

    void Start(uint32_t tag, std::vector<uint8_t> body) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(tag, std::move(body));
      queued.notify_one();
    }

    void Work() {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        // A worker ends only when the queue is empty as well, so calls queued before Finish are
        // still answered.
        queued.wait(lock, [this] { return finishing || !calls.empty(); });
        if (calls.empty()) return;
        auto [tag, body] = std::move(calls.front());
        calls.erase(calls.begin());
        // Released while the call runs, so other workers can take calls during a long transfer.
        // Answer also locks this mutex and would deadlock if it were still held.
        lock.unlock();
        Send(Kind::Reply, tag, Answer(MessageReader(std::move(body))));
        // Raised after the reply was sent, so the count can briefly lag behind what the client has
        // received.
        ++answered;
        lock.lock();
      }
    }

    // Answers the calls queued, then ends the workers.
    void Finish() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        finishing = true;
        queued.notify_all();
      }
      for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
      }
    }

    // The reply's first byte is the outcome. Done is followed by the results, a USB error by its
    // code and text, another error by its kind and text. Errors become replies here because an
    // exception that left a worker thread would end the program.
    std::vector<uint8_t> Answer(MessageReader call) {
      MessageWriter reply;
      try {
        const uint32_t number = call.U32();
        const auto operation = static_cast<Operation>(call.U8());
        std::shared_ptr<ZqUsbDevice> device;
        {
          std::lock_guard<std::mutex> lock(mutex);
          const auto found = devices.find(number);
          if (found != devices.end()) device = found->second;
        }
        // A call may cross with the departure of its device; the client then gets libusb's code
        // for a missing device.
        if (!device) throw ZqLibUsbDeviceException("Device removed", -4);
        // Collected apart from the reply: if the operation fails after writing part of its
        // results, the error reply still starts clean, without a Done byte in front.
        MessageWriter result;
        Run(*device, operation, call, result);
        reply.U8(static_cast<uint8_t>(Outcome::Done));
        std::vector<uint8_t> bytes = reply.Body();
        bytes.insert(bytes.end(), result.Body().begin(), result.Body().end());
        return bytes;
      } catch (const ZqUsbDeviceException& error) {
        reply.U8(static_cast<uint8_t>(Outcome::UsbError)).I32(error.GetErrorCode()).Text(error.what());
      } catch (const ZqException& error) {
        reply.U8(static_cast<uint8_t>(Outcome::Error)).U8(static_cast<uint8_t>(error.GetKind())).Text(error.what());
      } catch (const std::exception& error) {
        reply.U8(static_cast<uint8_t>(Outcome::Error))
            .U8(static_cast<uint8_t>(ZqErrorKind::Internal))
            .Text(error.what());
      }
      return reply.Body();
    }

    // Reads the operation's arguments, runs it on the device and writes its result.
    static void Run(ZqUsbDevice& device, Operation operation, MessageReader& call, MessageWriter& result) {
      switch (operation) {
        case Operation::Open:
          device.Open();
          return;
        case Operation::IsOpen:
          result.U8(device.IsOpen() ? 1 : 0);
          return;
        case Operation::Close:
          device.Close();
          return;
        case Operation::GetConfigurations: {
          const auto configurations =
              device.GetAvailableConfigurations(static_cast<ZqUsbDevice::ReadOption>(call.U8()));
          result.U8(static_cast<uint8_t>(configurations.size()));
          for (const auto& configuration : configurations) result.Configuration(*configuration);
          return;
        }
        case Operation::HasConfiguration:
          result.U8(device.HasConfigurationWithValue(call.I32()) ? 1 : 0);
          return;
        case Operation::GetConfiguration:
          result.Configuration(*device.GetConfigurationWithValue(call.I32()));
          return;
        case Operation::GetConfigurationCount:
          result.U8(device.GetConfigurationCount());
          return;
        case Operation::GetActiveConfiguration:
          result.Configuration(*device.GetActiveConfig());
          return;
        case Operation::SetActiveConfiguration:
          device.SetActiveConfig(device.GetConfigurationWithValue(call.U8()));
          return;
        case Operation::GetInterface:
          // Called only for its error when the number is unknown. The client gets the whole active
          // configuration.
          device.GetInterface(call.U8());
          result.Configuration(*device.GetActiveConfig());
          return;
        case Operation::ClaimInterface:
          device.ClaimInterface(device.GetInterface(call.U8()));
          return;
        case Operation::ReleaseInterface:
          device.ReleaseInterface(device.GetInterface(call.U8()));
          return;
        case Operation::SetAlternateInterface: {
          // Read into variables one by one, because C++ does not fix the order in which the
          // arguments of a call are evaluated.
          const uint8_t number = call.U8();
          const uint8_t setting = call.U8();
          device.SetAlternateInterface(device.GetInterface(number), setting);
          return;
        }
        case Operation::ClearEndpointHalt:
          device.ClearEndpointHalt(call.U8());
          return;
        case Operation::ClearInterfaceHalts:
          device.ClearInterfaceHalts(call.I32());
          return;
        case Operation::Control: {
          const uint8_t type = call.U8();
          const uint8_t request = call.U8();
          const uint16_t value = call.U16();
          const uint16_t index = call.U16();
          const uint16_t length = call.U16();
          const uint32_t timeout = call.U32();
          // The length has 16 bits, so the buffer cannot exceed 65535 bytes and needs no further
          // limit.
          std::vector<unsigned char> data(length);
          const bool in = (type & 0x80) != 0;
          if (!in) Fill(data, call.Bytes());
          int32_t transferred = 0;
          device.ControlTransfer(type, request, value, index, data.data(), length, transferred, timeout);
          result.I32(transferred);
          if (in) result.Bytes(data.data(), Moved(transferred, data.size()));
          return;
        }
        case Operation::Bulk:
        case Operation::Interrupt: {
          const uint8_t endpoint = call.U8();
          const int32_t length = call.I32();
          const uint32_t timeout = call.U32();
          // Checked before the buffer is allocated, as the length comes from the client. Half the
          // message limit leaves room for the count and the header around the data.
          if (length < 0 || static_cast<uint32_t>(length) > ZqRemoteUsb::kMaxMessageBytes / 2) {
            throw ZqException(ZqErrorKind::InvalidInput, "Malformed remote USB message");
          }
          std::vector<unsigned char> data(static_cast<size_t>(length));
          const bool in = (endpoint & 0x80) != 0;
          if (!in) Fill(data, call.Bytes());
          int32_t transferred = 0;
          if (operation == Operation::Bulk) {
            device.BulkTransfer(endpoint, data.data(), length, transferred, timeout);
          } else {
            device.InterruptTransfer(endpoint, data.data(), length, transferred, timeout);
          }
          // The count goes back as the device reported it; the bytes follow only for reads, and
          // only those that moved.
          result.I32(transferred);
          if (in) result.Bytes(data.data(), Moved(transferred, data.size()));
          return;
        }
        case Operation::GetMaxIsoPacketSize:
          result.U16(device.GetMaxIsoPacketSize(call.U8()));
          return;
        case Operation::GetEndpointStatistics: {
          const auto statistics = device.GetEndpointStatistics();
          result.U32(static_cast<uint32_t>(statistics.size()));
          for (const ZqUsbEndpointStatistics& endpoint : statistics) {
            result.U8(endpoint.endpointAddress).U64(endpoint.transferCount).U64(endpoint.byteCount);
            result.U64(endpoint.errorCount);
          }
          return;
        }
      }
      // Reached by an operation byte that matches no case, since the cases above all return.
      throw ZqException(ZqErrorKind::InvalidInput, "Malformed remote USB message");
    }

    // A request without its bytes sends zeros.
    static void Fill(std::vector<unsigned char>& data, const std::vector<uint8_t>& sent) {
      if (sent.empty()) return;
      // Data that is present must fit exactly: 3 bytes for a length of 5 are refused, not padded.
      if (sent.size() != data.size()) throw ZqException(ZqErrorKind::InvalidInput, "Malformed remote USB message");
      std::copy(sent.begin(), sent.end(), data.begin());
    }
    static size_t Moved(int32_t transferred, size_t capacity) {
      // Keeps the copy inside the buffer: 5 of 16 gives 5, 20 of 16 gives 16, and a negative count
      // gives 0.
      return transferred <= 0 ? 0 : std::min(static_cast<size_t>(transferred), capacity);
    }
  };

  ZqUsbBus& mBus;
  const std::filesystem::path mPath;
  int mListener = -1;
  // Guards mClient and mStopping, the two values through which the destructor and the acceptor
  // thread agree on who ends a connection.
  std::mutex mMutex;
  int mClient = -1;
  bool mStopping = false;
  std::atomic<int> mConnections{0};
  std::atomic<int> mCalls{0};
  std::thread mAcceptor;
};
