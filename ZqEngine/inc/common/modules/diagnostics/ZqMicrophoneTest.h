#pragma once

#include <modules/diagnostics/ZqArrayQualityAssuranceCalculator.h>

#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RecordingArchive;
class RecordingManager;
class StreamGroupSource;

// The result of one test sequence.
struct MicrophoneTestResult {
  std::string recordingPath;  // the recording analysed; empty until one was made
  std::vector<ArrayQualityResult> results;
  std::optional<std::string> error;  // the failure that ended the test
  // Every recording the attempts produced, failed attempts included.
  std::vector<std::string> recordedPaths;
};

// Records a live source while a test signal plays and classifies its microphones from the
// recording. Blocks the caller's thread for the recording and the analysis.
namespace ZqMicrophoneTest {

enum class AudioPlayback : int32_t {
  Local = 0,     // this unit plays the chirp while it records
  External = 1,  // the chirp plays elsewhere; the recording lasts as long as the chirp
  Off = 2,       // no test signal; the recording lasts 5 s
};

// Never throws for a failed step: the failure's text ends up in `error`.
MicrophoneTestResult TestMicrophones(const std::shared_ptr<RecordingManager>& recordingManager,
                                     const std::shared_ptr<RecordingArchive>& archive,
                                     const std::shared_ptr<StreamGroupSource>& source, AudioPlayback playback);

// A manual recording of the source of the given length, in at most 3 attempts; returns its path.
// The length is counted on the recording itself, from its first block (a recording that does not
// grow is stopped 5 s after the length has passed, or after it last grew when that is later).
// The paths of every recording an attempt produced are appended to `recorded`. Throws
// std::runtime_error "Failed to acquire manual recording manager" and "Failed to generate a valid
// recording within 3 attempts".
std::string CaptureRecording(const std::shared_ptr<RecordingManager>& recordingManager,
                             const std::shared_ptr<RecordingArchive>& archive,
                             const std::shared_ptr<StreamGroupSource>& source, ZqTimeInterval recordingTime,
                             std::vector<std::string>& recorded);

}  // namespace ZqMicrophoneTest
