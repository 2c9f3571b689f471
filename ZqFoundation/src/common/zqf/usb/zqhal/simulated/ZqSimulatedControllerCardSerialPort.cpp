#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardSerialPort.h>

#include <zqf/thread/ZqThread.h>

#include "ZqSimulatedCardWire.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

using Fault = ZqSimulatedControllerCard::Fault;
using Request = ZqSimulatedControllerCard::Request;

namespace {
constexpr size_t kFrameHeader = 8;
constexpr size_t kRequestHeader = 22;
constexpr size_t kPacketPayload = 1024;
constexpr size_t kMaxEncoded = 2048;  // the card reads past the host's limit, and drops such frames
}  // namespace

// The write request in progress: its data packets are still coming.
struct ZqSimulatedControllerCardSerialPort::Exchange {
  Request request;
  uint32_t remaining = 0;
  uint16_t nextSequence = 2;
};

ZqSimulatedControllerCardSerialPort::ZqSimulatedControllerCardSerialPort(ZqSimulatedControllerCard& card)
    : card_(card) {
  termios raw{};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  char name[128] = {};
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    throw std::runtime_error(std::string("No pseudo-terminal for the simulated card: ") + std::strerror(errno));
  }
  path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::make_unique<ZqThread>([this] { Serve(); }, "Simulated card serial", ZqThreadPoolType::Internal);
  thread_->Start();
}

ZqSimulatedControllerCardSerialPort::~ZqSimulatedControllerCardSerialPort() {
  quit_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof(one));
  thread_->Join();
  close(wake_);
  close(master_);
  close(slave_);
}

size_t ZqSimulatedControllerCardSerialPort::GetBytesSeen() const {
  int waiting = 0;
  if (ioctl(master_, FIONREAD, &waiting) != 0) waiting = 0;
  return received_.load() + static_cast<size_t>(std::max(waiting, 0));
}

void ZqSimulatedControllerCardSerialPort::Serve() {
  std::vector<uint8_t> encoded;
  uint8_t chunk[4096];
  while (!quit_) {
    pollfd waits[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const ssize_t count = read(master_, chunk, sizeof(chunk));
    if (count <= 0) continue;
    received_ += static_cast<size_t>(count);
    for (ssize_t i = 0; i < count; ++i) {
      if (chunk[i] != 0) {
        if (encoded.size() < kMaxEncoded) encoded.push_back(chunk[i]);
        continue;
      }
      const std::vector<uint8_t> frame = zqcard::CobsDecode(encoded);
      const bool fits = encoded.size() < kMaxEncoded;
      Record({true, frame.size() >= kFrameHeader ? zqcard::Get16(frame.data() + 4) : uint16_t{0},
              frame.size() >= kFrameHeader ? zqcard::Get16(frame.data() + 6) : uint16_t{0}, encoded.size() + 1});
      encoded.clear();
      if (fits) HandleFrame(frame);
    }
  }
}

void ZqSimulatedControllerCardSerialPort::HandleFrame(const std::vector<uint8_t>& frame) {
  if (frame.size() < kFrameHeader) return;
  std::vector<uint8_t> checked = frame;
  zqcard::Put32(checked, 0, 0);
  const uint16_t sequence = zqcard::Get16(frame.data() + 4);
  const uint16_t packetSize = zqcard::Get16(frame.data() + 6);
  if (zqcard::Get32(frame.data()) != zqcard::Crc32(checked) || packetSize != frame.size() - kFrameHeader) return;

  if (exchange_ && sequence == exchange_->nextSequence) {
    const size_t data = frame.size() - kFrameHeader;
    if (data > exchange_->remaining || data > kPacketPayload) {
      exchange_.reset();
      return;
    }
    exchange_->request.payload.insert(exchange_->request.payload.end(), frame.begin() + kFrameHeader, frame.end());
    exchange_->remaining -= static_cast<uint32_t>(data);
    exchange_->nextSequence = static_cast<uint16_t>(sequence + 2);
    if (exchange_->remaining > 0) {
      Send({}, static_cast<uint16_t>(sequence + 1));
      return;
    }
    const Request request = exchange_->request;
    exchange_.reset();
    if (card_.Execute(request)) Send({}, static_cast<uint16_t>(sequence + 1));
    return;
  }

  // Anything else must begin a new exchange.
  exchange_.reset();
  if (sequence != 0 || frame.size() < kRequestHeader || std::memcmp(frame.data() + 8, "Uart", 4) != 0) return;
  Request request;
  request.face = ZqSimulatedControllerCard::Face::Serial;
  request.command = frame[12];
  const uint8_t flags = frame[13];
  request.read = (flags & 1) != 0;
  request.index = zqcard::Get16(frame.data() + 14);
  request.value = zqcard::Get16(frame.data() + 16);
  const uint32_t length = zqcard::Get32(frame.data() + 18);
  if ((flags & 2) != 0) request.payload.assign(frame.begin() + kRequestHeader, frame.end());
  if (request.command != 129 && !card_.IsAuthenticated()) return;
  if (card_.TakeFault({Fault::Silence})) return;

  if (request.read) {
    request.length = length;
    auto reply = card_.Execute(request);
    if (!reply || length == 0) return;
    if (reply->size() > length) reply->resize(length);
    Answer(std::move(*reply));
    return;
  }
  if (length > 0) {
    exchange_ = std::make_unique<Exchange>();
    exchange_->request = request;
    exchange_->remaining = length;
    Send({}, 1);
    return;
  }
  if (card_.Execute(request)) Send({}, 1);
}

void ZqSimulatedControllerCardSerialPort::Answer(std::vector<uint8_t> reply) {
  uint16_t sequence = 1;
  for (size_t offset = 0; offset < reply.size(); ++sequence) {
    const size_t count = std::min(kPacketPayload, reply.size() - offset);
    Send(std::vector<uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(offset),
                              reply.begin() + static_cast<std::ptrdiff_t>(offset + count)),
         sequence);
    offset += count;
  }
}

