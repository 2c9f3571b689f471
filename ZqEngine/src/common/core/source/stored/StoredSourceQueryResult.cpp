#include <core/source/stored/StoredSourceQueryResult.h>

#include <core/recording/archive/ZqLocalSourceArchive.h>
#include <core/source/compound/CompoundStreamGroupSource.h>

#include <zqf/signal/ZqSignal.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

bool TakesPart(ZqSourceType type) {
  switch (type) {
    case ZqSourceType::ZqlArrayRecording:
    case ZqSourceType::ZqlArrayRecordingAudioOnly:
    case ZqSourceType::ZqlOmniAudioRecording:
    case ZqSourceType::ZqlCameraRecording:
      return true;
    default:
      return false;
  }
}

bool HasPath(const std::vector<ZqSourceFile>& files, const std::string& filePath) {
  return std::any_of(files.begin(), files.end(), [&](const ZqSourceFile& file) { return file.filePath == filePath; });
}

}  // namespace

struct StoredSourceQueryResult::Signals {
  ZqSignal<void()> listUpdated;
};

std::shared_ptr<StoredSourceQueryResult> StoredSourceQueryResult::Create(
    ZqTimeRange range, std::shared_ptr<ZqLocalSourceArchive> archive,
    std::shared_ptr<BeamformingConfigurationCache> configurationCache) {
  std::shared_ptr<StoredSourceQueryResult> result(
      new StoredSourceQueryResult(range, std::move(archive), std::move(configurationCache)));
  {
    std::lock_guard<std::mutex> lock(result->mMutex);
    result->UpdateSources();
  }
  // The handlers hold the result only while they run: the archive's slots expire with it.
  const std::weak_ptr<StoredSourceQueryResult> weak = result;
  StoredSourceQueryResult* self = result.get();
  ZqLocalSourceArchive& sourceArchive = *result->mSourceArchive;
  if (range.GetEnd() == ZqTimestamp::DistantFuture()) {
    sourceArchive.ConnectToUpdateSignal(ZqSlot<void()>([self] { self->OnArchiveUpdated(); }).track_foreign(weak));
  }
  sourceArchive.ConnectToSourceFileWillBeDeletedSignal(
      ZqSlot<void(const ZqSourceFile&)>([self](const ZqSourceFile& file) {
        self->OnSourceFileWillBeDeleted(file);
      }).track_foreign(weak));
  sourceArchive.ConnectToSourceFileWillBeTruncatedSignal(
      ZqSlot<void(const ZqSourceFile&)>([self](const ZqSourceFile& file) {
        self->OnSourceFileWillBeTruncated(file);
      }).track_foreign(weak));
  return result;
}

StoredSourceQueryResult::StoredSourceQueryResult(ZqTimeRange range, std::shared_ptr<ZqLocalSourceArchive> archive,
                                                 std::shared_ptr<BeamformingConfigurationCache> configurationCache)
    : mTimeRange(range),
      mSourceArchive(std::move(archive)),
      mConfigurationCache(std::move(configurationCache)),
      mSignals(std::make_unique<Signals>()) {}

StoredSourceQueryResult::~StoredSourceQueryResult() = default;

StoredSourceQueryResult::SourceFileMap StoredSourceQueryResult::GetSourceFiles() const {
  SourceFileMap files;
  for (auto& file : mSourceArchive->ListSourceFiles(mTimeRange.GetStart(), mTimeRange.GetEnd())) {
    if (TakesPart(file.type)) {
      files[file.uniqueIdentifier].push_back(std::move(file));
    }
  }
  return files;
}

