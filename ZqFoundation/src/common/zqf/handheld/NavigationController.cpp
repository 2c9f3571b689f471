#include <zqf/handheld/NavigationController.h>

#include <zqf/image/ZqImgDrawing.h>

#include <cmath>
#include <type_traits>

// The item a shown screen holds: forwards to the controller and keeps the ids of the timeouts
// that the screen armed, which end when the screen leaves.
template <typename Hardware>
class NavigationController<Hardware>::NavItem : public ZqViewController<Hardware>::NavigationItem {
 public:
  NavItem(NavigationController& controller, const Screen* owner) : controller_(controller), owner_(owner) {}

  void PushController(ZqDisplayDevice& display, std::shared_ptr<Screen> controller, bool animated) override {
    controller_.PushController(display, std::move(controller), animated);
  }
  void PopController(ZqDisplayDevice& display, bool animated) override { controller_.PopController(display, animated); }
  void PresentModalViewControllerWithTimeout(ZqDisplayDevice& display, std::shared_ptr<Screen> controller,
                                             std::chrono::milliseconds duration,
                                             std::function<void(ZqDisplayDevice&)> timeout) override {
    controller_.PresentModal(display, std::move(controller), duration, std::move(timeout), this);
  }
  void PresentModalViewController(ZqDisplayDevice& display, std::shared_ptr<Screen> controller) override {
    controller_.PresentModalViewController(display, std::move(controller));
  }
  void DismissModalViewController(ZqDisplayDevice& display) override {
    controller_.DismissModalViewController(display);
  }
  void PopToRootController(ZqDisplayDevice& display) override { controller_.PopToRootController(display); }
  void SetPopToRootControllerTimeoutWithNoUserInteraction(ZqDisplayDevice& display,
                                                          std::chrono::milliseconds timeout) override {
    controller_.SetPopToRootControllerTimeoutWithNoUserInteraction(display, timeout);
  }
  void SetDimScreenTimeoutWithNoUserInteraction(ZqDisplayDevice& display, std::chrono::milliseconds timeout,
                                                typename Screen::DimFunction dim) override {
    controller_.SetDim(display, timeout, std::move(dim), owner_);
  }

  std::vector<int32_t> timeouts;

 private:
  NavigationController& controller_;
  const Screen* owner_;
};

template <typename Hardware>
NavigationController<Hardware>::NavigationController(std::shared_ptr<Screen> root, PowerFunction powerButtonHeld,
                                                     Clock clock)
    : root_(std::move(root)),
      current_(root_),
      powerButtonHeldFunction_(std::move(powerButtonHeld)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      self_(std::make_shared<NavigationController*>(this)) {}

template <typename Hardware>
NavigationController<Hardware>::~NavigationController() = default;

template <typename Hardware>
void NavigationController<Hardware>::Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
                                          std::function<void()> redraw) {
  buzzer_ = std::move(buzzer);
  close_ = std::move(close);
  redraw_ = std::move(redraw);
  Show(display, root_, [this, &display] { PopController(display, true); });
}

template <typename Hardware>
void NavigationController<Hardware>::Teardown(ZqDisplayDevice& display) {
  display.CancelTimeout(returnToRootTimer_);
  returnToRootTimer_ = -1;
  display.CancelTimeout(dimTimer_);
  dimTimer_ = -1;
  if (outgoingExitPending_) Exit(display, outgoing_);
  outgoingExitPending_ = false;
  for (const auto& screen : stack_) Exit(display, screen);
  current_ = root_;
  Exit(display, root_);
  buzzer_ = {};
  close_ = {};
  redraw_ = {};
}

template <typename Hardware>
void NavigationController<Hardware>::Show(ZqDisplayDevice& display, const std::shared_ptr<Screen>& screen,
                                          std::function<void()> close) {
  std::shared_ptr<NavItem>& item = items_[screen.get()];
  if (!item) item = std::make_shared<NavItem>(*this, screen.get());
  screen->navigationItem_ = item.get();
  screen->Init(display, buzzer_, std::move(close), redraw_);
}

