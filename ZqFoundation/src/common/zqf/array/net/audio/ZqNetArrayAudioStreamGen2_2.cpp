#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_2.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>

#include "ZqNetArrayAudioStreamSetup.h"

#include <atomic>
#include <deque>
#include <stdexcept>

namespace {

constexpr size_t kMaxFinishedBlocks = 100;
constexpr size_t kTrimmedBlocks = 10;
constexpr long long kReadWaitMicroseconds = 10000;

}  // namespace

struct ZqNetArrayAudioStreamGen2_2_Impl : ZqNetArrayAudioStreamState {
  ZqNetArrayAudioStreamGen2_2_Impl(std::string address, std::string sourceAddress,
                                   const ArrayDescription::AudioNetworkProtocol& protocol, double sampleRate,
                                   ZqNetArrayAudioStreamGen2_2::TimeCallback callback,
                                   ZqNetArrayAudioSocketFactory factory)
      : ZqNetArrayAudioStreamState(std::move(address), std::move(sourceAddress), protocol, sampleRate,
                                   std::move(factory)),
        timeCallback(std::move(callback)) {}

  const ZqNetArrayAudioStreamGen2_2::TimeCallback timeCallback;
  std::atomic<bool> running{false};
  std::unique_ptr<ZqThread> thread;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> finishedBlocks;
  ZqWaitCondition finished;  // its mutex guards finishedBlocks
};

ZqNetArrayAudioStreamGen2_2::ZqNetArrayAudioStreamGen2_2(std::string address, std::string sourceAddress,
                                                         const ArrayDescription::AudioNetworkProtocol& protocol,
                                                         double sampleRate, TimeCallback timeCallback)
    : ZqNetArrayAudioStreamGen2_2(std::move(address), std::move(sourceAddress), protocol, sampleRate,
                                  std::move(timeCallback), {}) {}

ZqNetArrayAudioStreamGen2_2::ZqNetArrayAudioStreamGen2_2(std::string address, std::string sourceAddress,
                                                         const ArrayDescription::AudioNetworkProtocol& protocol,
                                                         double sampleRate, TimeCallback timeCallback,
                                                         ZqNetArrayAudioSocketFactory factory)
    : mImpl(std::make_shared<ZqNetArrayAudioStreamGen2_2_Impl>(std::move(address), std::move(sourceAddress), protocol,
                                                               sampleRate, std::move(timeCallback),
                                                               std::move(factory))) {}

ZqNetArrayAudioStreamGen2_2::~ZqNetArrayAudioStreamGen2_2() {
  if (mImpl->thread) TeardownStream();
}

BlockSourceFormat::FormatType ZqNetArrayAudioStreamGen2_2::GetAudioFormat() const {
  return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
}

double ZqNetArrayAudioStreamGen2_2::GetSampleRate() const { return mImpl->sampleRateHz; }

void ZqNetArrayAudioStreamGen2_2::SetupStream(AudioBlockParameters parameters) {
  if (mImpl->thread) TeardownStream();
  mImpl->Setup(parameters, "255.255.0.0");
  mImpl->thread =
      std::make_unique<ZqThread>([this] { RunThread(); }, "NRThrd-" + mImpl->address, ZqThreadPoolType::Internal);
  mImpl->running = true;
  mImpl->thread->Start();
}

void ZqNetArrayAudioStreamGen2_2::TeardownStream() {
  mImpl->CancelSocket();
  mImpl->running = false;
  if (mImpl->thread) {
    mImpl->thread->Join();
    mImpl->thread.reset();
  }
}

void ZqNetArrayAudioStreamGen2_2::RunThread() {
  ZqThisThread::SetHighPriority();
  while (mImpl->running.load()) PullNextDataSet();
  ZqThisThread::SetNormalPriority();
}

void ZqNetArrayAudioStreamGen2_2::PullNextDataSet() {
  auto block = mImpl->AssembleLogged();
  if (!block) return;
  if (mImpl->timeCallback && block->receiveTime) mImpl->timeCallback(*block->receiveTime, block->arrayTime);
  std::unique_lock<std::mutex> lock(mImpl->finished.GetMutex());
  mImpl->finishedBlocks.emplace_back(block->time, std::move(block->data));
  if (mImpl->finishedBlocks.size() > kMaxFinishedBlocks) {
    mImpl->finishedBlocks.erase(mImpl->finishedBlocks.begin(), mImpl->finishedBlocks.begin() + kTrimmedBlocks);
    ZqPrintError("Trimming finished blocks, overflow");
  }
  mImpl->finished.Signal(lock);
}

bool ZqNetArrayAudioStreamGen2_2::ReadNextAudioBlock() {
  if (!mImpl->running.load()) throw std::runtime_error("Streams are not configured, aborting");
  std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>> entry;
  {
    std::unique_lock<std::mutex> lock(mImpl->finished.GetMutex());
    if (mImpl->finishedBlocks.empty()) {
      const bool timedOut = mImpl->finished.Wait(kReadWaitMicroseconds, lock);
      if (timedOut || mImpl->finishedBlocks.empty()) return false;
    }
    entry = std::move(mImpl->finishedBlocks.front());
    mImpl->finishedBlocks.pop_front();
  }
  PublishAudioBlock(entry.first, entry.second);
  return true;
}
