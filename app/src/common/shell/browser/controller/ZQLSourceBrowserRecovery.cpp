// The source browser's recovery of a recording it cannot play: the sheet that offers a repaired
// copy (or says that an old-format recording cannot be read), the copying in the background and
// the opening of the copy.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/StreamsStorageReader_4_0.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/archive/RecordingArchive.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

// Builds a name beside the source for the copy. The extension must bring its own dot, as the
// pieces are simply joined: "/rec/a.b/take.x" with "_recovered" and ".y" gives
// "/rec/a.b/take_recovered.y", and if that is taken "/rec/a.b/take_recovered_2.y", then "_3".
std::string ZQLSourceBrowserViewController::recoveryCopyPath(const std::string& path, const std::string& suffix,
                                                             const std::string& extension) {
  // Only the file's own ending goes: a dot in a folder name must not move the copy.
  const std::string base = std::filesystem::path(path).replace_extension().string();
  std::string candidate = base + suffix + extension;
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone still counts as a taken
  // name. With the error_code a failed query throws nothing and reads as "does not exist", which
  // ends the search.
  for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++number) {
    candidate = base + suffix + "_" + std::to_string(number) + extension;
  }
  return candidate;
}

// Fills a fresh sheet rather than changing the shown one, so no progress or button text of an
// earlier recovery carries over.
void ZQLSourceBrowserViewController::offerRecoverySheet(RecoveryOffer offer, const std::string& path,
                                                        const std::string& error) {
  RecoverySheet sheet;
  sheet.shown = true;
  switch (offer) {
    case RecoveryOffer::OldFormat:
      // Nothing here reads version 3.2, so no copy could be made of it either.
      sheet.title = "This file is recorded in an old file format";
      sheet.message = "Recordings of version 3.2 cannot be read by this program.";
      break;
    case RecoveryOffer::CorruptFile:
      sheet.title = "This file appears to be corrupt";
      sheet.message = "Do you want to try to recover by copying data to a new file?";
      sheet.performTitle = "Attempt data recovery";
      break;
    case RecoveryOffer::PlaybackError:
      sheet.title = "This file appears to be corrupt";
      sheet.message = "Do you want to try to recover by copying data to a new file? (Error description: " + error + ")";
      sheet.performTitle = "Attempt data recovery";
      break;
  }
  // The OldFormat case leaves performTitle empty, and that alone makes the sheet a plain notice
  // with a Close button instead of a question with Cancel.
  const bool offered = !sheet.performTitle.empty();
  sheet.cancelTitle = offered ? "Cancel" : "Close";
  sheet.performEnabled = offered;
  sheet.performIsDefault = offered;
  // Without this reset the perform button would still mean "open the copy" from an earlier
  // success.
  mFileRecoverySuccessful = false;
  mFilePathToRecover = path;
  mRecoverySheet = sheet;
  RecoverySheetChanged();
}

// Clearing the source path disarms fileRecoveryPerformClicked for a new attempt. mRecoveryPath
// stays untouched here, so callers that are done with the copy's path clear it themselves.
void ZQLSourceBrowserViewController::EndRecoverySheet() {
  mRecoverySheet.shown = false;
  mFilePathToRecover.clear();
  RecoverySheetChanged();
}

