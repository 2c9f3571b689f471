/*
 * Sends UDP datagrams to single addresses or a kept set of targets, gzip-compressed on request.
 * SendToTarget and SendToAllTargets queue operations; a running one fills payload buffers shared
 * with the later ones, starts asynchronous sends, and the queue moves on when the last completion
 * releases the group. Send goes past the queue with its own copy. Multicast leaves through one
 * socket per local IPv4 address, the rest through a default socket; one mutex guards the sockets,
 * another the targets. The sending calls use shared_from_this, so a shared_ptr has to own the
 * sender.
 */
#include "zqf/network/udp/ZqUdpSender.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/socket/AsioGlobalUdpStats.h>
#include <zqf/network/websocket/WebsocketOperationQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include "zqf/network/udp/ZqIpv4Interfaces.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace {

using boost::asio::ip::udp;

constexpr const char* kOnSendName = "void ZqUdpSender::OnSend(const boost::system::error_code &, size_t)";

// One sending socket: IPv4, with the multicast outgoing interface when given; nothing else set
// (broadcast is not allowed).
struct InterfaceSocket {
  InterfaceSocket(ZqSharedThreadPool& pool, std::optional<boost::asio::ip::address_v4> interfaceAddress)
      : outgoing(interfaceAddress),
        strand(std::make_shared<boost::asio::io_context::strand>(pool.CreateAsioStrand())),
        socket(pool.GetAsioIoService()) {
    socket.open(udp::v4());
    if (outgoing) socket.set_option(boost::asio::ip::multicast::outbound_interface(*outgoing));
  }
  // Closing cancels the sends still under way; their handlers then run with an error and release
  // their groups, so the queue does not stall. The error_code overload keeps the destructor from
  // throwing.
  ~InterfaceSocket() {
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  std::optional<boost::asio::ip::address_v4> outgoing;
  // Serialises the completions of this one socket. Those of other sockets in the same group may
  // run at the same time on other threads, hence the atomic count in SendGroup.
  std::shared_ptr<boost::asio::io_context::strand> strand;
  udp::socket socket;
};

// The local IPv4 addresses, sorted as texts, without duplicates.
std::vector<std::string> LocalAddresses() {
  std::vector<std::string> addresses;
  for (const auto& entry : zqf::udp::ListIpv4Interfaces()) addresses.push_back(entry.address);
  std::sort(addresses.begin(), addresses.end());
  // unique drops just neighbouring repeats, hence the sort before it. SendInternal compares the
  // size of this list with the number of sockets: an address listed twice would give 3 against 2
  // and rebuild the sockets after every multicast datagram.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

bool IsMulticast(const udp::endpoint& endpoint) { return endpoint.address().is_multicast(); }

}  // namespace

// The datagrams of one operation (one per interface for multicast): the queue moves on once,
// after the last of them has completed, or at once (posted) when none could be started.
struct SendGroup {
  std::shared_ptr<ZqUdpSender> sender;
  bool advancesQueue = true;
  std::shared_ptr<std::vector<char>> bytes;  // Send's own copy
  std::atomic<int> pending{1};               // the starter's token, plus one per started send
};

struct ZqUdpSender::Impl {
  ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
  Websocket::WebsocketOperationQueue queue;
  // This text, the block and the compression buffer belong to the running operation. Asynchronous
  // sends read from them after RunOperation has returned, so they may be overwritten only once the
  // queue has moved on.
  std::string textPayload;
  std::shared_ptr<const ZqDataBlock> blockPayload;
  std::vector<char> compressionBuffer;
  std::mutex socketsMutex;
  std::vector<std::unique_ptr<InterfaceSocket>> interfaceSockets;
  std::unique_ptr<InterfaceSocket> defaultSocket;
  std::atomic<bool> stopped{false};
  std::map<udp::endpoint, bool> targets;
  mutable std::mutex targetsMutex;