template <typename Hardware>
void NavigationController<Hardware>::Exit(ZqDisplayDevice& display, const std::shared_ptr<Screen>& screen) {
  if (!screen || !screen->navigationItem_) return;  // left already
  const auto found = items_.find(screen.get());
  if (found != items_.end()) {
    for (const int32_t id : found->second->timeouts) display.CancelTimeout(id);
  }
  if (dimOwner_ == screen.get()) {
    display.CancelTimeout(dimTimer_);
    dimTimer_ = -1;
    dim_ = {};
    dimOwner_ = nullptr;
  }
  screen->Teardown(display);
  screen->navigationItem_ = nullptr;
  // The item may be the caller's: it goes once this call has returned to the queue.
  if (found != items_.end()) {
    std::shared_ptr<NavItem> item = std::move(found->second);
    items_.erase(found);
    retired_.push_back(std::move(item));
  }
}

template <typename Hardware>
void NavigationController<Hardware>::Redraw() {
  if (redraw_) redraw_();
}

template <typename Hardware>
void NavigationController<Hardware>::StartTransition(ZqDisplayDevice& display, bool push) {
  if (outgoingExitPending_) Exit(display, outgoing_);
  outgoingExitPending_ = false;
  incomingSnapshot_.reset();
  outgoingSnapshot_.reset();
  pushing_ = push;
  progress_ = 0.0;
  outgoing_ = current_;
  transitionStart_ = clock_();
}

template <typename Hardware>
void NavigationController<Hardware>::RearmReturnToRoot(ZqDisplayDevice& display) {
  display.CancelTimeout(returnToRootTimer_);
  returnToRootTimer_ = -1;
  if (returnToRootTimeout_.count() > 0) {
    std::weak_ptr<NavigationController*> self = self_;
    returnToRootTimer_ = display.SetTimeout(returnToRootTimeout_, false, [self](ZqDisplayDevice& d) {
      if (auto controller = self.lock()) (*controller)->PopToRootController(d);
    });
  }
}

template <typename Hardware>
void NavigationController<Hardware>::RearmDim(ZqDisplayDevice& display) {
  display.CancelTimeout(dimTimer_);
  dimTimer_ = -1;
  if (dimTimeout_.count() > 0) {
    std::weak_ptr<NavigationController*> self = self_;
    dimTimer_ = display.SetTimeout(dimTimeout_, false, [self](ZqDisplayDevice&) {
      if (auto controller = self.lock()) (*controller)->dimmed_ = true;
    });
  }
}

template <typename Hardware>
void NavigationController<Hardware>::PushController(ZqDisplayDevice& display, std::shared_ptr<Screen> controller,
                                                    bool animated) {
  retired_.clear();
  stack_.push_back(controller);
  if (animated) StartTransition(display, true);
  current_ = controller;
  Show(display, controller, [this, &display] { PopController(display, true); });
  if (controller->InterceptsAllEvents()) {
    display.CancelTimeout(returnToRootTimer_);
    returnToRootTimer_ = -1;
    display.CancelTimeout(dimTimer_);
    dimTimer_ = -1;
    dimmed_ = false;
  }
  if (controller->IsTemporary()) {
    display.CancelTimeout(dimTimer_);
    std::weak_ptr<NavigationController*> self = self_;
    dimTimer_ = display.SetTimeout(std::chrono::milliseconds(30000), false, [self](ZqDisplayDevice& d) {
      if (auto navigation = self.lock()) {
        (*navigation)->dimmed_ = true;
        (*navigation)->PopController(d, false);
      }
    });
  }
  Redraw();
}

template <typename Hardware>
void NavigationController<Hardware>::PopController(ZqDisplayDevice& display, bool animated) {
  if (stack_.empty()) return;  // the root never leaves
  if (animated) StartTransition(display, false);
  std::shared_ptr<Screen> top = std::move(stack_.back());
  stack_.pop_back();
  current_ = TopOrRoot();
  if (top == outgoing_) {
    outgoingExitPending_ = true;
  } else {
    Exit(display, top);
  }
  Redraw();
}

