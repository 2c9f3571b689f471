#pragma once

#include <core/export/writer/ZqExportOptions.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>
#include <string>

class RawRgbImage;
class StreamDataSynchronizer;
class ZqScene;

// Turns one scene into files, offline and as fast as the machine allows: a movie, WAV files, a
// UFF dataset 58 file, a recording clip, an int16 folder recording or per-microphone files,
// chosen by the mode options' alternative. One exporter serves one export: SelectSources, then
// Export on the thread that is to do the work; Cancel may come from any thread.
class SceneExporter {
 public:
  using ProgressFunction = std::function<void(double, std::string)>;
  using CancelQuery = std::function<bool()>;
  using PreviewFunction = std::function<void(std::shared_ptr<RawRgbImage>)>;
  using MessageFunction = std::function<void(std::string)>;
  // One rendered stereo block: left, right, samples per channel, time of the first sample.
  using AudioSamplesSignal = ZqSignal<void(const float*, const float*, long long, ZqTimestamp)>;

  // A new exporter (an Mpeg4SceneExporter).
  static std::shared_ptr<SceneExporter> CreateExporter();

  virtual ~SceneExporter() = default;

  // The synchroniser whose synced sources the modes render; called once, before Export.
  virtual void SelectSources(std::shared_ptr<StreamDataSynchronizer> synchronizer) = 0;
  // Renders the scene in the chosen mode and returns when its files are complete, cancelled or
  // failed: true when the export ended neither cancelled nor failed. Any callback may be empty.
  // Progress ends with 1 and "Done", "Cancelled" or "Failed"; every scene state applied goes to
  // `message` as "<UTC time>: <text>\n"; `preview` gets each movie frame as it goes to the
  // encoder, read back bottom row first. A mode's refusals of its sources throw.
  virtual bool Export(std::shared_ptr<ZqScene> scene, ZqExportGeneralOptions general, ZqExportModeOptions modeOptions,
                      ProgressFunction progress, CancelQuery cancelQuery, PreviewFunction preview,
                      MessageFunction message) = 0;
  // Marks the export cancelled (a cancel query, when given, overrides it at its next poll).
  virtual void Cancel() = 0;
  // Each stereo block a mode renders, on the exporting thread.
  virtual AudioSamplesSignal& GetAudioSamplesReadySignal() = 0;
};
