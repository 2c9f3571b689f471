#pragma once

#include <zqf/handheld/ZqEmbeddedScreenController.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

template <typename Hardware>
class NavigationController;

// The base of every screen that a navigation controller shows. The controller hands the screen
// its navigation item while the screen is shown; the teardown (when the screen leaves) calls
// ExitView and then drops the item.
template <typename Hardware>
class ZqViewController : public ZqEmbeddedScreenController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using DimFunction = std::function<bool(Frame&, ZqDisplayDevice&)>;

  // Through this a shown screen drives the navigation controller that shows it.
  class NavigationItem {
   public:
    virtual ~NavigationItem() = default;
    virtual void PushController(ZqDisplayDevice& display, std::shared_ptr<ZqViewController> controller,
                                bool animated) = 0;
    virtual void PopController(ZqDisplayDevice& display, bool animated) = 0;
    // Shows the screen modally and runs `timeout` after `duration` (not once this screen has
    // left); the return to the root is put off by the duration.
    virtual void PresentModalViewControllerWithTimeout(ZqDisplayDevice& display,
                                                       std::shared_ptr<ZqViewController> controller,
                                                       std::chrono::milliseconds duration,
                                                       std::function<void(ZqDisplayDevice&)> timeout) = 0;
    virtual void PresentModalViewController(ZqDisplayDevice& display, std::shared_ptr<ZqViewController> controller) = 0;
    virtual void DismissModalViewController(ZqDisplayDevice& display) = 0;
    virtual void PopToRootController(ZqDisplayDevice& display) = 0;
    // A timeout of zero or less switches the return to the root off.
    virtual void SetPopToRootControllerTimeoutWithNoUserInteraction(ZqDisplayDevice& display,
                                                                    std::chrono::milliseconds timeout) = 0;
    // After `timeout` without input every frame goes to `dim` first; it draws the dimmed screen
    // and gives true, or false when the screen must not dim now.
    virtual void SetDimScreenTimeoutWithNoUserInteraction(ZqDisplayDevice& display, std::chrono::milliseconds timeout,
                                                          DimFunction dim) = 0;
  };

  void Teardown(ZqDisplayDevice& display) override {
    ExitView(display);
    navigationItem_ = nullptr;
  }
  // Called once when the screen leaves its navigation controller; nothing unless overridden.
  virtual void ExitView(ZqDisplayDevice&) {}

  // The item of the navigation controller that shows this screen.
  NavigationItem& GetNavigationItem() const {
    if (!navigationItem_) {
      throw std::runtime_error("ZqViewController::NavigationItem: Getting navigation item before init or after exit");
    }
    return *navigationItem_;
  }
  bool HasNavigationItem() const { return navigationItem_ != nullptr; }

 private:
  friend class NavigationController<Hardware>;
  NavigationItem* navigationItem_ = nullptr;
};
