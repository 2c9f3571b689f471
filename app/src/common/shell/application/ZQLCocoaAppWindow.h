#pragma once

#include <QMainWindow>

#include <memory>

namespace Ui {
class ZQLCocoaAppWindow;
}

class ZQLCocoaApplicationDelegate;

// The main window, from its form "ZQLCocoaAppWindow.ui": the video area over the speech-muting
// banner and the control bar. Closing it asks the application's delegate; a space typed into it
// that nothing took triggers the menu entry bound to the space bar.
class ZQLCocoaAppWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit ZQLCocoaAppWindow(QWidget* parent = nullptr);
  ~ZQLCocoaAppWindow() override;

  Ui::ZQLCocoaAppWindow& ui() { return *mUi; }
  void setDelegate(ZQLCocoaApplicationDelegate* delegate) { mDelegate = delegate; }

 signals:
  // The window closed and the application is to quit.
  void closedToQuit();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::unique_ptr<Ui::ZQLCocoaAppWindow> mUi;
  ZQLCocoaApplicationDelegate* mDelegate = nullptr;
};
