#pragma once

#include <core/recording/format/FileVersion.h>
#include <core/session/SessionResource.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class AudioExporterHelper;
class InputStreamGroup;
class RecordingArchive;
class SignalPath;
class SignalPathSessionResource;
class StorageLocationManagerInterface;
class StreamGroupSource;
class VideoExporterHelper;
class ZqBeam;
class ZqEngine;
class ZqKeyValueList;

// The exports of a session: at most one live video export (the main source's camera picture,
// reprojected, with the beam marker and the loudspeaker sound) and at most one live audio
// export (a WAV file of the loudspeaker sound) at a time, both written into ".exporterTemp/" of
// the best recording partition and moved beside its recordings under their UTC start time
// ("2024-03-05T140709-UTC.mp4"); and, in the background, clips of recordings and offline
// renders of the session's beams into WAV files.
//
// Commands: "GetVideoExportStatus", "GetAudioExportStatus", "StartVideoExporting",
// "StopVideoExporting", "StartAudioExporting", "StopAudioExporting" and "ClipFile" ("inputFile",
// "outputFile", "startTime", "EndTime"); replies hold "status": "Exporting", "Not exporting" or
// "Clipping". Names are compared exactly; any other throws ZqUnknownCommandError.
//
// Threads: commands and session hooks on the callers' threads; the video state is guarded by one
// lock, under which the completion of a video export also runs. Background tasks run on the
// "Internal" pool and are cancelled and waited for when the session ends.
class ExporterSessionResource : public virtual SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.ExporterSessionResource";
  static constexpr const char* kExportFolder = ".exporterTemp/";
  static constexpr const char* kExporting = "Exporting";
  static constexpr const char* kNotExporting = "Not exporting";
  static constexpr const char* kClipping = "Clipping";
  static constexpr const char* kDiskFullText =
      "The disk is full, and exporting cannot be performed. Please move or erase files to make space for more "
      "exporting.";
  static constexpr const char* kNoSpaceForAudio = "Not enough space for starting recording";
  static constexpr const char* kVideoRunning =
      "ExporterSessionResource::StartVideoExporting Export Helper is not available";
  static constexpr const char* kNoVideoToStop =
      "ExporterSessionResource::StopVideoExporting Export Helper is not available";
  static constexpr const char* kAudioRunning =
      "ExporterSessionResource::StartAudioExporting Export Helper is not available";
  static constexpr const char* kNoAudioToStop =
      "ExporterSessionResource::StopAudioExporting Export Helper is not available";
  static constexpr const char* kAudioNotMoved = "The WAV file could not be moved to ";
  static constexpr const char* kEncryptedInput = "ClipFileInBackground::Run() Encrypted files not supported";
  static constexpr const char* kFailedPrefix = "Failed... ";

  // The storage the exports go to: the recording partitions and the archive that indexes them
  // (the storage module's; the program hands them in). Either may answer nothing.
  struct Storage {
    std::function<std::shared_ptr<StorageLocationManagerInterface>()> locations;
    std::function<std::shared_ptr<RecordingArchive>()> archive;
  };
  using Progress = std::function<void(double, std::string)>;

  // The engine gives the audio engine ("com.brellix.AudioEngine"), the audio endpoint role and
  // the user error handler role.
  explicit ExporterSessionResource(ZqEngine* engine, Storage storage = {});
  ~ExporterSessionResource() override;
  ExporterSessionResource(const ExporterSessionResource&) = delete;
  ExporterSessionResource& operator=(const ExporterSessionResource&) = delete;

  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  void SetupForSession(Session& session) override;
  // Stops the running exports (the movie is moved and indexed), cancels the background tasks and
  // waits for them, then drops the session connections.
  void SessionWillTerminate() override;
  // From here on status updates do nothing.
  void SessionDidTerminate() override;
  std::string GetId() const override { return kResourceKey; }

  // Starts a video export into the file; the completion gets the exported time range when it
  // stops. Throws kVideoRunning while one runs (which goes on), and the encoder's errors.
  virtual void StartVideoExporting(const std::string& file, std::function<void(ZqTimeRange)> completion);
  // Throws kNoVideoToStop when none runs, and "No video from soucre" (the export goes on) when
  // the attached video group lost its video stream.
  virtual void StopVideoExporting();
  // Throws kAudioRunning while one runs.
  virtual void StartAudioExporting(const std::string& temporaryFile, const std::string& finalFile, double sampleRate);
  // Throws kNoAudioToStop when none runs. Each stop ends its own export's sound only: a movie
  // and a WAV file exported at once each keep theirs whole whichever stops first. A WAV file that
  // cannot be moved to its final path stays complete at its temporary one, and the stop throws
  // kAudioNotMoved with the final path, "; it stays at " and the temporary path.
  virtual void StopAudioExporting();

  // True while a video export runs.
  bool GetExportState() const;
  bool IsAudioExporting() const;
  ZqScopedConnection ConnectToExportStateChangedSignal(std::function<void(bool)> slot);

  // The temporary file of a new export: folder/.exporterTemp/<UTC now>-UTC.mp4 (or .wav), the
  // export folder made when missing (its parent must exist).
  static std::string GeneratePath(const std::string& folder, bool video);
  // "<YYYY-MM-DD>T<HHMMSS>-UTC" and the ending, for the whole second of the time.
  static std::string ExportFileName(ZqTimestamp time, const std::string& ending);
  // Fires the export-state signal (true for "status" "Exporting") while a session is attached.
  void ExportStatusChanged(ZqKeyValueList status);

  void VideoSourceChanged(std::shared_ptr<StreamGroupSource> source);
  void BeamformerAdded(std::shared_ptr<ZqBeam> beam);
  void BeamformerRemoved(std::shared_ptr<ZqBeam> beam);

  // Cuts [start, end] of a recording of the storage into a new recording file inside a storage
  // location, in the background. Refusals (an input outside the recordings, an output outside
  // the locations or already there) and failures reach the progress callback as 0 and
  // "Failed... " with the reason; a failed clip leaves no output. Encrypted recordings are not
  // clipped.
  void ClipFile(const std::string& inputFile, const std::string& outputFile, ZqTimestamp start, ZqTimestamp end,
                Progress progress, FileVersion version, BlockSourceFormat::FormatType arrayAudioFormat,
                BlockSourceFormat::FormatType videoFormat);
  // Renders [start, end] of the selected source through copies of the session's beams into a
  // WAV file (stereo or mono), in the background: written as "." and the name beside the output
  // and moved there at the end. Progress goes from 0 to 1 with "Exporting". Firing the cancel
  // signal stops it: before the rendering no file is made, during it what was rendered is kept.
  // A failed set-up reports 0 and "Failed... " with the reason and leaves no file. The signal
  // must outlive the task.
  void StartPostProcessingAudioExport(const std::string& outputPath, ZqTimestamp start, ZqTimestamp end, bool stereo,
                                      Progress progress, ZqSignal<void()>& cancel);
  // Waits until every background task has ended.
  void WaitForBackgroundTasks();

  class BackgroundTasks;

 private:
  std::shared_ptr<StorageLocationManagerInterface> Locations() const;
  void AttachVideo(const std::shared_ptr<StreamGroupSource>& source);
  void DetachVideo();
  static std::shared_ptr<BackgroundTasks> MakeBackgroundTasks();
  void CancelBackgroundTasks();

  ZqEngine* mEngine;
  Storage mStorage;
  Session* mSession = nullptr;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<VideoExporterHelper> mVideoExporterHelper;
  std::shared_ptr<AudioExporterHelper> mAudioExporterHelper;
  mutable std::recursive_mutex mVideoMutex;
  // Under mVideoMutex: the movie's feed of the loudspeaker sound.
  ZqScopedConnection mVideoSoundTap;
  // The listening graph whose beams decide whether the movie has video; the graph that
  // SetupForSession connected to.
  std::weak_ptr<SignalPath> mGraph;
  // Under mVideoMutex: the signal path's main source as its changes report it, so that a beam
  // added under the graph's lock need not ask the signal path (whose lock comes first).
  std::shared_ptr<StreamGroupSource> mMainSource;
  std::shared_ptr<InputStreamGroup> mVideoStreamGroup;
  std::list<ZqScopedConnection> mSessionConnections;
  std::function<void(ZqTimeRange)> mCompletion;
  ZqSignal<void(bool)> mExportStateSignal;
  mutable std::mutex mAudioMutex;
  // Under mAudioMutex: the WAV file's feed of the loudspeaker sound.
  ZqScopedConnection mAudioSoundTap;
  std::shared_ptr<BackgroundTasks> mTasks;
};
