#pragma once

// The main view's controls as its controller drives them, over the window's widgets. Each
// adapter is a child of its widget and goes with it.
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/widgets/ZQLSimpleColorView.h>
#include <shell/widgets/ZQLToggleButton.h>

#include <QObject>
#include <QWidget>

class ZQLToggleControlAdapter : public QObject, public ZQLToggleControl {
 public:
  explicit ZQLToggleControlAdapter(ZQLToggleButton& button) : QObject(&button), mButton(button) {}
  bool selected() const override { return mButton.selected(); }
  void setSelected(bool selected) override { mButton.setSelected(selected); }
  void setToggleChangedBlock(std::function<void()> block) override {
    mButton.setToggleChangedBlock([block = std::move(block)](ZQLToggleButton&) {
      if (block) block();
    });
  }

 private:
  ZQLToggleButton& mButton;
};

// Black at alpha 0.6 while shown; hidden otherwise.
class ZQLPrivacyBannerAdapter : public QObject, public ZQLPrivacyBanner {
 public:
  explicit ZQLPrivacyBannerAdapter(ZQLSimpleColorView& view) : QObject(&view), mView(view) {}
  void setBannerShown(bool shown) override {
    if (shown) mView.setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    mView.setVisible(shown);
  }

 private:
  ZQLSimpleColorView& mView;
};

class ZQLHideableViewAdapter : public QObject, public ZQLHideableView {
 public:
  explicit ZQLHideableViewAdapter(QWidget& view) : QObject(&view), mView(view) {}
  void setHidden(bool hidden) override { mView.setHidden(hidden); }
  bool isHidden() const override { return mView.isHidden(); }

 private:
  QWidget& mView;
};
