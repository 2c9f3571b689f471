#pragma once

#include <QPointer>
#include <QWidget>

// Stands in for a child view that comes later. In embed mode the child is put inside the
// placeholder and fills it; otherwise it takes the placeholder's place in the placeholder's
// parent layout (and gives it back when the child is taken away). Main thread.
class ZQLPlaceholderView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLPlaceholderView(QWidget* parent = nullptr);

  bool embedViewInsteadOfReplaceView() const { return mEmbed; }
  void setEmbedViewInsteadOfReplaceView(bool embed) { mEmbed = embed; }
  // The view shown for this placeholder, or null. The same view again changes nothing.
  QWidget* view() const { return mView; }
  void setView(QWidget* view);

  // Puts the new view where the old one is in the old one's parent layout; the old one leaves it.
  static void replaceView(QWidget* oldView, QWidget* newView);
  // Adds the view inside the placeholder, filling it with no margin.
  void embedView(QWidget* view);

 private:
  bool mEmbed = false;
  QPointer<QWidget> mView;
};
