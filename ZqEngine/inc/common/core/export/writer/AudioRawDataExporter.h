#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ArrayGroup;
class SeekableStreamGroupSource;
class StreamsSelection;
class ZqIoStream;
class ZqKeyValueList;

// The unprocessed microphone signals of a stored source over a range, as files other tools read
// without the system: per array of the source (its sorted array input stream groups) one file
// of interleaved little-endian int16 frames (".int16", microphones in the configuration's
// element order, no header) and one JSON description (".json": "samplerate", "lengthInSeconds",
// "format", "unitInPosition", "description", "elements" with "index", "x", "y", "z"); with
// several arrays the files are "<S>_<i>.int16" and "<S>_<i>.json" and, with an array group,
// "<S>_multisetup.json" holds its layout. S is the path without its ending.
//
// Each ".int16" file holds exactly round(length x rate) frames of the range: a stretch of the
// range without a stored block is written as zeros and samples outside the range are left out,
// so the arrays stay aligned in time (a damaged stretch that reading skips is such a stretch). A
// failed export keeps the files it made, closed, as far as they got (GetWrittenFiles).
//
// Threads: StartPostProcessing and DataReady on the caller's thread; the lock guards SetupArrays.
class AudioRawDataExporter : public BlockInputStream::StreamBlockConsumer {
 public:
  static constexpr const char* kFormat = "int16 interleaved";
  static constexpr const char* kUnit = "meter";
  static constexpr const char* kNoArrayAudio = "AudioRawDataExporter: the source has no array audio to export";
  static const char* const kDescription;

  // One description.
  struct Metadata {
    struct MicrophoneElement {
      int64_t index = 0;
      ZqPoint3<float> position;
    };
    double samplerate = 0.0;
    double lengthInSeconds = 0.0;
    std::string format;
    std::string unitInPosition;
    std::string description;
    std::vector<MicrophoneElement> elements;
  };

  AudioRawDataExporter();
  ~AudioRawDataExporter() override;

  void SetupArrays(std::shared_ptr<SeekableStreamGroupSource> source, std::shared_ptr<const ArrayGroup> arrayGroup);
  // Writes the files of [start, end] and returns when they are complete. Progress goes from
  // (0, "Starting Int16 export...") to (1, "Finished Int16 export..."). Throws
  // std::runtime_error kNoArrayAudio for a source without sorted arrays with array audio; the
  // file system's and the selection's errors pass out after the files made are closed.
  void StartPostProcessing(ZqTimestamp start, ZqTimestamp end, const std::string& path,
                           std::function<void(double, std::string)> progress);
  // The files this exporter made, ".int16" files first.
  const std::vector<std::filesystem::path>& GetWrittenFiles() const { return mWritten; }

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

  static ZqKeyValueList SerializeMetadata(const Metadata& metadata);
  // Reads the six keys by name; a missing one throws as ZqKeyValueList::Get.
  static Metadata DeserializeMetadata(const ZqKeyValueList& list);

 private:
  struct Output {
    std::shared_ptr<ZqIoStream> file;
    int channels = 0;
    double rateHz = 0.0;
    int64_t framesWritten = 0;
    int64_t framesWanted = 0;
  };

  void WriteZeros(Output& output, int64_t frames);
  void FinishFiles();
  void CloseWritten();

  std::recursive_mutex mLock;
  std::set<StreamIdentifier> mSelectedStreams;
  std::shared_ptr<StreamsSelection> mSelection;
  std::map<StreamIdentifier, Output> mOutputs;
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  std::function<void(double, std::string)> mProgress;
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  std::vector<std::filesystem::path> mWritten;
};
