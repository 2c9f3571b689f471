#pragma once

#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/OpenGlTextRenderer.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/ZqColor.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class OpenGlView;
class RpmProcessing;

// The result of an order analysis as a colour-coded matrix: rotational speed (RPM) on one axis,
// frequency on the other (frequency across and RPM up initially; SetSwitchAxes(false) turns
// them), each cell coloured by its level relative to the loudest cell: transparent at the
// processing's dynamic range below it and beneath, then cyan, yellow, orange and red at the
// loudest. A frame with ticks, labels and axis titles surrounds it; the pointer's speed,
// frequency, level and order are read out beside it with the line of constant order through
// it; a drag marks a selection in RPM and Hz that the window turns into a time range and a
// frequency band. Ranges, counts and the dynamic range come from the RpmProcessing, which the
// view only holds weakly; the level matrix (R speed columns by F frequency rows, row after row;
// the processing's is 1024 x 1024, and the view needs as many rows as columns) is handed in by
// setPlotData.
//
// Drawing coordinates are view pixels with the origin at the centre, y up; pointer positions
// have their origin at the top-left corner, y down. The plot area is the view less margins of
// 1.5 times the width and twice the height of the text "99.99".
//
// Threads: everything on the view's drawing thread, except setPlotData, which the processing's
// thread calls when a pass is complete (the matrix pointer and the new-data flag are handed over
// atomically). The view reads the processing's own matrix through a copy taken under the
// processing's lock, so a pass rewriting it never tears a frame. The colours are computed and
// uploaded only after new data, a new dynamic range or a switch of the axes.
class RpmSpectrogramView : public OpenGlContent {
 public:
  static constexpr int kOrderAnalysisFinished = 3;

  explicit RpmSpectrogramView(std::shared_ptr<RpmProcessing> processing);
  // Logs the text renderer's error when GLDestroy was missed; no GL call.
  ~RpmSpectrogramView() override;
  RpmSpectrogramView(const RpmSpectrogramView&) = delete;
  RpmSpectrogramView& operator=(const RpmSpectrogramView&) = delete;