void ZqSimulatedControllerCardSerialPort::Send(std::vector<uint8_t> payload, uint16_t sequence) {
  std::vector<uint8_t> frame(kFrameHeader, 0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  uint16_t packetSize = static_cast<uint16_t>(payload.size());
  const std::optional<Fault> fault = card_.TakeFault(
      {Fault::BadChecksum, Fault::WrongSequence, Fault::WrongSize, Fault::OversizePacket, Fault::ShortFrame});
  if (fault == Fault::OversizePacket) {
    frame.push_back(0xEE);
    ++packetSize;
  }
  if (fault == Fault::WrongSequence) ++sequence;
  zqcard::Put16(frame, 4, sequence);
  zqcard::Put16(frame, 6, fault == Fault::WrongSize ? static_cast<uint16_t>(packetSize + 1) : packetSize);
  zqcard::Put32(frame, 0, zqcard::Crc32(frame));
  if (fault == Fault::BadChecksum) frame[0] ^= 0x01;
  const Frame header{false, sequence, zqcard::Get16(frame.data() + 6), 0};
  if (fault == Fault::ShortFrame) frame.resize(7);
  std::vector<uint8_t> encoded = zqcard::CobsEncode(frame);
  encoded.push_back(0);
  // Logged before it goes: a host that has read the frame finds it in the log.
  sent_ += encoded.size();
  Record({header.fromHost, header.sequence, header.packetSize, encoded.size()});
  size_t written = 0;
  while (written < encoded.size()) {
    const ssize_t count = write(master_, encoded.data() + written, encoded.size() - written);
    if (count > 0) {
      written += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) return;
    pollfd wait{master_, POLLOUT, 0};
    poll(&wait, 1, 100);
    if (quit_) return;
  }
}

void ZqSimulatedControllerCardSerialPort::Record(Frame frame) {
  {
    std::lock_guard<std::mutex> lock(framesMutex_);
    frames_.push_back(frame);
  }
  framesChanged_.notify_all();
}

bool ZqSimulatedControllerCardSerialPort::WaitForFrames(size_t count, std::chrono::milliseconds guard) const {
  std::unique_lock<std::mutex> lock(framesMutex_);
  return framesChanged_.wait_for(lock, guard, [&] { return frames_.size() >= count; });
}

std::vector<ZqSimulatedControllerCardSerialPort::Frame> ZqSimulatedControllerCardSerialPort::Frames() const {
  std::lock_guard<std::mutex> lock(framesMutex_);
  return frames_;
}

void ZqSimulatedControllerCardSerialPort::ClearFrames() {
  std::lock_guard<std::mutex> lock(framesMutex_);
  frames_.clear();
}
