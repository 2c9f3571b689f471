#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One curve of the curve plots: a growing series of values with optional x values and
// timestamps, a colour, a label and an active flag, plus a fixed pair of arrays for a curve built
// in one piece (not used by the plots). Writes itself as rows of "%f," values. Not thread-safe.
class ZQLCurve {
 public:
  // The fixed arrays hold n floats, unset.
  explicit ZQLCurve(int32_t pointCount = 0);
  ZQLCurve(const float* xValues, const float* values, int32_t pointCount);
  // Fixed x values evenly spaced from lo to hi (at least two points).
  ZQLCurve(int32_t pointCount, float lo, float hi);
  ZQLCurve(const float* values, int32_t pointCount, float lo, float hi);
  // Fixed x values 0, 1, ... n - 1.
  ZQLCurve(const float* values, int32_t pointCount);
  ~ZQLCurve();
  ZQLCurve(const ZQLCurve&) = delete;
  ZQLCurve& operator=(const ZQLCurve&) = delete;

  // Empty label, active, n newly allocated fixed floats.
  void Init(int32_t pointCount);

  void AddValue(float value);
  void AddPair(float value, float xValue);
  void AddTimestamp(ZqTimestamp time);
  size_t Size() const { return mValues.size(); }
  size_t XValueCount() const { return mXValues.size(); }
  size_t TimestampCount() const { return mTimestamps.size(); }
  float GetValue(size_t index) const { return mValues[index]; }
  const std::vector<float>& Values() const { return mValues; }
  // The index itself past the x values.
  float GetXValue(size_t index) const;
  ZqTimestamp GetTimestamp(size_t index) const { return mTimestamps[index]; }
  int64_t GetTimestampNanoSeconds(size_t index) const { return mTimestamps[index].GetNanoSeconds(); }
  // The index i of the last pair of neighbouring timestamps with t[i-1] <= t <= t[i]; -1 for
  // none or fewer than two timestamps.
  int IndexForTime(int64_t nanoseconds) const;

  // At most 255 bytes, cut before a UTF-8 sequence that would not fit whole.
  void SetLabel(const std::string& label);
  const char* GetLabel() const { return mLabel; }

  void SetColor(float red, float green, float blue);
  const float* GetColor() const { return mColor; }
  bool IsActive() const { return mActive; }
  int32_t GetPointCount() const { return mPointCount; }
  const float* GetFixedXValues() const { return mFixedX.get(); }
  const float* GetFixedValues() const { return mFixedValues.get(); }

  // Empties values, x values and timestamps and the fixed part; colour, label and flag stay.
  void Clear();
  // Clear, release the fixed arrays and become inactive.
  void Discard();

  // Writes the x row (when there are as many x values as values) and the values' row to the
  // file, truncated first or appended to. Returns false (nothing written) when it cannot open.
  bool ExportCsv(bool newFile, const std::string& path) const;

 private:
  void EvenSpacing(float lo, float hi);

  bool mActive = true;
  float mColor[3] = {0.0f, 0.0f, 0.0f};
  std::vector<float> mValues;
  std::vector<float> mXValues;
  std::vector<ZqTimestamp> mTimestamps;
  int32_t mPointCount = 0;
  std::unique_ptr<float[]> mFixedX;
  std::unique_ptr<float[]> mFixedValues;
  char mLabel[256] = {};
};
