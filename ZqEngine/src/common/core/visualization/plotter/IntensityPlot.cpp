#include <core/visualization/plotter/IntensityPlot.h>

#include <core/dsp/image/ZqInterpolation.h>

#include <utility>

IntensityPlot::IntensityPlot() { PrepareRoomCoordinates(); }

IntensityPlot::IntensityPlot(int width, int height, ZqQuad3<float> quad) : mData(height, width), mQuad(quad) {
  PrepareRoomCoordinates();
}

IntensityPlot::IntensityPlot(ZqSize2<int> size, ZqQuad3<float> quad) : IntensityPlot(size.width, size.height, quad) {}

IntensityPlot::IntensityPlot(ZqMatrix<float> data, ZqQuad3<float> quad) : mData(std::move(data)), mQuad(quad) {
  PrepareRoomCoordinates();
}

void IntensityPlot::PrepareRoomCoordinates() {
  // Deferred: the first caller of PlotRoomCoordinates computes it from the size and quad of that
  // moment; an exception is kept and thrown to every caller.
  mRoomCoordinates =
      std::async(std::launch::deferred, [this]() -> RoomCoordinates {
        return std::make_shared<const ZqMatrix<ZqPoint3<float>>>(mQuad.DivideInPoints(Width(), Height()));
      }).share();
}

IntensityPlot::RoomCoordinates IntensityPlot::PlotRoomCoordinates() const { return mRoomCoordinates.get(); }

void IntensityPlot::Init(ZqSize2<int> size, ZqQuad3<float> quad) {
  mData = ZqMatrix<float>(size.height, size.width);
  mQuad = quad;
}

void IntensityPlot::ZeroPlotData() { mData = ZqMatrix<float>(Height(), Width()); }

void IntensityPlot::Copy(const IntensityPlot& other) {
  mData = other.mData.Copy();
  mQuad = other.mQuad;
  mTimestamp = other.mTimestamp;
  mAveragingTimeInterval = other.mAveragingTimeInterval;
}

std::shared_ptr<IntensityPlot> IntensityPlot::Clone() const { return InterpolatePlot(*this, 1); }

std::shared_ptr<IntensityPlot> IntensityPlot::InterpolatePlot(const IntensityPlot& plot, int factor) {
  const ZqSize2<int> target(plot.Width() * factor, plot.Height() * factor);
  ZqMatrix<float> data = (target == plot.Size() && plot.NumberOfPlotPoints() == 0)
                             ? ZqMatrix<float>(plot.Height(), plot.Width())
                             : ZqDsp::Interpolate(plot.mData, target, 0.0, 0.0, ZqDsp::Interpolation::Cubic);
  auto result = std::make_shared<IntensityPlot>(std::move(data), plot.mQuad);
  result->mTimestamp = plot.mTimestamp;
  result->mAveragingTimeInterval = plot.mAveragingTimeInterval;
  return result;
}

IntensityPlotAverager::IntensityPlotAverager(std::function<double(double, double)> combine)
    : mCombine(std::move(combine)) {}

std::shared_ptr<IntensityPlot> IntensityPlotAverager::AddPlot(const IntensityPlot& plot) {
  if (mAverage && mAverage->Timestamp() < plot.Timestamp() && mAverage->Size() == plot.Size()) {
    AddPlotToAverage(plot);
  } else {
    mAverage = plot.Clone();
  }
  return mAverage;
}

void IntensityPlotAverager::AddPlotToAverage(const IntensityPlot& plot) {
  mAverage->SetTimestamp(plot.Timestamp());
  const int count = plot.NumberOfPlotPoints();
  for (int i = 0; i < count; ++i) {
    float& average = mAverage->At(i);
    average = static_cast<float>(mCombine(static_cast<double>(plot.At(i)), static_cast<double>(average)));
  }
}
