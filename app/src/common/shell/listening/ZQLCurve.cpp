/*
 * Keeps the data of one curve in two separate stores: arrays of fixed size filled by the
 * constructors, and lists that grow through the Add methods. Lookup by time and CSV export use the
 * grown lists alone, where entries of equal index belong together.
 */
#include <shell/listening/ZQLCurve.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

ZQLCurve::ZQLCurve(int32_t pointCount) { Init(pointCount); }

ZQLCurve::ZQLCurve(const float* xValues, const float* values, int32_t pointCount) {
  Init(pointCount);
  std::memcpy(mFixedX.get(), xValues, sizeof(float) * mPointCount);
  std::memcpy(mFixedValues.get(), values, sizeof(float) * mPointCount);
}

ZQLCurve::ZQLCurve(int32_t pointCount, float lo, float hi) {
  Init(pointCount);
  EvenSpacing(lo, hi);
}

ZQLCurve::ZQLCurve(const float* values, int32_t pointCount, float lo, float hi) {
  Init(pointCount);
  std::memcpy(mFixedValues.get(), values, sizeof(float) * mPointCount);
  EvenSpacing(lo, hi);
}

ZQLCurve::ZQLCurve(const float* values, int32_t pointCount) {
  Init(pointCount);
  std::memcpy(mFixedValues.get(), values, sizeof(float) * mPointCount);
  for (int32_t i = 0; i < mPointCount; ++i) mFixedX[i] = static_cast<float>(i);
}

ZQLCurve::~ZQLCurve() = default;

// Has to run before anything is copied, since it clamps a negative count to 0 and allocates the
// arrays. They start zeroed, so what a constructor leaves unfilled reads as 0.
void ZQLCurve::Init(int32_t pointCount) {
  mLabel[0] = '\0';
  mActive = true;
  mPointCount = pointCount > 0 ? pointCount : 0;
  mFixedX = std::make_unique<float[]>(mPointCount);
  mFixedValues = std::make_unique<float[]>(mPointCount);
}

void ZQLCurve::EvenSpacing(float lo, float hi) {
  // A single point would divide by zero and keeps its x. Five points from 0 to 1 get a step of
  // 0.25, both ends included.
  if (mPointCount < 2) return;
  const float step = (hi - lo) / static_cast<float>(mPointCount - 1);
  for (int32_t i = 0; i < mPointCount; ++i) mFixedX[i] = lo + static_cast<float>(i) * step;
}

void ZQLCurve::AddValue(float value) { mValues.push_back(value); }

void ZQLCurve::AddPair(float value, float xValue) {
  mValues.push_back(value);
  mXValues.push_back(xValue);
}

void ZQLCurve::AddTimestamp(ZqTimestamp time) { mTimestamps.push_back(time); }

float ZQLCurve::GetXValue(size_t index) const {
  return index < mXValues.size() ? mXValues[index] : static_cast<float>(index);
}

// Returns the later index of the neighbouring timestamps that enclose the time, or -1. The last
// match wins: for 10, 20, 30, a time of 15 gives 1 and 20 gives 2.
int ZQLCurve::IndexForTime(int64_t nanoseconds) const {
  int found = -1;
  for (size_t i = 1; i < mTimestamps.size(); ++i) {
    if (mTimestamps[i - 1].GetNanoSeconds() <= nanoseconds && nanoseconds <= mTimestamps[i].GetNanoSeconds()) {
      found = static_cast<int>(i);
    }
  }
  return found;
}

void ZQLCurve::SetLabel(const std::string& label) {
  size_t length = std::min<size_t>(label.size(), sizeof mLabel - 1);
  if (length < label.size()) {
    // Back up over continuation bytes to the start of the sequence that was cut.
    while (length > 0 && (static_cast<unsigned char>(label[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(mLabel, label.data(), length);
  mLabel[length] = '\0';
}

void ZQLCurve::SetColor(float red, float green, float blue) {
  mColor[0] = red;
  mColor[1] = green;
  mColor[2] = blue;
}

void ZQLCurve::Clear() {
  mValues.clear();
  mXValues.clear();
  mTimestamps.clear();
  mPointCount = 0;
}

// Unlike Clear, also frees the fixed arrays and marks the curve inactive.
void ZQLCurve::Discard() {
  Clear();
  mFixedX.reset();
  mFixedValues.reset();
  mActive = false;
}

namespace {

void WriteRow(std::FILE* file, const std::vector<float>& row) {
  for (const float value : row) std::fprintf(file, "%f,", static_cast<double>(value));
  std::fputc('\n', file);
}

}  // namespace

bool ZQLCurve::ExportCsv(bool newFile, const std::string& path) const {
  std::FILE* file = std::fopen(path.c_str(), newFile ? "wbe" : "abe");
  if (file == nullptr) return false;
  // The x row is written only when there are as many x values as values; two values with one x
  // give a single row.
  if (mXValues.size() == mValues.size()) WriteRow(file, mXValues);
  WriteRow(file, mValues);
  const bool written = std::ferror(file) == 0;
  // fclose comes first in the test, so the file is closed even after a write error, and a failed
  // final flush counts as failure.
  return std::fclose(file) == 0 && written;
}