  // The matrix to show (not owned; it must live while shown), from any thread; minimum and
  // maximum are not used. Requests a redraw.
  void setPlotData(float* data, float minimum, float maximum);
  // The processing's dynamic range changed: the colours are made again. Requests a redraw.
  void setSpectrogramRangeUpdated();
  // true: frequency across and RPM up. Requests a redraw.
  void SetSwitchAxes(bool switched);
  bool GetSwitchAxes() const { return mSwitchedAxes; }
  // Called when a drag selection is completed (at the release).
  void SetOnNewSelection(std::function<void()> callback) { mOnNewSelection = std::move(callback); }
  // x: RPM, y: Hz.
  ZqRectangle2<float> GetRpmSelection() const;
  // In pointer coordinates.
  ZqRectangle2<int> GetPixelSelection() const;
  ZqPoint2<int> GetPixelSelectionStop() const { return mSelectionStopPixel; }
  bool IsSelectionActive() const { return mSelectionActive; }
  void ClearSelection();
  OpenGlView* GetOpenGlView() const { return mView; }

  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  void GLViewSizeUpdated(ZqSize2<float> size) override;
  void GLDraw() override;
  // (width, width / 2) for a width of at least 0, else (2 height, height).
  ZqSize2<float> GetPreferredSize(ZqSize2<float> available) override;
  // Each returns true while the processing exists. Only the left button selects; before the
  // analysis has finished a press or drag only asks for a redraw.
  bool HandleMousePressed(MouseButton button, int x, int y) override;
  bool HandleMouseReleased(MouseButton button, int x, int y) override;
  bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) override;
  bool HandleMouseHover(int x, int y) override;

  // Values to drawing coordinates along the horizontal and vertical axis, and pointer pixels
  // (measured from the left, respectively the bottom edge) back to values, limited to the plot.
  float XConvertFromValueToPixel(float value, float max, float min) const;
  float YConvertFromValueToPixel(float value, float max, float min) const;
  float XConvertFromPixelToValue(float pixel, float max, float min) const;
  float YConvertFromPixelToValue(float pixel, float max, float min) const;
  // The RPM (first) and frequency (second) ranges; 0 without the processing.
  float GetFirstAxisMin() const;
  float GetFirstAxisMax() const;
  float GetSecondAxisMin() const;
  float GetSecondAxisMax() const;
  std::shared_ptr<RpmProcessing> GetStrongProcessing() const { return mProcessing.lock(); }
  // The (RPM, Hz) of a pointer position, the nearest bound outside the plot.
  ZqPoint2<float> GetCoordinates(int x, int y) const;
  // The level read-out for a pointer position strictly inside the plot: the cell shown there.
  void MarkTarget(int x, int y);
  bool IsHoverActive() const { return mHoverActive; }
  ZqPoint2<float> GetHoverValue() const { return mHoverValue; }
  // As "85.27dB".
  const std::string& GetLevelText() const { return mLevelText; }

  // 0 to 1 over transparent, cyan, yellow, orange and red; outside it the ends.
  static ZqColor GetColormapColor(float x);
  // 20 log10(value) + 120; -200 for 0.
  static float GetDbaValue(float value);
  // The grid's tick step for an axis of that range: 10 below 100, then 20, 50, 100, 200 and 500
  // below 200, 500, 1000, 2000 and 5000, else 1000; 10 for a range that is not a number.
  static float GetTickStep(float range);

  void ComputeTextureData();
  void drawGrid();
  void drawLine(float slope);
  void drawLines(const std::vector<std::pair<float, float>>& points, std::pair<float, float> xRange,
                 std::pair<float, float> yRange);
  void drawSelection();
  void drawSelection(float x1, float x2, float y1, float y2, std::pair<float, float> xRange,
                     std::pair<float, float> yRange);
  // The line of order k, frequency = k x RPM; the harmonics 1 to the processing's highest order.
  void drawHarmonic(float k);
  void drawAllHarmonics();

  // The packed colours of the last computation, a row of R per frequency (or RPM) bin from the
  // bottom; and how often they went to the texture.
  const std::vector<uint32_t>& GetTexels() const { return mTexels; }
  int GetTextureUploads() const { return mTextureUploads; }

 private:
  std::pair<float, float> RpmRange() const { return {GetFirstAxisMin(), GetFirstAxisMax()}; }
  std::pair<float, float> FrequencyRange() const { return {GetSecondAxisMin(), GetSecondAxisMax()}; }
  std::pair<float, float> HorizontalRange() const { return mSwitchedAxes ? FrequencyRange() : RpmRange(); }
  std::pair<float, float> VerticalRange() const { return mSwitchedAxes ? RpmRange() : FrequencyRange(); }
  bool Finished() const;
  bool InsideRanges(ZqPoint2<float> value) const;
  ZqPoint2<int> ClampedToPlot(int x, int y) const;
  void ReadViewSize();
  void RequestRedraw();
  void DrawText(float x, float y, const std::string& text);
  void DrawHover();
  // The cells the colours are made of: a copy of the processing's own matrix, or the given one.
  const float* Cells(const RpmProcessing& processing, size_t count);

  ZqPoint2<float> mHoverValue{-1.0f, 0.0f};
  ZqPoint2<float> mSelectionStartValue;
  ZqPoint2<float> mSelectionEndValue;
  ZqPoint2<int> mSelectionStartPixel;
  ZqPoint2<int> mSelectionStopPixel;
  bool mSelectionActive = false;
  bool mSwitchedAxes = true;
  std::atomic<bool> mNewData{false};
  std::atomic<OpenGlView*> mView{nullptr};
  float mViewWidth = 0.0f;
  float mViewHeight = 0.0f;
  float mHalfWidth = 0.0f;
  float mHalfHeight = 0.0f;
  float mMarginX = 0.0f;
  float mMarginY = 0.0f;
  float mTickLength = 0.0f;
  OpenGlTextRenderer mTextRenderer;
  std::atomic<float*> mPlotData{nullptr};
  uint32_t mTextureName = 0;
  std::vector<uint32_t> mTexels;
  bool mTexelsUploaded = false;
  int mTextureUploads = 0;
  std::vector<float> mCellCopy;
  bool mHoverActive = false;
  int mHoverPixelX = 0;
  int mHoverPixelY = 0;
  std::string mLevelText;
  std::weak_ptr<RpmProcessing> mProcessing;
  std::function<void()> mOnNewSelection;
};