namespace {

// remove_all, because the copy of a sliced recording is a folder. Errors go into the ignored
// error_code, so a copy that cannot be deleted stays behind without an exception.
void RemoveCopy(const std::string& path) {
  if (path.empty()) {
    return;
  }
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

}  // namespace

// One button serves two stages: after a successful recovery it opens the copy, before that it
// starts the recovery.
void ZQLSourceBrowserViewController::fileRecoveryPerformClicked() {
  if (mFileRecoverySuccessful) {
    // Taken as a local first, since the member is cleared before openFile runs.
    const std::string copy = mRecoveryPath;
    EndRecoverySheet();
    mRecoveryPath.clear();
    openFile(copy);
    return;
  }
  if (mIsRecoveringData || mFilePathToRecover.empty()) {
    return;
  }
  // If the lookup throws, the version stays Unknown and the file takes the "not supported" branch
  // below.
  FileVersion version = FileVersion::Unknown;
  try {
    version = ZqlFileUtils::FindStorageVersion(mFilePathToRecover);
  } catch (const std::exception&) {
  }
  if (version != FileVersion::Storage_Version_4_0 && version != FileVersion::Storage_Version_4_0_Sliced) {
    mRecoverySheet.progressShown = false;
    mRecoverySheet.title = "Data recovery not supported";
    mRecoverySheet.message =
        "This file format does not have a recovery mechanism. Please contact Brellix support for help.";
    mRecoverySheet.cancelTitle = "Close";
    mRecoverySheet.performIsDefault = false;
    // Nothing left to attempt: the sheet keeps only its Close button.
    mRecoverySheet.performEnabled = false;
    mRecoverySheet.performTitle.clear();
    RecoverySheetChanged();
    return;
  }
  // The copy has the same shape as its source: a folder becomes a sliced recording, a single file
  // a single file.
  const FileVersion output = ZqFileSystemUtils::IsFolder(mFilePathToRecover) ? FileVersion::Storage_Version_4_0_Sliced
                                                                             : FileVersion::Storage_Version_4_0;
  mRecoveryPath = recoveryCopyPath(mFilePathToRecover, "_recovered", ZqlFileUtils::GetFileExtensionForVersion(output));
  mRecoverySheet.performEnabled = false;
  mRecoverySheet.progressShown = true;
  // The bar has no fraction to show until the first report, which switches this off.
  mRecoverySheet.indeterminate = true;
  mRecoverySheet.progress = 0.0;
  mRecoverySheet.title = "Recovering data";
  mRecoverySheet.message = "Trying to read recording metadata.";
  mIsRecoveringData = true;
  RecoverySheetChanged();
  const auto self = shared_from_this();
  // The worker gets its own copies of both paths, because EndRecoverySheet and RecoveryFinished
  // clear the members.
  const std::string source = mFilePathToRecover;
  const std::string copy = mRecoveryPath;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [self, source, copy, output] {
            self->mFileRecoveryShouldCancel = false;
            // Queued progress reports hold the controller weakly, so they do not prolong its life;
            // the worker itself holds it strongly until the copying ends.
            const std::weak_ptr<ZQLSourceBrowserViewController> weak = self;
            const auto report = [weak](double fraction, const std::string& text) {
              ZQLCocoaDispatch::dispatchAsync([weak, fraction, text] {
                const auto browser = weak.lock();
                // A report that arrives after the sheet was closed is dropped, so it cannot write
                // into a sheet that is no longer shown.
                if (!browser || !browser->mRecoverySheet.shown) {
                  return;
                }
                RecoverySheet& sheet = browser->mRecoverySheet;
                sheet.indeterminate = false;
                sheet.message = text;
                sheet.progress = std::clamp(fraction, 0.0, 1.0);
                browser->RecoverySheetChanged();
              });
            };
            std::string error;
            try {
              // Created inside the try, so a failure to open the output is reported like a failed
              // copy, and unwinding releases this reference before the handler deletes the files.
              const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(copy, output, {});
              StreamsStorageReader_4_0().RecoverData(source, writer, report, &self->mFileRecoveryShouldCancel);
            } catch (const std::exception& failure) {
              error = failure.what();
              RemoveCopy(copy);
            }
            // Set before RecoveryFinished is queued, which takes it back if the user cancelled.
            if (error.empty()) self->mFileRecoverySuccessful = true;
            self->mIsRecoveringData = false;
            ZQLCocoaDispatch::dispatchAsync([self, error] { self->RecoveryFinished(error); });
            if (self->mStorageArchive) {
              self->mStorageArchive->TriggerIndexUpdate({});
            } else if (self->mLocalRecordingArchive) {
              self->mLocalRecordingArchive->TriggerIndexUpdate({});
            }
          },
          "ZQLSourceBrowserViewController recovery");
}

// Ends the recovery in one of three ways, tested in this order: failure, cancellation, success.
// The worker has already removed the files of a failed copy, so that branch just forgets the path.
void ZQLSourceBrowserViewController::RecoveryFinished(const std::string& error) {
  if (!error.empty()) {
    mRecoveryPath.clear();
    mRecoverySheet.progressShown = false;
    mRecoverySheet.title = "Data recovery failed";
    mRecoverySheet.message = "An error occured while attempting data recovery.\n\nTechnical description:\n" + error;
    mRecoverySheet.cancelTitle = "Close";
    mRecoverySheet.performIsDefault = false;
    mRecoverySheet.performEnabled = false;
    RecoverySheetChanged();
    return;
  }
  // A cancelled RecoverData that returns without throwing arrives here with an empty error, so the
  // flag is what tells a partial copy from a complete one.
  if (mFileRecoveryShouldCancel) {
    mFileRecoverySuccessful = false;
    RemoveCopy(mRecoveryPath);
    mRecoveryPath.clear();
    EndRecoverySheet();
    return;
  }
  mRecoverySheet.title = "Data recovery complete";
  mRecoverySheet.cancelTitle = "Close";
  // The relabelled button leads to the first branch of fileRecoveryPerformClicked, as
  // mFileRecoverySuccessful is still true.
  mRecoverySheet.performTitle = "Open recovered data";
  mRecoverySheet.performEnabled = true;
  mRecoverySheet.performIsDefault = true;
  RecoverySheetChanged();
}

// While the copying runs this merely raises the flag that RecoverData was given; the sheet stays
// until RecoveryFinished closes it. Otherwise the sheet closes at once, and a finished copy stays
// on disk.
void ZQLSourceBrowserViewController::fileRecoveryCancelClicked() {
  ZqPrintMessage("%s", "-[ZQLSourceBrowserViewController fileRecoveryCancelClicked:]");
  if (mIsRecoveringData) {
    mFileRecoveryShouldCancel = true;
    return;
  }
  EndRecoverySheet();
}