void StoredSourceQueryResult::UpdateSources() {
  const SourceFileMap newFiles = GetSourceFiles();
  std::erase_if(mStreamGroupSources, [&](const std::shared_ptr<StreamGroupSource>& source) {
    return newFiles.count(source->GetUniqueIdentifier()) == 0;
  });
  std::erase_if(mSourceFiles, [&](const auto& entry) { return newFiles.count(entry.first) == 0; });

  for (const auto& [identifier, files] : newFiles) {
    auto known = mSourceFiles.find(identifier);
    if (known == mSourceFiles.end()) {
      mStreamGroupSources.push_back(CompoundStreamGroupSource::CreateCompoundStreamGroupSource(
          files, mSourceArchive, mTimeRange.GetStart(), mTimeRange.GetEnd(), mConfigurationCache));
    } else {
      auto source = std::static_pointer_cast<CompoundStreamGroupSource>(GetStreamGroupSourceWithIdInternal(identifier));
      for (const auto& file : known->second) {
        if (!HasPath(files, file.filePath)) {
          source->RemoveSourceFile(file);
        }
      }
      for (const auto& file : files) {
        if (HasPath(known->second, file.filePath)) {
          source->UpdateSourceFile(file);
        } else {
          source->AddSourceFile(file);
        }
      }
    }
    // Recorded per identifier, so that a failure further on leaves no source that the listing
    // does not know (the next update would make it twice).
    mSourceFiles[identifier] = files;
  }
}

std::shared_ptr<StreamGroupSource> StoredSourceQueryResult::GetStreamGroupSourceWithIdInternal(
    const StreamGroupSourceIdentifier& id) const {
  if (auto source = FindSourceWithId(mStreamGroupSources, id)) {
    return source;
  }
  throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + " no source with id " + id);
}

std::shared_ptr<CompoundStreamGroupSource> StoredSourceQueryResult::FindSource(
    const std::string& uniqueIdentifier) const {
  return std::static_pointer_cast<CompoundStreamGroupSource>(FindSourceWithId(mStreamGroupSources, uniqueIdentifier));
}

std::vector<std::shared_ptr<StreamGroupSource>> StoredSourceQueryResult::GetStreamGroupSources() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStreamGroupSources;
}

std::shared_ptr<StreamGroupSource> StoredSourceQueryResult::GetStreamGroupSourceWithId(
    const StreamGroupSourceIdentifier& id) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return GetStreamGroupSourceWithIdInternal(id);
}

std::set<StreamGroupSourceIdentifier> StoredSourceQueryResult::GetSourceKeys() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return SourceKeysOf(mStreamGroupSources);
}

ZqConnection StoredSourceQueryResult::ConnectToListUpdated(const ZqSlot<void()>& slot) {
  return mSignals->listUpdated.connect(slot);
}

ZqTimeRange StoredSourceQueryResult::GetTimeRange() const { return mTimeRange; }

void StoredSourceQueryResult::OnArchiveUpdated() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    UpdateSources();
  }
  mSignals->listUpdated();
}

// The change to the source is made under the mutex too, so that an update running on another
// archive thread never works from a listing that this change has already overtaken.
void StoredSourceQueryResult::OnSourceFileWillBeDeleted(const ZqSourceFile& file) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto source = FindSource(file.uniqueIdentifier);
    if (!source) {
      return;
    }
    source->RemoveSourceFile(file);
    auto known = mSourceFiles.find(file.uniqueIdentifier);
    if (known != mSourceFiles.end()) {
      std::erase_if(known->second, [&](const ZqSourceFile& listed) { return listed.filePath == file.filePath; });
    }
    // A source without recordings plays nothing: it leaves the list with its listing entry.
    if (!source->HasSourceFiles()) {
      std::erase(mStreamGroupSources, std::static_pointer_cast<StreamGroupSource>(source));
      mSourceFiles.erase(file.uniqueIdentifier);
    }
  }
  mSignals->listUpdated();
}

void StoredSourceQueryResult::OnSourceFileWillBeTruncated(const ZqSourceFile& file) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto source = FindSource(file.uniqueIdentifier);
    if (!source) {
      return;
    }
    source->UpdateSourceFile(file);
    auto known = mSourceFiles.find(file.uniqueIdentifier);
    if (known != mSourceFiles.end()) {
      for (auto& listed : known->second) {
        if (listed.filePath == file.filePath) {
          listed = file;
        }
      }
    }
  }
  mSignals->listUpdated();
}
