#pragma once

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <future>
#include <memory>

// One computed sound map: width x height linear power values (never decibels) over a plotting
// quad in room coordinates, with the time of the audio it was computed from.
//
// The value of plot point k is at row k / width, column k % width. Copy, Clone and
// InterpolatePlot always make new storage. The room position of every point is computed on the
// first request and kept (safe to request from several threads at once). No lock of its own:
// several threads may write values at once as long as each writes different points.
class IntensityPlot {
 public:
  using RoomCoordinates = std::shared_ptr<const ZqMatrix<ZqPoint3<float>>>;

  // 0 x 0 values, default quad and timestamp, averaging interval 0.
  IntensityPlot();
  // Zero-filled width x height values over quad.
  IntensityPlot(int width, int height, ZqQuad3<float> quad);
  IntensityPlot(ZqSize2<int> size, ZqQuad3<float> quad);
  // Takes over data (its columns are the width, its rows the height).
  IntensityPlot(ZqMatrix<float> data, ZqQuad3<float> quad);
  // The deferred room coordinates refer to this object: copy with Copy or Clone instead.
  IntensityPlot(const IntensityPlot&) = delete;
  IntensityPlot& operator=(const IntensityPlot&) = delete;

  // A zero matrix of that size and the quad; room coordinates already requested keep their value.
  void Init(ZqSize2<int> size, ZqQuad3<float> quad);

  float* PlotDataPtr() { return mData.Data(); }
  const ZqMatrix<float>& PlotData() const { return mData; }
  ZqMatrix<float>& PlotData() { return mData; }
  ZqQuad3<float> PlotQuad() const { return mQuad; }
  // One room point per plot point. Throws the geometry error of ZqQuad3::DivideInPoints (on every
  // call) when width or height is below 2.
  RoomCoordinates PlotRoomCoordinates() const;

  ZqSize2<int> Size() const { return ZqSize2<int>(Width(), Height()); }
  int Width() const { return mData.GetNumberOfColumns(); }
  int Height() const { return mData.GetNumberOfRows(); }
  int NumberOfPlotPoints() const { return Width() * Height(); }
  // Column x, row y; range checks as ZqMatrix.
  float& At(int x, int y) { return mData.At(y, x); }
  const float& At(int x, int y) const { return mData.At(y, x); }
  // Row-major linear index.
  float& At(int i) { return mData.At(i); }
  const float& At(int i) const { return mData.At(i); }

  // A new zero matrix of the same size.
  void ZeroPlotData();
  // Values (into new storage), quad, timestamp and averaging interval of other; the room
  // coordinates of this object are not prepared again.
  void Copy(const IntensityPlot& other);

  ZqTimestamp Timestamp() const { return mTimestamp; }
  void SetTimestamp(ZqTimestamp timestamp) { mTimestamp = timestamp; }
  ZqTimeInterval AveragingTimeInterval() const { return mAveragingTimeInterval; }
  void SetAveragingTimeInterval(ZqTimeInterval interval) { mAveragingTimeInterval = interval; }

  // An exact deep copy: InterpolatePlot(*this, 1).
  std::shared_ptr<IntensityPlot> Clone() const;
  // Resampled (bicubic) to (width x factor, height x factor) over the same quad, with the
  // source's timestamp and averaging interval; an exact copy for factor 1. Throws
  // std::runtime_error "Either size need to be non-zero, or the interpolation needs to be
  // non-zero" when the target size is not positive.
  static std::shared_ptr<IntensityPlot> InterpolatePlot(const IntensityPlot& plot, int factor);

 private:
  void PrepareRoomCoordinates();

  ZqMatrix<float> mData;
  ZqQuad3<float> mQuad;
  std::shared_future<RoomCoordinates> mRoomCoordinates;
  ZqTimestamp mTimestamp;
  ZqTimeInterval mAveragingTimeInterval;
};

// The running average of plots over time, point by point, with a combine function called as
// combine(new value, current average value). Its owner calls it from one thread.
class IntensityPlotAverager {
 public:
  explicit IntensityPlotAverager(std::function<double(double, double)> combine);

  // Combines plot into the average when the average is earlier than plot and of its size;
  // otherwise the average restarts as a clone of plot. Returns the running average itself (the
  // next call changes it in place).
  std::shared_ptr<IntensityPlot> AddPlot(const IntensityPlot& plot);
  // Combines plot into the existing average point by point and takes its timestamp. Throws
  // std::bad_function_call for an empty combine function.
  void AddPlotToAverage(const IntensityPlot& plot);

 private:
  std::shared_ptr<IntensityPlot> mAverage;
  std::function<double(double, double)> mCombine;
};
