#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/ZqUdpSocket.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

constexpr char kRequestText[] = "sync server request";    // 19 characters
constexpr char kResponseText[] = "sync server response";  // 20 characters
constexpr size_t kRequestTextLength = sizeof(kRequestText) - 1;
constexpr size_t kResponseTextLength = sizeof(kResponseText) - 1;

std::shared_ptr<ZqUdpSocket> MakeSocket(int receiveTimeoutMilliseconds, int sendTimeoutMilliseconds) {
  auto socket = std::make_shared<ZqUdpSocket>(false);
  socket->SetBroadcast(true);
  socket->SetReuseAddress(true);
  socket->SetTimeoutRecieve(receiveTimeoutMilliseconds);
  socket->SetTimeoutSend(sendTimeoutMilliseconds);
  socket->SetTimeStamping(true);
  socket->Bind(ArrayTimeSynchronizer::kPort);
  return socket;
}

void EnableRegulation(const std::vector<std::shared_ptr<ZqMicrophoneArray>>& arrays, bool sharedOnly) {
  for (const auto& array : arrays) {
    if (!array || !array->TimingSupported()) continue;
    if (sharedOnly && array->IsSingleConsumerArray()) continue;
    array->SetRegulationEnabled(true);
  }
}

}  // namespace

ArrayTimeSynchronizer::ArrayTimeSynchronizer(bool serverAutoSelect, uint8_t hostOctet, Hooks hooks)
    : ArrayTimeSynchronizer(serverAutoSelect, hostOctet, std::move(hooks), Timing{}) {}

ArrayTimeSynchronizer::ArrayTimeSynchronizer(bool serverAutoSelect, uint8_t hostOctet, Hooks hooks, Timing timing)
    : mServerAutoSelect(serverAutoSelect),
      mHostOctet(hostOctet),
      mHooks(std::move(hooks)),
      mTiming(timing),
      mPause(std::make_unique<ZqWaitCondition>()) {
  auto& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
  mSyncQueue = pool.CreateQueue("TS Sync Q", 1);
  mRespondQueue = pool.CreateQueue("TS Resp Q", 1);
}

ArrayTimeSynchronizer::~ArrayTimeSynchronizer() {
  TransitionToState(State::Idle);
  mSyncQueue.reset();
  mRespondQueue.reset();
}

std::array<uint8_t, ArrayTimeSynchronizer::kRequestSize> ArrayTimeSynchronizer::BuildRequest(uint8_t hostOctet,
                                                                                             uint8_t counter) {
  std::array<uint8_t, kRequestSize> request{};
  std::memcpy(request.data(), kRequestText, kRequestTextLength);
  request[19] = 1;
  request[20] = 0;
  request[21] = hostOctet;
  request[22] = counter;
  return request;
}

std::array<uint8_t, ArrayTimeSynchronizer::kResponseSize> ArrayTimeSynchronizer::BuildResponse(const uint8_t* request) {
  std::array<uint8_t, kResponseSize> response{};
  std::memcpy(response.data(), kResponseText, kResponseTextLength);
  response[20] = 1;
  response[21] = 0;
  response[22] = request[21];
  response[23] = request[22];
  return response;
}

bool ArrayTimeSynchronizer::IsRequest(const uint8_t* bytes, size_t length) {
  return length >= kRequestTextLength && std::memcmp(bytes, kRequestText, kRequestTextLength) == 0;
}

bool ArrayTimeSynchronizer::IsResponse(const uint8_t* bytes, size_t length) {
  return length >= kResponseTextLength && std::memcmp(bytes, kResponseText, kResponseTextLength) == 0;
}

ArrayTimeSynchronizer::ResponseVerdict ArrayTimeSynchronizer::ReadResponse(const uint8_t* bytes, size_t length) {
  if (!IsResponse(bytes, length)) return ResponseVerdict::Skip;
  if (length != kResponseSize) return ResponseVerdict::WrongLength;
  // Any answer says that a master is there, also one to another computer's request: a slave
  // that missed the answer to its own must not become a second master.
  return ResponseVerdict::Accept;
}

const char* ArrayTimeSynchronizer::StateName(State state) {
  switch (state) {
    case State::CheckForSyncServer:
      return "CheckForSyncServer";
    case State::SyncingAndResponding:
      return "SyncingAndResponding";
    case State::Idle:
      break;
  }
  return "Idle";
}

