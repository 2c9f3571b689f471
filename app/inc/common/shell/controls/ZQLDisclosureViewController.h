#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;

namespace Ui {
class ZQLDisclosureViewController;
}

// A collapsible panel: a header row (disclosure button, title, optional extra header view at the
// right) above a content view that folds away with an animation, leaving only the header. The
// state changes when the animation ends; then disclosureStateChanged is called (a hook for
// subclasses) and stateChanged sent, once per completed fold or unfold. A toggle during an
// animation is decided by the state before it. The panel owns its disclosed and header views.
// Main thread.
class ZQLDisclosureViewController : public QWidget {
  Q_OBJECT
  // The height limit that the folding animation moves (a window is resized with it).
  Q_PROPERTY(int foldHeight READ foldHeight WRITE setFoldHeight)

 public:
  static constexpr int kHeaderHeight = 22;
  // The platform's default animation duration.
  static constexpr int kAnimationMs = 250;

  // Loads the header from the interface file "ZQLDisclosureViewController"; the panel starts open.
  explicit ZQLDisclosureViewController(QWidget* parent = nullptr);
  ~ZQLDisclosureViewController() override;

  void setTitle(const QString& title);

  QWidget* disclosedView() const { return mDisclosedView; }
  // Installs the content below the header (hidden while folded); the previous one is deleted.
  // The same view again changes nothing.
  void setDisclosedView(QWidget* view);
  QWidget* disclosureHeaderView() const { return mDisclosureHeaderView; }
  // Installs a view at the right end of the header, after the title; the previous one is deleted.
  void setDisclosureHeaderView(QWidget* view);

  bool disclosureIsClosed() const { return mDisclosureIsClosed; }
  // Folds an open panel or unfolds a folded one (the disclosure button's action).
  void toggleDisclosure();

  QToolButton* disclosureButton() const { return mDisclosureButton; }
  QLabel* titleTextField() const { return mTitleTextField; }
  QWidget* headerView() const { return mHeaderView; }
  // The animation that folds and unfolds the panel (its height limit), made at the first fold.
  QPropertyAnimation* closingConstraint() const { return mClosingConstraint; }
  int foldHeight() const { return maximumHeight(); }
  void setFoldHeight(int height);

 signals:
  void stateChanged(ZQLDisclosureViewController* sender, bool closed);

 protected:
  // Called after each completed fold (true) or unfold (false); empty here.
  virtual void disclosureStateChanged(bool closed);

 private:
  void finishFolding();
  void finishUnfolding();

  std::unique_ptr<Ui::ZQLDisclosureViewController> mUi;
  QPointer<QWidget> mDisclosedView;
  QPointer<QWidget> mDisclosureHeaderView;
  bool mDisclosureIsClosed = false;
  QToolButton* mDisclosureButton = nullptr;
  QLabel* mTitleTextField = nullptr;
  QWidget* mHeaderView = nullptr;
  QPropertyAnimation* mClosingConstraint = nullptr;
  QVBoxLayout* mLayout = nullptr;
  bool mFolding = false;
};
