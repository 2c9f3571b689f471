#include <core/graph/node/ZqProcessingSink.h>

#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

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

  std::vector<std::shared_ptr<ZqProcessingSource>> sources;
  sources.reserve(mConnectedSources.size());
  for (const auto& entry : mConnectedSources) {
    auto source = entry.lock();
    if (!source) {
      ThrowSourceIsZeroed();
    }
    sources.push_back(std::move(source));
  }

  std::mutex resultMutex;
  std::exception_ptr firstError;
  auto group = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing).CreateGroup();
  for (auto& source : sources) {
    group->QueueFunction([&, source] {
      // A failure stays with the pull: the pool thread must not end with it.
      try {
        auto block = source->PullData(frame);
        if (block) {
          std::lock_guard resultLock(resultMutex);
          result.emplace_back(source, std::move(block));
        }
      } catch (...) {
        std::lock_guard resultLock(resultMutex);
        if (!firstError) {
          firstError = std::current_exception();
        }
      }
    });
  }
  group->CommitAndWait({}, "BF PullSources");
  if (firstError) {
    std::rethrow_exception(firstError);
  }
  std::sort(result.begin(), result.end(), sortFunction);
  return result;
}
