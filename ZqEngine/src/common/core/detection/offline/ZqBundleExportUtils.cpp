#include <core/detection/offline/ZqBundleExportUtils.h>

#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/detection/offline/ZqDetectionCalculatorUtils.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqBundle.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <system_error>
#include <utility>

namespace ZqBundleExportUtils {
namespace {

// A bundle under construction: its temporary folder, removed unless it was moved to its final name.
class TemporaryBundle {
 public:
  explicit TemporaryBundle(const std::filesystem::path& destination)
      : mPath(destination / ZqFileSystemUtils::UniquePath("%%%%-%%%%.zqbundle.tmp")) {
    // A leftover of an earlier export under the same name is never a finished bundle.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
    ZqFileSystemUtils::CreateFolder(mPath, false);
  }
  ~TemporaryBundle() {
    if (mMoved) return;
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  TemporaryBundle(const TemporaryBundle&) = delete;
  TemporaryBundle& operator=(const TemporaryBundle&) = delete;

  const std::filesystem::path& Path() const { return mPath; }

  // Cuts the range into the folder; returns the recording's path under its standard name.
  std::filesystem::path Cut(const std::filesystem::path& source, const ZqTimeRange& range,
                            const ZqPasswordOrDecryptionKey& passwordOrKey) {
    const std::filesystem::path recording = mPath / "recording.zql";
    ZqlFileUtils::SplitFile(
        source.string(), recording.string(), FileVersion::Storage_Version_4_0, range.GetStart(), range.GetEnd(),
        passwordOrKey, [](double, const std::string&) {}, [] { return false; }, BlockSourceFormat::Unknown,
        BlockSourceFormat::Unknown, {});
    mStandardName = ZqlFileUtils::CalculateRecordingStandardFileName(recording.string());
    const std::filesystem::path named = mPath / mStandardName;
    std::filesystem::rename(recording, named);
    return named;
  }

  // Moves the folder to its final name in the destination and returns that path.
  std::filesystem::path Finish(const std::filesystem::path& destination) {
    std::filesystem::path name(mStandardName);
    name.replace_extension("zqbundle");
    const std::filesystem::path final = ZqFileSystemUtils::CreateUniquePostFixIfFileExists(destination / name, "");
    std::filesystem::rename(mPath, final);
    mMoved = true;
    return final;
  }

 private:
  std::filesystem::path mPath;
  std::string mStandardName;
  bool mMoved = false;
};

ZqPasswordOrDecryptionKey EmptyPassword() {
  return ZqPasswordCallback(
      [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> { return std::string(); });
}

}  // namespace

std::filesystem::path GetRecordingPathInBundle(const std::filesystem::path& bundle) {
  for (const std::string& name : ZqFileSystemUtils::ListFolderContents(bundle, false)) {
    if (ZqlFileUtils::HasRecordingExtension(name)) return bundle / name;
  }
  throw std::invalid_argument("Bundle does not contain any recording: " + bundle.string());
}

std::filesystem::path ExportToBundle(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const ZqTimeRange& range, const ZqPasswordOrDecryptionKey& passwordOrKey) {
  TemporaryBundle bundle(destination);
  bundle.Cut(source, range, passwordOrKey);
  return bundle.Finish(destination);
}

std::vector<std::filesystem::path> ExportToBundles(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination,
                                                   const std::vector<ZqTimeRange>& ranges,
                                                   const ZqPasswordOrDecryptionKey& passwordOrKey) {
  std::vector<std::filesystem::path> written;
  for (const ZqTimeRange& range : ranges) {
    try {
      written.push_back(ExportToBundle(source, destination, range, passwordOrKey));
    } catch (const std::exception& error) {
      throw ExportError("Export of the range " + range.GetStart().ToIso8601(9) + " to " + range.GetEnd().ToIso8601(9) +
                            " failed: " + error.what(),
                        std::move(written));
    }
  }
  return written;
}

std::vector<ZqLabels::Tracks> GenerateTracks(const std::shared_ptr<PlaybackStreamGroup>& group,
                                             const ZqDetectionCalculator::Parameters& parameters,
                                             std::function<void(double)> progress, const CancellationToken& token) {
  std::vector<ZqDetectionCalculator::Detection> detections;
  {
    ZqDetectionCalculator calculator(group, parameters, ZqClassifierFactoryFactory());
    detections = calculator.Run(std::move(progress), token);
  }
  std::vector<ZqLabels::Tracks> kept;
  for (const ZqDetectionCalculator::Detection& detection : detections) {
    if (detection.track.size() < 2) continue;
    ZqLabels::Tracks tracks = ZqDetectionCalculatorUtils::GetZqLabelTracksFromDetection(detection);
    if (tracks.labels.intervals.empty() || tracks.labels.intervals.begin()->second.empty()) continue;
    kept.push_back(std::move(tracks));
  }
  return kept;
}

std::filesystem::path ExportToBundleAndAddLabels(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination, ZqTimeRange range,
                                                 const ZqDetectionCalculator::Parameters& parameters,
                                                 const ZqPasswordOrDecryptionKey& passwordOrKey) {
  TemporaryBundle bundle(destination);
  const std::filesystem::path recording = bundle.Cut(source, range, passwordOrKey);
  {
    const std::shared_ptr<PlaybackStreamGroup> group =
        PlaybackStreamGroup::Open(recording.string(), passwordOrKey, {}, {}, std::nullopt);
    const CancellationToken never;
    AddTracksToBundle(bundle.Path(), GenerateTracks(
                                         group, parameters, [](double) {}, never));
  }
  return bundle.Finish(destination);
}

void AddTracksToBundle(const std::filesystem::path& bundle, const std::vector<ZqLabels::Tracks>& tracks) {
  ZqLabels labels = LoadOrCreateZqLabelsFile(bundle);
  labels.tracks.insert(labels.tracks.end(), tracks.begin(), tracks.end());
  StoreZqLabelsFile(labels, (bundle / ZqBundle::GetAnnotationFileName()).string());
}

ZqLabels LoadOrCreateZqLabelsFile(const std::filesystem::path& bundle) {
  const std::filesystem::path path = bundle / ZqBundle::GetAnnotationFileName();
  const std::filesystem::file_type type = std::filesystem::status(path).type();
  if (type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found) {
    return LoadZqLabelsFile(path.string());
  }
  const std::shared_ptr<PlaybackStreamGroup> group =
      PlaybackStreamGroup::Open(GetRecordingPathInBundle(bundle).string(), EmptyPassword(), {}, {}, std::nullopt);
  const ZqLabelTypes::FileId id{group->GetUniqueIdentifier(), group->GetStartPosition(), group->GetEndPosition()};
  return ZqLabels(id, {}, {});
}

}  // namespace ZqBundleExportUtils
