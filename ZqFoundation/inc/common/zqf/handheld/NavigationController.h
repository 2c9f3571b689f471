#pragma once

#include <zqf/handheld/ZqViewController.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The top-level screen of a handheld unit: a root screen that never leaves, a stack of screens
// pushed above it and at most one modal screen. Routes button events to the screen on top,
// draws its frames, slides pushed and popped screens in over 200 ms, returns to the root and
// dims the display after a time without input. Every operation runs on the display's work
// queue; no locks.
template <typename Hardware>
class NavigationController : public ZqEmbeddedScreenController<Hardware> {
 public:
  using Screen = ZqViewController<Hardware>;
  using Frame = ZqScreenFrame<Hardware>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;

  // On the Fendral the root shows the held-power-button progress: ShowPowerButtonHeldProgressBar.
  template <typename Root>
  explicit NavigationController(std::shared_ptr<Root> root, Clock clock = {})
      : NavigationController(std::shared_ptr<Screen>(root), PowerButtonHeldFunction(root), std::move(clock)) {}
  ~NavigationController() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  void Teardown(ZqDisplayDevice& display) override;
  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;

  void PushController(ZqDisplayDevice& display, std::shared_ptr<Screen> controller, bool animated);
  // Only the root on the stack: nothing (the root never leaves).
  void PopController(ZqDisplayDevice& display, bool animated);
  void PresentModalViewControllerWithTimeout(ZqDisplayDevice& display, std::shared_ptr<Screen> controller,
                                             std::chrono::milliseconds duration,
                                             std::function<void(ZqDisplayDevice&)> timeout);
  // A modal screen already shown leaves first.
  void PresentModalViewController(ZqDisplayDevice& display, std::shared_ptr<Screen> controller);
  void DismissModalViewController(ZqDisplayDevice& display);
  void PopToRootController(ZqDisplayDevice& display);
  void SetPopToRootControllerTimeoutWithNoUserInteraction(ZqDisplayDevice& display, std::chrono::milliseconds timeout);
  void SetDimScreenTimeoutWithNoUserInteraction(ZqDisplayDevice& display, std::chrono::milliseconds timeout,
                                                typename Screen::DimFunction dim);

  // The screen that gets events and frames.
  const std::shared_ptr<Screen>& Current() const { return current_; }
  size_t StackSize() const { return stack_.size(); }
  bool IsDimmed() const { return dimmed_; }
  bool InTransition() const { return static_cast<bool>(outgoing_); }

 private:
  class NavItem;
  using PowerFunction = std::function<void(ZqDisplayDevice&)>;

  NavigationController(std::shared_ptr<Screen> root, PowerFunction powerButtonHeld, Clock clock);
  template <typename Root>
  static PowerFunction PowerButtonHeldFunction(const std::shared_ptr<Root>& root) {
    if constexpr (requires(Root & r, ZqDisplayDevice & d) { r.ShowPowerButtonHeldProgressBar(d); }) {
      Root* raw = root.get();
      return [raw](ZqDisplayDevice& display) { raw->ShowPowerButtonHeldProgressBar(display); };
    } else {
      return {};
    }
  }

  void PresentModal(ZqDisplayDevice& display, std::shared_ptr<Screen> controller, std::chrono::milliseconds duration,
                    std::function<void(ZqDisplayDevice&)> timeout, NavItem* owner);
  void SetDim(ZqDisplayDevice& display, std::chrono::milliseconds timeout, typename Screen::DimFunction dim,
              const Screen* owner);
  void Show(ZqDisplayDevice& display, const std::shared_ptr<Screen>& screen, std::function<void()> close);
  void Exit(ZqDisplayDevice& display, const std::shared_ptr<Screen>& screen);
  void StartTransition(ZqDisplayDevice& display, bool push);
  void Redraw();
  void RearmReturnToRoot(ZqDisplayDevice& display);
  void RearmDim(ZqDisplayDevice& display);
  const std::shared_ptr<Screen>& TopOrRoot() const { return stack_.empty() ? root_ : stack_.back(); }

  std::shared_ptr<Screen> root_;
  std::shared_ptr<Screen> current_;
  std::shared_ptr<Screen> outgoing_;
  bool outgoingExitPending_ = false;  // a popped screen that leaves when its slide ends
  std::shared_ptr<Screen> modal_;
  BuzzerFunction buzzer_;
  std::function<void()> close_;
  std::function<void()> redraw_;
  std::vector<std::shared_ptr<Screen>> stack_;
  double progress_ = 0.0;
  bool pushing_ = true;
  std::chrono::steady_clock::time_point transitionStart_{};
  std::unique_ptr<Frame> incomingSnapshot_;
  std::unique_ptr<Frame> outgoingSnapshot_;
  int32_t returnToRootTimer_ = -1;
  std::chrono::milliseconds returnToRootTimeout_{-1};
  int32_t powerButtonTimer_ = -1;
  bool powerButtonHeld_ = false;
  int32_t dimTimer_ = -1;
  std::chrono::milliseconds dimTimeout_{-1};
  bool dimmed_ = false;
  typename Screen::DimFunction dim_;
  const Screen* dimOwner_ = nullptr;  // the screen that set the dim function
  PowerFunction powerButtonHeldFunction_;
  Clock clock_;
  // One item per shown screen, so that what a screen armed ends when it leaves.
  std::map<const Screen*, std::shared_ptr<NavItem>> items_;
  std::vector<std::shared_ptr<NavItem>> retired_;  // items of screens that left during this call
  // Timer functions hold this weakly: none runs after the controller has gone.
  std::shared_ptr<NavigationController*> self_;
};
