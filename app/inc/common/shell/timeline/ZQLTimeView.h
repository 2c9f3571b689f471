#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <QChar>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZQLAppTheme;

// One offered time mode of the time display.
struct ZQLTimeViewTimeModeHolder {
  std::string label;
  bool enabled = true;
  bool active = false;

  static ZQLTimeViewTimeModeHolder modeWithLabel(std::string label, bool enabled) {
    return ZQLTimeViewTimeModeHolder{std::move(label), enabled, false};
  }
};

// Follows the time display's active mode.
class ZQLTimeViewModeObserver {
 public:
  virtual ~ZQLTimeViewModeObserver() = default;
  virtual void modeChanged(int mode) = 0;
};

// The time display of the button bar: one time in segment-style glyphs, the row of time modes
// above it and, in the wall-clock modes, the date beside it. Modes: 0 "UTC" and 1 the local zone's
// abbreviation (time of day of the current time), 2 "ELAPSED" (current - start), 3 "REMAINING"
// (end - current), 4 "TOTAL" (end - start). Live time (0) offers 0 and 1, plus 2 while recording;
// file time (1) offers all five. A click moves to the next enabled mode. Time updates redraw at
// most 20 times a second. Main thread.
class ZQLTimeView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kNoTime = "--:--:--.---";
  // What the button bar gives the view: its height and the glyphs' pixel size.
  static constexpr int kBarHeight = 24;
  static constexpr int kBarGlyphPixelSize = 13;

  explicit ZQLTimeView(QWidget* parent = nullptr);

  void setTimeShowing(int timeShowing);
  int timeShowing() const { return mTimeShowing; }
  void setRecording(bool recording);
  bool recording() const { return mRecording; }
  void setTimeStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& stop, const ZQLStreamTimestamp& current);
  // Throws ZqException (InvalidInput) for an index outside the offered modes or a disabled mode.
  void setActiveTimeMode(int mode);
  int activeTimeMode() const { return mActiveTimeMode; }
  void nextMode();
  // Held weakly; a gone observer is dropped at the next mode change.
  void addWeakObserver(std::weak_ptr<ZQLTimeViewModeObserver> observer);
  std::size_t observerCount() const { return mObservers.size(); }

  const std::vector<ZQLTimeViewTimeModeHolder>& timeModes() const { return mTimeModes; }
  void setTimeModes(std::vector<ZQLTimeViewTimeModeHolder> modes) { mTimeModes = std::move(modes); }
  const std::map<QChar, QImage>& glyphMasks() const { return mGlyphMasks; }
  void setGlyphMasks(std::map<QChar, QImage> masks) { mGlyphMasks = std::move(masks); }
  // The masks of the view's characters, drawn at a pixel size (the view's own are 22).
  static std::map<QChar, QImage> makeGlyphMasks(int pixelSize);

  // The text shown in the active mode, kNoTime while a time is missing.
  QString timeString() const;
  // "HH:MM:SS.mmm" of |seconds|: hours not limited to 24, milliseconds truncated.
  static QString formatInterval(double seconds);
  // The sum of the glyphs' widths by the tallest glyph.
  QSizeF measureTimeString(const QString& text) const;
  // The date shown beside the time in modes 0 and 1 ("MMM dd y"), empty otherwise.
  QString dateString() const;
  // The abbreviation of the local time zone now.
  static std::string localZoneAbbreviation();
  // How many redraws were asked for.
  int redrawRequests() const { return mRedrawRequests; }
  // Which characters of the text are drawn dim (leading zeros and the separators between them).
  static std::vector<bool> dimCharacters(const QString& text);

  // The display's rounded rectangle, inside which everything is drawn.
  QPainterPath displayShape() const;
  // Where the shown time's glyphs put ink, and the mode row's labels (from the first label's left
  // to the last's right, cap height to baseline), at the view's size. The mode row lies above the
  // time; spare height is shared out around and between them.
  QRectF timeGlyphRect() const;
  QRectF timeModeRowRect() const;
  // One offered mode's label in that row (empty for a disabled one or an index outside the
  // modes). A row wider than the display slides to show the active label whole.
  QRectF timeModeLabelRect(int mode) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct Layout {
    QRectF glyphs;               // the glyphs' ink
    double maskTop = 0;          // where their masks' top row goes
    QRectF modeRow;              // the labels' ink
    std::vector<QRectF> labels;  // each mode's, empty for a disabled one
    double modeBaseline = 0;
  };
  Layout layout(const QString& text) const;
  void updateFormatters();
  void requestRedraw();
  QString formatTimeOfDay(const ZQLStreamTimestamp& stamp) const;

  const ZQLAppTheme& mTheme;
  int mActiveTimeMode = 1;
  std::vector<ZQLTimeViewTimeModeHolder> mTimeModes;
  int mTimeShowing = 0;
  bool mRecording = false;
  std::optional<ZQLStreamTimestamp> mFileStartTime;
  std::optional<ZQLStreamTimestamp> mFileEndTime;
  std::optional<ZQLStreamTimestamp> mFileCurrentTime;
  std::optional<ZQLStreamTimestamp> mLastDrawTime;
  bool mLocalTime = true;
  std::vector<std::weak_ptr<ZQLTimeViewModeObserver>> mObservers;
  std::map<QChar, QImage> mGlyphMasks;
  int mRedrawRequests = 0;
};