ArrayTimeSynchronizer::State ArrayTimeSynchronizer::GetState() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mState;
}

std::shared_ptr<ZqUdpSocket> ArrayTimeSynchronizer::GetServerRequestSocket() const {
  std::lock_guard<std::mutex> lock(mRequestSocketMutex);
  return mRequestSocket;
}

std::shared_ptr<ZqUdpSocket> ArrayTimeSynchronizer::GetServerRespondSocket() const {
  std::lock_guard<std::mutex> lock(mRespondSocketMutex);
  return mRespondSocket;
}

void ArrayTimeSynchronizer::SetServerRequestSocket(const std::shared_ptr<ZqUdpSocket>& socket) {
  std::lock_guard<std::mutex> lock(mRequestSocketMutex);
  mRequestSocket = socket;
}

void ArrayTimeSynchronizer::SetServerRespondSocket(const std::shared_ptr<ZqUdpSocket>& socket) {
  std::lock_guard<std::mutex> lock(mRespondSocketMutex);
  mRespondSocket = socket;
}

void ArrayTimeSynchronizer::SetDetectedServer(std::string address) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mDetectedServer = address.empty() ? nullptr : std::make_shared<std::string>(std::move(address));
}

std::string ArrayTimeSynchronizer::Broadcast() const {
  return mHooks.broadcastAddress ? mHooks.broadcastAddress() : GetArrayNetworkBroadcastAddress();
}

void ArrayTimeSynchronizer::TransitionToState(State state) {
  State previous;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (mState == state) return;
    previous = mState;
    mState = state;
  }
  EnterState(previous, state);
}

void ArrayTimeSynchronizer::TakeMasterRole() {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (mState != State::CheckForSyncServer) return;
    mState = State::SyncingAndResponding;
  }
  EnterState(State::CheckForSyncServer, State::SyncingAndResponding);
}

void ArrayTimeSynchronizer::EnterState(State /*previous*/, State state) {
  if (state == State::SyncingAndResponding) {
    if (mHooks.activeArrays) EnableRegulation(mHooks.activeArrays(), true);
    mRespondQueue->EmplaceWork([this] { ServerSyncRunner(); });
  } else {
    for (auto socket = GetServerRespondSocket(); socket; socket = GetServerRespondSocket()) {
      socket->Cancel();
      std::this_thread::sleep_for(mTiming.stopPoll);
    }
  }
  if (state == State::CheckForSyncServer) {
    mSyncQueue->EmplaceWork([this] { ClientSyncRunner(); });
  } else {
    for (auto socket = GetServerRequestSocket(); socket; socket = GetServerRequestSocket()) {
      socket->Cancel();
      mPause->Broadcast();
      std::this_thread::sleep_for(mTiming.stopPoll);
    }
  }
}