template <typename Hardware>
void NavigationController<Hardware>::PopToRootController(ZqDisplayDevice& display) {
  const bool wasEmpty = stack_.empty();
  if (!wasEmpty) {
    const size_t keep = modal_ ? 0 : 1;
    std::vector<std::shared_ptr<Screen>> leaving(stack_.begin(), stack_.end() - keep);
    stack_.erase(stack_.begin(), stack_.end() - keep);
    for (const auto& screen : leaving) Exit(display, screen);
  }
  if (!modal_ && !wasEmpty) PopController(display, true);
  if (modal_) {
    current_ = TopOrRoot();
    DismissModalViewController(display);
  }
}

template <typename Hardware>
void NavigationController<Hardware>::PresentModalViewController(ZqDisplayDevice& display,
                                                                std::shared_ptr<Screen> controller) {
  retired_.clear();
  if (modal_ && modal_ != controller) Exit(display, modal_);
  modal_ = controller;
  current_ = controller;
  Show(display, controller, [this, &display] { DismissModalViewController(display); });
  if (display.SupportsBrightness()) display.SetBrightness(ZqDisplayDevice::Brightness::Full);
  Redraw();
}

template <typename Hardware>
void NavigationController<Hardware>::PresentModalViewControllerWithTimeout(
    ZqDisplayDevice& display, std::shared_ptr<Screen> controller, std::chrono::milliseconds duration,
    std::function<void(ZqDisplayDevice&)> timeout) {
  PresentModal(display, std::move(controller), duration, std::move(timeout), nullptr);
}

template <typename Hardware>
void NavigationController<Hardware>::PresentModal(ZqDisplayDevice& display, std::shared_ptr<Screen> controller,
                                                  std::chrono::milliseconds duration,
                                                  std::function<void(ZqDisplayDevice&)> timeout, NavItem* owner) {
  returnToRootTimeout_ += duration;
  RearmReturnToRoot(display);
  PresentModalViewController(display, std::move(controller));
  std::weak_ptr<NavigationController*> self = self_;
  std::weak_ptr<NavItem> item;
  if (owner) {
    for (const auto& [screen, held] : items_) {
      if (held.get() == owner) item = held;
    }
  }
  const bool owned = owner != nullptr;
  const int32_t id = display.SetTimeout(duration, false, [self, item, owned, timeout](ZqDisplayDevice& d) {
    if (!self.lock()) return;
    if (owned && !item.lock()) return;  // its screen has left
    timeout(d);
  });
  if (auto held = item.lock()) held->timeouts.push_back(id);
}

template <typename Hardware>
void NavigationController<Hardware>::DismissModalViewController(ZqDisplayDevice& display) {
  if (!modal_) return;
  std::shared_ptr<Screen> modal = std::move(modal_);
  modal_.reset();
  Exit(display, modal);
  current_ = TopOrRoot();
  Redraw();
}

template <typename Hardware>
void NavigationController<Hardware>::SetPopToRootControllerTimeoutWithNoUserInteraction(
    ZqDisplayDevice& display, std::chrono::milliseconds timeout) {
  returnToRootTimeout_ = timeout;
  RearmReturnToRoot(display);
}

template <typename Hardware>
void NavigationController<Hardware>::SetDimScreenTimeoutWithNoUserInteraction(ZqDisplayDevice& display,
                                                                              std::chrono::milliseconds timeout,
                                                                              typename Screen::DimFunction dim) {
  SetDim(display, timeout, std::move(dim), nullptr);
}

template <typename Hardware>
void NavigationController<Hardware>::SetDim(ZqDisplayDevice& display, std::chrono::milliseconds timeout,
                                            typename Screen::DimFunction dim, const Screen* owner) {
  dimTimeout_ = timeout;
  display.CancelTimeout(dimTimer_);
  dimTimer_ = -1;
  if (timeout.count() > 0) {
    dim_ = std::move(dim);
    dimOwner_ = owner;
    RearmDim(display);
  }
}

