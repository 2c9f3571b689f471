#pragma once

#include <core/recording/format/ZqSourceFile.h>
#include <core/source/query/SourceQueryResult.h>

#include <zqf/time/ZqTimeRange.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BeamformingConfigurationCache;
class CompoundStreamGroupSource;
class ZqLocalSourceArchive;

// The recordings that a local archive holds for a time range, one CompoundStreamGroupSource per
// unique identifier of the files, kept in step with the archive. Only array, audio-only array,
// omni audio and camera recordings take part; within a source a file is known by its path.
//
// A result for a closed range follows deletions and truncations of its files only; an
// open-ended one (end at ZqTimestamp::DistantFuture()) also follows every archive update. A
// source whose files have all been deleted leaves the list.
//
// Threads: any thread may read. The archive calls the handlers on its own threads; each holds
// the result's mutex while it changes the list and the sources (mutex before a compound source's
// own locks, never after), and fires the list-updated signal after letting it go. Handlers track
// the result weakly: none runs once it is gone.
class StoredSourceQueryResult : public SourceQueryResult {
 public:
  // Identifier -> files, in the archive's order.
  using SourceFileMap = std::map<std::string, std::vector<ZqSourceFile>>;

  // Lists the range, builds the sources and connects to the archive. Failures of the archive
  // and of the compound sources pass through. Given a configuration cache, each new source
  // has it store the beamforming configurations of its array group as it is built.
  static std::shared_ptr<StoredSourceQueryResult> Create(
      ZqTimeRange range, std::shared_ptr<ZqLocalSourceArchive> archive,
      std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);

  ~StoredSourceQueryResult() override;

  // Brings the sources into step with the archive's listing: sources whose identifier left it
  // go, new identifiers get a new source appended (in identifier order), kept sources lose,
  // gain and update files by path. The caller holds the mutex (nobody else sees the result
  // during Create). After a failure the sources and the listing they last matched agree for
  // every identifier handled before it.
  void UpdateSources();
  // The archive's listing of the range, of the types that take part, by unique identifier.
  SourceFileMap GetSourceFiles() const;
  // Without the lock; throws std::runtime_error (the operation's signature, " no source with
  // id ", the identifier) when no source has it.
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithIdInternal(const StreamGroupSourceIdentifier& id) const;

  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override;
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override;
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override;
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override;
  ZqTimeRange GetTimeRange() const override;

 private:
  struct Signals;

  StoredSourceQueryResult(ZqTimeRange range, std::shared_ptr<ZqLocalSourceArchive> archive,
                          std::shared_ptr<BeamformingConfigurationCache> configurationCache);

  void OnArchiveUpdated();
  void OnSourceFileWillBeDeleted(const ZqSourceFile& file);
  void OnSourceFileWillBeTruncated(const ZqSourceFile& file);
  // The source with the file's identifier, or empty; the mutex is held.
  std::shared_ptr<CompoundStreamGroupSource> FindSource(const std::string& uniqueIdentifier) const;

  const ZqTimeRange mTimeRange;
  const std::shared_ptr<ZqLocalSourceArchive> mSourceArchive;
  const std::shared_ptr<BeamformingConfigurationCache> mConfigurationCache;  // may be empty
  mutable std::mutex mMutex;                                                 // guards the next two
  std::vector<std::shared_ptr<StreamGroupSource>> mStreamGroupSources;
  SourceFileMap mSourceFiles;         // the listing the sources match, one entry per source
  std::unique_ptr<Signals> mSignals;  // last, so it goes first
};