void ArrayTimeSynchronizer::ClientSyncRunner() {
  std::mt19937 generator;  // the standard default seed 5489, the same for every runner
  std::uniform_int_distribution<int> draw(0, mTiming.pauseDraws);
  std::shared_ptr<ZqUdpSocket> socket;
  try {
    socket = MakeSocket(static_cast<int>(mTiming.receiveTimeout.count()), 1000);
  } catch (const std::exception& error) {
    ZqPrintError("ArrayTimeSynchronization failed to open the request socket: %s", error.what());
    return;
  }
  SetServerRequestSocket(socket);
  bool masterReported = false;
  while (GetState() == State::CheckForSyncServer) {
    try {
      const uint8_t counter = mRequestCounter++;
      const auto request = BuildRequest(mHostOctet, counter);
      const ZqTimestamp sent = ZqTimestamp::Now();
      const std::string broadcast = Broadcast();
      if (!broadcast.empty()) socket->SendTo(request.data(), request.size(), broadcast, kPort);
      std::array<uint8_t, kResponseSize> response{};
      size_t length = 0;
      const long long limit = std::chrono::duration_cast<std::chrono::nanoseconds>(mTiming.responseLimit).count();
      ResponseVerdict verdict = ResponseVerdict::Skip;
      while (verdict == ResponseVerdict::Skip) {
        if (ZqTimestamp::Now().GetNanoSeconds() - sent.GetNanoSeconds() > limit) throw ZqUdpSocketTimeoutException();
        length = socket->Receive(response.data(), response.size());
        verdict = ReadResponse(response.data(), length);
      }
      if (verdict == ResponseVerdict::WrongLength) {
        throw std::runtime_error("ArrayTimeSynchronization what package is this?");
      }
      const std::string master = socket->GetRemoteAddress();
      SetDetectedServer(master);
      if (!masterReported) ZqPrintWarning("ArrayDiscovery -> SLAVE array timesync role (Master: %s)", master.c_str());
      const long long pause =
          std::chrono::duration_cast<std::chrono::microseconds>(mTiming.pauseBase + draw(generator) * mTiming.pauseStep)
              .count();
      {
        std::unique_lock<std::mutex> lock(mPause->GetMutex());
        if (GetState() == State::CheckForSyncServer) mPause->Wait(pause, lock);
      }
      masterReported = true;
    } catch (const ZqUdpSocketCanceledException&) {
      break;
    } catch (const ZqUdpSocketTimeoutException&) {
      ZqPrintMessage("ArrayDiscovery -> Taking MASTER array timesync role");
      SetServerRequestSocket(nullptr);
      TakeMasterRole();
    } catch (const ZqUdpSocketNoHostException&) {
      ZqPrintMessage("ArrayDiscovery -> Taking MASTER array timesync role");
      SetServerRequestSocket(nullptr);
      TakeMasterRole();
    } catch (const std::exception& error) {
      ZqPrintMessage("%s exception caught when checking for timing server %s",
                     "auto ArrayDiscovery::TransitionToState(State)::(anonymous class)::operator()() const",
                     error.what());
      std::this_thread::sleep_for(mTiming.failurePause);
    }
  }
  SetDetectedServer("");
  SetServerRequestSocket(nullptr);
}

void ArrayTimeSynchronizer::ServerSyncRunner() {
  std::shared_ptr<ZqUdpSocket> socket;
  try {
    socket = MakeSocket(0, 500);
  } catch (const std::exception& error) {
    ZqPrintError("ArrayTimeSynchronization failed to open the respond socket: %s", error.what());
    return;
  }
  SetServerRespondSocket(socket);
  while (GetState() == State::SyncingAndResponding) {
    try {
      std::array<uint8_t, kRequestSize> request{};
      size_t length = 0;
      do {
        length = socket->Receive(request.data(), request.size());
      } while (!IsRequest(request.data(), length));
      if (length != kRequestSize) {
        ZqPrintError("ArrayTimeSynchronization::ServerSyncRunner got wrong message length");
        continue;
      }
      const auto response = BuildResponse(request.data());
      const std::string broadcast = Broadcast();
      if (!broadcast.empty()) socket->SendTo(response.data(), response.size(), broadcast, kPort);
    } catch (const ZqUdpSocketCanceledException&) {
      break;
    } catch (const std::exception& error) {
      ZqPrintWarning("ArrayTimeSynchronization exception caught in serve responder loop %s", error.what());
      std::this_thread::sleep_for(mTiming.failurePause);
    }
  }
  if (mHooks.activeArrays) EnableRegulation(mHooks.activeArrays(), false);
  SetServerRespondSocket(nullptr);
}

void ArrayTimeSynchronizer::ResetTimeSynchronization() {
  if (mHooks.queueRebootActiveArrays) mHooks.queueRebootActiveArrays();
}

ArrayTimeSynchronizationData ArrayTimeSynchronizer::GetArrayTimeSynchronizationData() const {
  ArrayTimeSynchronizationData data;
  if (mHooks.activeArrays) {
    for (const auto& array : mHooks.activeArrays()) {
      if (!array || !array->TimingSupported()) continue;
      const auto [diff, transit, adjustment] = array->GetRegulationParameters();
      data.arrays.push_back({array->GetArrayInformation().serialNumber, diff, transit, adjustment});
    }
  }
  std::sort(data.arrays.begin(), data.arrays.end(),
            [](const auto& a, const auto& b) { return a.arraySerialNumber < b.arraySerialNumber; });
  data.mode = mServerAutoSelect ? "ServerAutoSelect" : "Disabled";
  std::lock_guard<std::mutex> lock(mStateMutex);
  data.state = StateName(mState);
  if (mDetectedServer) data.detectedServer = *mDetectedServer;
  return data;
}