  // Starts the datagram on every socket it goes out on (the group counts them).
  void SendInternal(const udp::endpoint& endpoint, const char* data, size_t length,
                    const std::shared_ptr<SendGroup>& group);
  void StartOn(InterfaceSocket& socket, const udp::endpoint& endpoint, const char* data, size_t length,
               const std::shared_ptr<SendGroup>& group);
  void SetupNetworkSockets();
  // Drops one token of the group; the last one moves the queue on. `inOperation`: called while
  // the queue runs the operation (its lock held), so the queue moves on through a posted job.
  void Release(const std::shared_ptr<SendGroup>& group, bool inOperation);
  void Fail(const std::shared_ptr<SendGroup>& group, const std::string& reason);
  void RunOperation(const std::shared_ptr<ZqUdpSender>& self, const udp::endpoint& endpoint, bool compress,
                    std::string text, std::shared_ptr<const ZqDataBlock> block);
};

void ZqUdpSender::Impl::Release(const std::shared_ptr<SendGroup>& group, bool inOperation) {
  // fetch_sub returns the count before the drop, so 1 marks the last token. A multicast over three
  // interfaces goes from 1 to 4; the starter's release and two completions bring it to 1, and the
  // third completion moves the queue on. Without the starter's token, a first send that completed
  // early would let the next operation overwrite the payload while the others are being started.
  if (group->pending.fetch_sub(1) != 1 || !group->advancesQueue) return;
  if (!inOperation) {
    queue.Pop();
    return;
  }
  boost::asio::post(pool.GetAsioIoService(), [group] { group->sender->mImpl->queue.Pop(); });
}

void ZqUdpSender::Impl::Fail(const std::shared_ptr<SendGroup>& /*group*/, const std::string& reason) {
  ZqPrintMessage("%s error sending message: %s", kOnSendName, reason.c_str());
}

void ZqUdpSender::Impl::StartOn(InterfaceSocket& socket, const udp::endpoint& endpoint, const char* data, size_t length,
                                const std::shared_ptr<SendGroup>& group) {
  // Counted before the start, since the completion may run on another thread before async_send_to
  // returns.
  group->pending.fetch_add(1);
  try {
    socket.socket.async_send_to(
        boost::asio::buffer(data, length), endpoint,
        boost::asio::bind_executor(*socket.strand, [group](const boost::system::error_code& error, std::size_t bytes) {
          AsioGlobalUdpStats::ReportBytesWritten(bytes);
          if (error) ZqPrintMessage("%s error sending message: %s", kOnSendName, error.message().c_str());
          group->sender->mImpl->Release(group, false);
        }));
  } catch (...) {
    // No handler will run for this send, so its token is taken back. The starter's token is still
    // held, so the count cannot reach zero here and Release is not needed.
    group->pending.fetch_sub(1);
    throw;
  }
}

void ZqUdpSender::Impl::SendInternal(const udp::endpoint& endpoint, const char* data, size_t length,
                                     const std::shared_ptr<SendGroup>& group) {
  bool rebuild = false;
  {
    // Held while the sends are started, so that Stop and SetupNetworkSockets cannot destroy a
    // socket in between.
    std::lock_guard<std::mutex> lock(socketsMutex);
    if (stopped) {
      Fail(group, "the sender is stopped");
    } else if (IsMulticast(endpoint)) {
      bool failed = false;
      for (auto& socket : interfaceSockets) {
        try {
          StartOn(*socket, endpoint, data, length, group);
        } catch (const std::exception& e) {
          ZqPrintWarning("Failed to send multicast on interface %s: %s",
                         socket->outgoing ? socket->outgoing->to_string().c_str() : "-", e.what());
          failed = true;
        }
      }
      if (interfaceSockets.empty()) Fail(group, "no local IPv4 interface to send multicast on");
      // With two sockets and three addresses listed, the sockets are rebuilt for the datagrams to
      // come; this one is not repeated on the new interface.
      rebuild = failed || LocalAddresses().size() != interfaceSockets.size();
    } else if (defaultSocket) {
      try {
        StartOn(*defaultSocket, endpoint, data, length, group);
      } catch (const std::exception& e) {
        ZqPrintWarning("Failed to send unicast on interface %s", e.what());
      }
    }
  }
  // Outside the block above because SetupNetworkSockets locks the same non-recursive mutex.
  if (rebuild) SetupNetworkSockets();
}

// Brings the sockets in line with the local addresses instead of building them anew: with sockets
// for A and B and addresses B and C listed, A is closed, B stays with its sends under way, and C
// is added. After Stop it does nothing, so a rebuild asked for by a late send brings no socket
// back.
void ZqUdpSender::Impl::SetupNetworkSockets() {
  std::lock_guard<std::mutex> lock(socketsMutex);
  if (stopped) return;
  std::vector<boost::asio::ip::address_v4> listed;
  for (const std::string& text : LocalAddresses()) listed.push_back(boost::asio::ip::make_address(text).to_v4());
  interfaceSockets.erase(std::remove_if(interfaceSockets.begin(), interfaceSockets.end(),
                                        [&](const std::unique_ptr<InterfaceSocket>& socket) {
                                          return std::find(listed.begin(), listed.end(), *socket->outgoing) ==
                                                 listed.end();
                                        }),
                         interfaceSockets.end());
  for (const auto& address : listed) {
    const bool present =
        std::any_of(interfaceSockets.begin(), interfaceSockets.end(),
                    [&](const std::unique_ptr<InterfaceSocket>& socket) { return *socket->outgoing == address; });
    if (!present) interfaceSockets.push_back(std::make_unique<InterfaceSocket>(pool, address));
  }
}

// Runs one queued operation. A null block means that the text is the payload, even when it is
// empty. Standard exceptions end here as log lines and the starter's token is dropped afterwards,
// so a failed operation does not hold up those behind it.
void ZqUdpSender::Impl::RunOperation(const std::shared_ptr<ZqUdpSender>& self, const udp::endpoint& endpoint,
                                     bool compress, std::string text, std::shared_ptr<const ZqDataBlock> block) {
  auto group = std::make_shared<SendGroup>();
  group->sender = self;
  const char* data = nullptr;
  size_t length = 0;
  try {
    if (block) {
      blockPayload = std::move(block);
      data = static_cast<const char*>(blockPayload->Data());
      length = static_cast<size_t>(blockPayload->Size());
    } else {
      textPayload = std::move(text);
      data = textPayload.data();
      length = textPayload.size();
    }
    if (compress) {
      ZqUdpSender::Compress(data, length, compressionBuffer);
      data = compressionBuffer.data();
      length = compressionBuffer.size();
    }
    SendInternal(endpoint, data, length, group);
  } catch (const std::exception& e) {
    Fail(group, e.what());
  }
  Release(group, true);
}

ZqUdpSender::ZqUdpSender() : mImpl(std::make_unique<Impl>()) {
  mImpl->defaultSocket = std::make_unique<InterfaceSocket>(mImpl->pool, std::nullopt);
  SetupNetworkSockets();
}

ZqUdpSender::~ZqUdpSender() {
  try {
    Stop();
  } catch (const std::exception& e) {
    ZqPrintError("%s %s", "ZqUdpSender::~ZqUdpSender()", e.what());
  }
}

// The address has to be numeric, as make_address resolves no host names and throws on other text.
// An endpoint already present makes the call throw and keeps its old compression setting, since
// emplace does not overwrite.
void ZqUdpSender::AddTarget(const std::string& address, unsigned short port, bool compress) {
  std::lock_guard<std::mutex> lock(mImpl->targetsMutex);
  const udp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  if (!mImpl->targets.emplace(endpoint, compress).second) {
    throw std::runtime_error("ZqUdpSender::AddTarget " + address + ":" + std::to_string(port) + " already exists.");
  }
}

// Operations already queued carry their own copy of the endpoint and still go out after the
// removal.
void ZqUdpSender::RemoveTarget(const std::string& address, unsigned short port) {
  std::lock_guard<std::mutex> lock(mImpl->targetsMutex);
  const udp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  if (mImpl->targets.erase(endpoint) == 0) {
    throw std::runtime_error("ZqUdpSender::RemoveTarget " + address + ":" + std::to_string(port) + " not found.");
  }
}

std::map<std::pair<std::string, unsigned short>, bool> ZqUdpSender::GetTargets() const {
  std::lock_guard<std::mutex> lock(mImpl->targetsMutex);
  std::map<std::pair<std::string, unsigned short>, bool> targets;
  for (const auto& [endpoint, compress] : mImpl->targets) {
    targets[{endpoint.address().to_string(), endpoint.port()}] = compress;
  }
  return targets;
}

size_t ZqUdpSender::GetNumberOfTargets() const {
  std::lock_guard<std::mutex> lock(mImpl->targetsMutex);
  return mImpl->targets.size();
}

void ZqUdpSender::SendToAllTargets(const std::string& message) {
  std::lock_guard<std::mutex> lock(mImpl->targetsMutex);
  for (const auto& [endpoint, compress] : mImpl->targets) {
    mImpl->queue.Push([self = shared_from_this(), endpoint = endpoint, compress = compress, message]() mutable {
      self->mImpl->RunOperation(self, endpoint, compress, std::move(message), nullptr);
    });
  }
}

void ZqUdpSender::SendToAllTargets(std::shared_ptr<const ZqDataBlock> block) {
  // Refused here because RunOperation would take a null block for a text message and send an empty
  // payload.
  if (!block) throw std::invalid_argument("ZqUdpSender::SendToAllTargets: no block");
  std::lock_guard<std::mutex> lock(mImpl->targetsMutex);
  for (const auto& [endpoint, compress] : mImpl->targets) {
    mImpl->queue.Push([self = shared_from_this(), endpoint = endpoint, compress = compress, block]() mutable {
      self->mImpl->RunOperation(self, endpoint, compress, {}, std::move(block));
    });
  }
}

void ZqUdpSender::SendToTarget(const std::string& address, unsigned short port, const std::string& message,
                               bool compress) {
  // Parsed before queuing, so that a bad address throws to the caller. The endpoint need not be
  // among the targets.
  const udp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  mImpl->queue.Push([self = shared_from_this(), endpoint, compress, message]() mutable {
    self->mImpl->RunOperation(self, endpoint, compress, std::move(message), nullptr);
  });
}

void ZqUdpSender::SendToTarget(const std::string& address, unsigned short port,
                               std::shared_ptr<const ZqDataBlock> block, bool compress) {
  if (!block) throw std::invalid_argument("ZqUdpSender::SendToTarget: no block");
  const udp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  mImpl->queue.Push([self = shared_from_this(), endpoint, compress, block = std::move(block)]() mutable {
    self->mImpl->RunOperation(self, endpoint, compress, {}, std::move(block));
  });
}

// The bytes are copied or compressed before the return, so the caller may free its buffer at once;
// the group held by the handlers keeps the copy until the last completion. Since nothing was
// pushed, the group must not pop the queue, which would remove another operation's entry. The
// datagram may overtake queued ones.
void ZqUdpSender::Send(const std::string& address, unsigned short port, const char* data, size_t length,
                       bool compress) {
  const udp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  auto group = std::make_shared<SendGroup>();
  group->sender = shared_from_this();
  group->advancesQueue = false;
  group->bytes = std::make_shared<std::vector<char>>();
  if (compress) {
    Compress(data, length, *group->bytes);
  } else {
    group->bytes->assign(data, data + length);
  }
  mImpl->SendInternal(endpoint, group->bytes->data(), group->bytes->size(), group);
  mImpl->Release(group, false);
}

void ZqUdpSender::Compress(const char* data, size_t length, std::vector<char>& out) {
  out.clear();
  z_stream stream{};
  // Window bits of 15 plus 16 ask zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("ZqUdpSender::Compress: deflateInit2 failed");
  }
  // zlib keeps a pointer to this header and writes it out during deflate, so it has to live until
  // then.
  gz_header header{};
  header.os = 0xFF;
  deflateSetHeader(&stream, &header);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  char chunk[4096];
  int result = Z_OK;
  // The whole input is present, so each call asks to finish and the loop drains the output. For
  // 10000 bytes of output the passes add 4096, 4096 and 1808, the last leaving avail_out at 2288.
  // Empty input still yields a gzip header and trailer.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_ERROR) {
      deflateEnd(&stream);
      throw std::runtime_error("ZqUdpSender::Compress: deflate failed");
    }
    out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
  } while (result != Z_STREAM_END);
  deflateEnd(&stream);
}

void ZqUdpSender::SetupNetworkSockets() { mImpl->SetupNetworkSockets(); }

// Does not wait for handlers: cancelled sends complete later and still release their groups, and
// operations run after this log that the sender is stopped and move on. A second call finds
// nothing left to close. The destructor's call cannot meet an outstanding send, as its group would
// still own the sender.
void ZqUdpSender::Stop() {
  std::lock_guard<std::mutex> lock(mImpl->socketsMutex);
  mImpl->defaultSocket.reset();
  mImpl->interfaceSockets.clear();
  mImpl->stopped = true;
}
