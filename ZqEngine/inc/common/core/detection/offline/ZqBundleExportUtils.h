#pragma once

#include <core/detection/offline/ZqDetectionCalculator.h>
#include <core/recording/format/ZqRecordingDecryption.h>
#include <core/store/labels/ZqLabels.h>
#include <zqf/time/ZqTimeRange.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class PlaybackStreamGroup;

// Recording bundles: folders ending in ".zqbundle" that hold one recording of a time range of
// another (file version "4.0", under its standard file name) and, once labelled, "zqlabels.json".
// A bundle is built in a temporary folder "<8 hex digits>.zqbundle.tmp" beside it and appears under
// its final name only when it is complete, labels included; a failed export removes its temporary
// folder. Everything runs on the calling thread.
namespace ZqBundleExportUtils {

// The failure of ExportToBundles: names the range that failed and keeps the bundles written
// before it, which stay on disk.
class ExportError : public std::runtime_error {
 public:
  ExportError(const std::string& message, std::vector<std::filesystem::path> written)
      : std::runtime_error(message), mWritten(std::move(written)) {}
  const std::vector<std::filesystem::path>& GetWrittenBundles() const { return mWritten; }

 private:
  std::vector<std::filesystem::path> mWritten;
};

// The first visible entry of the folder with a recording extension. Throws
// std::invalid_argument "Bundle does not contain any recording: <bundle>" when there is none,
// and the listing's error for a path that is no folder.
std::filesystem::path GetRecordingPathInBundle(const std::filesystem::path& bundle);

// Cuts the range out of the source into a new bundle in the destination folder (created when
// missing) and returns its path: the recording's standard name with the ending "zqbundle", or
// "-2", "-3", ... before it when that name is taken. The cut's errors pass out.
std::filesystem::path ExportToBundle(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const ZqTimeRange& range, const ZqPasswordOrDecryptionKey& passwordOrKey);

// One bundle per range, in order. A failure ends the loop with ExportError "Export of the range
// <start> to <end> failed: <reason>" (ISO 8601 times), holding the bundles already written.
std::vector<std::filesystem::path> ExportToBundles(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination,
                                                   const std::vector<ZqTimeRange>& ranges,
                                                   const ZqPasswordOrDecryptionKey& passwordOrKey);

// The offline detection over the group, each detection of two or more track points turned into
// a track set; track sets whose label has no interval are left out. The calculator's and the
// conversion's errors pass out.
std::vector<ZqLabels::Tracks> GenerateTracks(const std::shared_ptr<PlaybackStreamGroup>& group,
                                             const ZqDetectionCalculator::Parameters& parameters,
                                             std::function<void(double)> progress, const CancellationToken& token);

// ExportToBundle with the labels of the offline detection over the cut recording; the labels
// file is written before the bundle takes its final name, so a failure leaves no bundle.
std::filesystem::path ExportToBundleAndAddLabels(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination, ZqTimeRange range,
                                                 const ZqDetectionCalculator::Parameters& parameters,
                                                 const ZqPasswordOrDecryptionKey& passwordOrKey);

// Appends the track sets to the bundle's labels document (made from its recording when it has
// none) and stores it; existing content stays as it is. A labels file that cannot be read is not
// replaced: its error passes out.
void AddTracksToBundle(const std::filesystem::path& bundle, const std::vector<ZqLabels::Tracks>& tracks);

// The bundle's labels file, or a new document with its recording's identification (not stored).
ZqLabels LoadOrCreateZqLabelsFile(const std::filesystem::path& bundle);

}  // namespace ZqBundleExportUtils
