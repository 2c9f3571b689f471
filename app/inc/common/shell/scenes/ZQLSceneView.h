#pragma once

#include <shell/widgets/ZQLWrappingLabel.h>

#include <QWidget>

class QAction;
class QIcon;
class QLabel;
class QProgressBar;
class QToolButton;

// One row of the scenes list: the scene's name (on as many lines as it needs) beside its actions
// ("Export scene...", "Rename scene...", "Delete scene...") behind the action button, under them
// its thumbnail and two time texts, and the load of its full scene as a progress bar whose text
// takes the second time text's place. Main thread.
class ZQLSceneView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLSceneView(QWidget* parent = nullptr);

  void setTexts(const QString& name, const QString& time0, const QString& time1);
  void setThumbnail(const QIcon& icon);
  // Below 1 the bar shows the fraction and the text stands in the second time field; at 1 or
  // above the time text is back and the bar hidden.
  void setProgress(double fraction, const QString& text);
  // The actions are offered while the owner allows them and the scene is loaded.
  void setActionsEnabled(bool enabled);
  void setLoaded(bool loaded);
  // The height the row needs to show its texts whole at that width.
  int heightForWidth(int width) const override;

  QLabel* thumbnailView() const { return mThumbnail; }
  ZQLWrappingLabel* sceneNameField() const { return mName; }
  ZQLWrappingLabel* sceneTimeField0() const { return mTime0; }
  ZQLWrappingLabel* sceneTimeField1() const { return mTime1; }
  QToolButton* actionSegment() const { return mActions; }
  QProgressBar* progressIndicator() const { return mProgress; }
  QAction* exportAction() const { return mExport; }
  QAction* renameAction() const { return mRename; }
  QAction* deleteAction() const { return mDelete; }

 private:
  void updateUi();

  QLabel* mThumbnail;
  ZQLWrappingLabel* mName;
  ZQLWrappingLabel* mTime0;
  ZQLWrappingLabel* mTime1;
  QToolButton* mActions;
  QProgressBar* mProgress;
  QAction* mExport;
  QAction* mRename;
  QAction* mDelete;
  QString mTime1Text;
  bool mActionsEnabled = true;
  bool mLoaded = false;
};
