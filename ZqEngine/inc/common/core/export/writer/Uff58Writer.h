#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ZqIoStream;

// The time signal of one virtual microphone (a listening beam) as a Universal File Format
// dataset 58 file in its binary form "58b". As an effect in front of a beam's output effects it
// appends every block passing through it, in pascal, and hands the block on unchanged.
//
// File: a 928-byte text header of 13 CR LF lines (dataset 58b, little-endian IEEE 754 floats,
// "Virtual microphone time response", the first sample's UTC time as "07-Mar-24 09:05:03", N
// points evenly spaced by 1 / sample rate, time in s against pressure in Pa), then N 32-bit
// floats, then the end line "    -1\r\n". The header holds a zero placeholder until StopWriting.
// Samples are divided by 10^(sensitivity / 20), the microphone's dB full scale per pascal.
// With a time range only the samples of the blocks that lie inside it are written (blocks of a
// rendering start before and end after the stretch rendered).
//
// The header's fields take at most kMaxSampleCount samples (N in 10 digits, 4 N in 12): data
// that would pass the limit are not written; the writer then completes the file with what came
// before, stops and throws ZqException Unsupported kTooManySamples.
//
// Threads: none of its own; the blocks come from the thread that renders, StartWriting and
// StopWriting from the one that runs the export, never at the same time.
class Uff58Writer : public AudioEffect {
 public:
  static constexpr int64_t kHeaderBytes = 928;
  static constexpr int64_t kTrailerBytes = 8;
  static constexpr int64_t kMaxSampleCount = 9'999'999'999;
  static constexpr const char* kTooManySamples =
      "Uff58Writer: the file would hold more samples than its header can count";
  static constexpr const char* kNoClone = "This effect does not make sense to clone";

  // Opens nothing. maximumSampleCount bounds what the file takes (at most kMaxSampleCount).
  Uff58Writer(const std::string& path, double sensitivityDbFs, double sampleRateHz,
              int64_t maximumSampleCount = kMaxSampleCount);
  // Closes the file; one still being written keeps its placeholder header.
  ~Uff58Writer() override;

  // Creates (truncates) the file, writes the placeholder header and starts writing with no
  // samples and the default first-sample time. The stream's error when the file cannot be
  // made (the writer stays idle).
  void StartWriting();
  // Writes the end line and the header for the samples written and closes the file; nothing
  // when not writing. The stream's error passes out.
  void StopWriting();
  bool IsWriting() const { return mWriting; }
  // Blocks handed to ProcessAudioData are cut to the range from now on.
  void SetTimeRange(ZqTimeRange range) { mRange = range; }
  int64_t GetSampleCount() const { return mSampleCount; }
  ZqTimestamp GetFirstSampleTime() const { return mFirstSampleTime; }

  // The block's float samples, with its timestamp; the same block is returned.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // Appends count samples taken at `time`; ignored while not writing.
  void AddMonoData(const float* samples, int64_t count, ZqTimestamp time);
  // Throws std::runtime_error kNoClone.
  std::shared_ptr<AudioEffect> Clone() const override;

  // The 13 header lines for N samples at the rate, first sample at `time`: exactly 928 bytes.
  // Throws ZqException Unsupported kTooManySamples for N above kMaxSampleCount.
  static std::string FormatHeader(int64_t sampleCount, ZqTimestamp firstSampleTime, double sampleRateHz);
  // "07-Mar-24 09:05:03": day, month, two-digit year and time of day of the instant in UTC.
  static std::string FormatDate(ZqTimestamp time);

 private:
  void FillHeaderAndCloseFile();

  bool mWriting = false;
  std::string mPath;
  double mSensitivityDbFs;
  double mSampleRateHz;
  int64_t mMaximumSampleCount;
  std::shared_ptr<ZqIoStream> mFile;
  int64_t mSampleCount = 0;
  ZqTimestamp mFirstSampleTime;
  std::optional<ZqTimeRange> mRange;
};
