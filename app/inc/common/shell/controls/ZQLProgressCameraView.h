#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

// A progress overlay: a bar over the upper half with a caption "<prefix> <percent with two
// decimals> %" at its lower edge. setProgress may be called from any thread: it only posts the work to
// the main thread. A progress of 0 or less turns the bar indeterminate (busy); a positive one
// shows it. Main thread otherwise.
class ZQLProgressCameraView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLProgressCameraView(QWidget* parent = nullptr);
  ZQLProgressCameraView(const QRect& frame, QWidget* parent);

  QString prefixText() const { return mPrefixText; }
  // Stored for the next caption; does not redraw.
  void setPrefixText(const QString& prefix) { mPrefixText = prefix; }
  // Progress 0..1, any thread.
  void setProgress(double progress);

  QProgressBar* indicator() const { return mIndicator; }
  QLabel* textField() const { return mTextField; }
  bool indeterminate() const;
  // How often the bar was switched to indeterminate.
  int indeterminateStarts() const { return mIndeterminateStarts; }

 private:
  void showProgress(double progress);

  QProgressBar* mIndicator = nullptr;
  QLabel* mTextField = nullptr;
  QString mPrefixText;
  int mIndeterminateStarts = 0;
};
