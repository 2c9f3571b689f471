#pragma once

#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/WaveHeader.h>

#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ZqIoStream;

// Writes mono or stereo audio to a WAV file as 16-bit PCM or 32-bit float, with a broadcast-wave
// chunk stamping the range's start time unless the range starts at ZqTimestamp::DistantPast().
// As an effect it records the mono blocks of a chain passing through it; the direct calls take
// mono, stereo and interleaved 16-bit data. Samples above 1 become 32767 in 16-bit PCM, those
// below -1 become -32768, the others their value times 32767 truncated toward zero (NaN: 32767).
//
// The file's sizes are 0 while writing and are patched by StopWriting. A file holds at most
// what its 32-bit RIFF size describes (4 GiB less the header): data that would pass it is not
// written, the writer stops (the file stays valid with what came before) and the call throws
// ZqException Unsupported "WavWriter: the file would pass the 4 GiB that a WAV file can hold".
//
// Threads: data calls may come from one processing thread while another starts or stops the
// writer; the lock keeps each write, its frame count and the stop apart.
class WavWriter : public AudioEffect {
 public:
  // Does not open the file. Throws std::runtime_error "WAV Header: Unsupported format" for
  // another format.
  WavWriter(const std::string& path, double sampleRateHz, int channels, ZqTimeRange range,
            WaveHeader::WavFormat format);
  // Stops writing when still writing; a failure is logged as "WavWriter takedown failed to
  // StopWriting: %s".
  ~WavWriter() override;

  // Creates (or truncates) the file and writes the header. Throws std::runtime_error
  // "WavWriter::StartWriting already writing" while writing, and the stream's error when the
  // file cannot be made (the writer stays idle). With log, logs "WavWriter::StartWriting()
  // file=<path>".
  void StartWriting(bool log);
  // Patches the sizes and closes the file; nothing when not writing. With log, logs
  // "WavWriter::StopWriting()".
  void StopWriting(bool log);
  bool IsWriting() const;
  std::string GetFilePath() const { return mPath; }
  // Frames (samples per channel) written since construction.
  uint64_t GetFramesWritten() const;

  // Ignored while not writing. Throws std::runtime_error "Cannot add mono data to non mono wav
  // file" (respectively "... stereo data to non stereo ...") for the other channel count, even
  // when not writing.
  void AddMonoData(const float* samples, int count);
  void AddStereoData(const float* left, const float* right, int count);
  // Frames already interleaved, written as they are whatever the format.
  void WriteInterleavedInts(const int16_t* samples, uint64_t frames);

  // The chain path (mono writers only; a stereo one throws std::runtime_error "Not fixed for
  // stereo"): with a range of length 0 every block is written; otherwise only the blocks
  // between the first and the second backward jump of the block timestamps. The block passes
  // on unchanged.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // A writer of the same path, rate, channels and range in 16-bit PCM, not writing.
  std::shared_ptr<AudioEffect> Clone() const override;

 private:
  // Under mMutex: writes the bytes of `frames` frames, or stops and throws when the file would
  // pass its limit.
  void WriteFrames(const void* bytes, uint64_t frames);
  void StopWritingLocked(bool log);
  void WriteMonoSamples(const float* samples, int count);

  const std::string mPath;
  const double mSampleRateHz;
  const WaveHeader::WavFormat mFormat;
  const ZqTimeRange mRange;
  const int mChannels;
  mutable std::mutex mMutex;
  std::shared_ptr<ZqIoStream> mStream;
  WaveHeader mHeader;
  bool mWrapped = false;
  ZqTimestamp mLastTimestamp;
  uint64_t mFramesWritten = 0;
  uint64_t mFramesInFile = 0;
  bool mWriting = false;
};