template <typename Hardware>
void NavigationController<Hardware>::HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button,
                                                 ZqHardwareEvent event) {
  retired_.clear();
  const std::shared_ptr<Screen> current = current_;
  if (current->InterceptsAllEvents()) {
    current->HandleEvent(display, button, event);
    return;
  }
  bool recordPressed = false;
  if constexpr (std::is_same_v<Hardware, Fendral>) {
    const int32_t index = static_cast<int32_t>(button);
    if (index == 0 && event == ZqHardwareEvent::Press) {
      powerButtonHeld_ = true;
      const std::chrono::milliseconds delay(current_ == root_ && !modal_ ? 100 : 500);
      display.CancelTimeout(powerButtonTimer_);
      std::weak_ptr<NavigationController*> self = self_;
      powerButtonTimer_ = display.SetTimeout(delay, false, [self](ZqDisplayDevice& d) {
        auto controller = self.lock();
        if (!controller || !(*controller)->powerButtonHeld_) return;
        (*controller)->powerButtonTimer_ = -1;
        (*controller)->PopToRootController(d);
        if ((*controller)->powerButtonHeldFunction_) (*controller)->powerButtonHeldFunction_(d);
      });
    } else if (index == 0 && event == ZqHardwareEvent::Release) {
      display.CancelTimeout(powerButtonTimer_);
      powerButtonTimer_ = -1;
      powerButtonHeld_ = false;
    } else if (index == 4 && event == ZqHardwareEvent::Press) {
      PopToRootController(display);
      recordPressed = true;
    }
  }
  if (modal_) return;
  RearmReturnToRoot(display);
  RearmDim(display);
  const bool wasDimmed = dimmed_;
  dimmed_ = false;
  if (wasDimmed && !recordPressed) {
    redraw_();
    return;
  }
  const std::shared_ptr<Screen> target = current_;
  target->HandleEvent(display, button, event);
}

template <typename Hardware>
void NavigationController<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice& display) {
  retired_.clear();
  const auto now = clock_();
  if (dimmed_) {
    if (dim_ && dim_(frame, display)) return;
    // Without a dim function nothing dims: the screen is drawn as it is.
    if (dim_) RearmDim(display);
    dimmed_ = false;
  }
  if (!outgoing_) {
    const std::shared_ptr<Screen> current = current_;
    current->RenderFrame(frame, display);
    return;
  }
  const int32_t width = static_cast<int32_t>(display.GetWidth());
  if (!incomingSnapshot_) {
    incomingSnapshot_ = std::make_unique<Frame>();
    current_->RenderFrame(*incomingSnapshot_, display);
  }
  if (!outgoingSnapshot_) {
    outgoingSnapshot_ = std::make_unique<Frame>();
    outgoing_->RenderFrame(*outgoingSnapshot_, display);
  }
  const int32_t offset = static_cast<int32_t>(width * progress_);
  if (pushing_) {
    ZqImg::DrawImage(frame.View(), {-offset, 0}, outgoingSnapshot_->View(), 1.0f);
    ZqImg::DrawImage(frame.View(), {width - offset, 0}, incomingSnapshot_->View(), 1.0f);
  } else {
    ZqImg::DrawImage(frame.View(), {offset - width, 0}, incomingSnapshot_->View(), 1.0f);
    ZqImg::DrawImage(frame.View(), {offset, 0}, outgoingSnapshot_->View(), 1.0f);
  }
  const double elapsed =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - transitionStart_).count());
  progress_ = 0.5 + 0.5 * std::sin(elapsed * 1.5707963267948965e-8 - 1.5707963267948966);
  if (elapsed * 5e-9 >= 1.0) {
    std::shared_ptr<Screen> outgoing = std::move(outgoing_);
    outgoing_.reset();
    if (outgoingExitPending_) {
      outgoingExitPending_ = false;
      Exit(display, outgoing);
    }
    incomingSnapshot_.reset();
    outgoingSnapshot_.reset();
  }
  display.TriggerRedraw();
}

template class NavigationController<uWDU>;
template class NavigationController<Fendral>;
