#include <core/graph/node/ZqProcessingSink.h>

#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqForkJoinWorkers.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* kPullWorkName = "BF PullSources";

// The workers of parallel pulls, started on the first one and kept to the end of the process
// (pulls may come from threads that outlive any static object).
ZqForkJoinWorkers& PullWorkers() {
  static ZqForkJoinWorkers& workers =
      *new ZqForkJoinWorkers(kPullWorkName, std::clamp(ZqThisThread::UsableProcessorCount(), 2, 8) - 1, true);
  return workers;
}

// The number of ScopedInlinePulls alive on this thread.
thread_local int inlinePulls = 0;

// Orders pulled pairs by their sources' identifiers; pairs whose source is gone compare equal
// to everything.
bool sortFunction(const ZqProcessingSink::PulledVector::value_type& a,
                  const ZqProcessingSink::PulledVector::value_type& b) {
  auto sourceA = a.first.lock();
  auto sourceB = b.first.lock();
  if (sourceA && sourceB) {
    return sourceA->GetSourceIdentifier() < sourceB->GetSourceIdentifier();
  }
  return false;
}

[[noreturn]] void ThrowSourceIsZeroed() {
  throw std::runtime_error(std::string(ZqProcessingSink::kPullSourcesSignature) +
                           " source is zeroed, lifetime management is wrong");
}

}  // namespace

ZqProcessingSink::ZqProcessingSink(std::string identifier, bool supportsMultipleSources, SourcesUpdated sourcesUpdated)
    : mIdentifier(std::move(identifier)),
      mSupportsMultipleSources(supportsMultipleSources),
      mSourcesUpdated(std::move(sourcesUpdated)) {}

ZqProcessingSink::~ZqProcessingSink() = default;

ZqProcessingSink::ScopedInlinePulls::ScopedInlinePulls() { ++inlinePulls; }

ZqProcessingSink::ScopedInlinePulls::~ScopedInlinePulls() { --inlinePulls; }

void ZqProcessingSink::ConnectToSource(std::shared_ptr<ZqProcessingSource> source) {
  if (!source) {
    throw std::invalid_argument(std::string(kConnectSignature) + " source is empty");
  }
  std::lock_guard lock(mMutex);
  if (!mSupportsMultipleSources && !mConnectedSources.empty()) {
    throw std::runtime_error(std::string(kConnectSignature) +
                             "Trying to connect multiple sources to a sink that does not handle multisource input");
  }
  mConnectedSources.push_back(source);
  mSourcesUpdated(mIdentifier, source->GetSourceIdentifier(), static_cast<long long>(mConnectedSources.size()));
}

void ZqProcessingSink::DisconnectFromSource(std::shared_ptr<ZqProcessingSource> source) {
  std::lock_guard lock(mMutex);
  auto match = mConnectedSources.end();
  if (source) {
    match = std::find_if(mConnectedSources.begin(), mConnectedSources.end(),
                         [&](const std::weak_ptr<ZqProcessingSource>& entry) { return entry.lock() == source; });
  }
  if (match == mConnectedSources.end()) {
    throw std::runtime_error(std::string(kDisconnectSignature) + "Source not found in connection list");
  }
  mConnectedSources.erase(match);
  // Entries whose source is gone can never be named again; they go with any disconnect.
  std::erase_if(mConnectedSources, [](const std::weak_ptr<ZqProcessingSource>& entry) { return entry.expired(); });
  mSourcesUpdated(mIdentifier, source->GetSourceIdentifier(), static_cast<long long>(mConnectedSources.size()));
}

ZqProcessingSink::PulledVector ZqProcessingSink::PullSources(unsigned long long frame, bool parallel) {
  std::lock_guard lock(mMutex);
  PulledVector result;
  if (!parallel || mConnectedSources.size() < 2) {
    for (const auto& entry : mConnectedSources) {
      auto source = entry.lock();
      if (!source) {
        ThrowSourceIsZeroed();
      }
      auto block = source->PullData(frame);
      if (block) {
        result.emplace_back(entry, std::move(block));
      }
    }
    return result;
  }

  // The sink's buffers keep their capacity from pull to pull; the sources, blocks and failures
  // are let go however the pull returns.
  struct Release {
    ZqProcessingSink& sink;
    ~Release() {
      sink.mPullSources.clear();
      sink.mPulledBlocks.clear();
      sink.mPullErrors.clear();
    }
  } release{*this};
  for (const auto& entry : mConnectedSources) {
    auto source = entry.lock();
    if (!source) {
      ThrowSourceIsZeroed();
    }
    mPullSources.push_back(std::move(source));
  }
  const size_t count = mPullSources.size();
  mPulledBlocks.assign(count, nullptr);
  mPullErrors.assign(count, nullptr);
  auto pull = [this, frame](size_t index) {
    // A failure stays with the pull: the thread that runs it must not end with it.
    try {
      mPulledBlocks[index] = mPullSources[index]->PullData(frame);
    } catch (...) {
      mPullErrors[index] = std::current_exception();
    }
  };
  if (inlinePulls > 0) {
    for (size_t index = 0; index < count; ++index) pull(index);
  } else if (!PullWorkers().TryRun(count, pull)) {
    // Another pull holds the workers, or this one runs inside one of their pieces.
    auto group = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing).CreateGroup();
    for (size_t index = 0; index < count; ++index) {
      group->QueueFunction([&pull, index] { pull(index); });
    }
    group->CommitAndWait({}, kPullWorkName);
  }
  std::exception_ptr firstError;
  result.reserve(count);
  for (size_t index = 0; index < count; ++index) {
    if (mPullErrors[index]) {
      if (!firstError) {
        firstError = mPullErrors[index];
      }
    } else if (mPulledBlocks[index]) {
      result.emplace_back(mPullSources[index], std::move(mPulledBlocks[index]));
    }
  }
  if (firstError) {
    std::rethrow_exception(firstError);
  }
  std::sort(result.begin(), result.end(), sortFunction);
  return result;
}
