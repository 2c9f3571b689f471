#pragma once

#include <zqf/handheld/ZqDisplayDevice.h>
#include <zqf/handheld/ZqEmbeddedScreenController.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A display device for screen tests that need no card: the display of the hardware type (320x240
// for Fendral, 160x128 for uWDU), a work queue that the test drains (RunPending), a virtual clock
// for its timeouts (Advance) and every drawn frame kept as an image. Button events, redraws and
// timeouts reach the screen controller as on the unit: as items of the queue, one at a time. A
// timeout whose screen controller has gone does nothing. One thread.
template <typename Hardware>
class ZqTestDisplayDevice : public ZqDisplayDevice {
 public:
  using Frame = ZqScreenFrame<Hardware>;

  ~ZqTestDisplayDevice() override = default;

  uint32_t GetWidth() const override { return Hardware::kDisplayWidth; }
  uint32_t GetHeight() const override { return Hardware::kDisplayHeight; }

  void TriggerRedraw() override {
    if (redrawPending_) return;
    redrawPending_ = true;
    if (rendering_ && framePeriod_.count() > 0) {
      deferredRedraw_ = now_ + framePeriod_;  // the next frame of the display's rate
      return;
    }
    QueueRedraw();
  }
  // With a period, a frame asked for while one is drawn follows one period later on the virtual
  // clock (as the display's frame rate has it), so that animations advance with Advance.
  void SetFramePeriod(std::chrono::milliseconds period) { framePeriod_ = period; }

  int32_t SetTimeout(std::chrono::milliseconds delay, bool repeat,
                     std::function<void(ZqDisplayDevice&)> function) override {
    int32_t id = 1;
    while (timeouts_.count(id) != 0) ++id;
    Timeout timeout{now_ + delay, delay, repeat, std::move(function), {}, false};
    if (controller_) {
      timeout.owner = controller_;
      timeout.owned = true;
    }
    timeouts_.emplace(id, std::move(timeout));
    return id;
  }
  bool CancelTimeout(int32_t id) override { return timeouts_.erase(id) != 0; }
  bool SupportsBrightness() const override { return true; }
  void SetBrightness(Brightness brightness) override {
    brightness_ = brightness;
    brightnessLog_.push_back(brightness);
  }
  Brightness GetBrightness() override { return brightness_; }

  // Installs the root screen controller and calls its Init, as the unit's display does.
  void SetScreenController(std::shared_ptr<ZqEmbeddedScreenController<Hardware>> controller) {
    controller_ = controller;
    if (!controller) return;
    controller->Init(
        *this, [this](typename Hardware::BuzzerPattern pattern) { buzzerLog_.push_back(pattern); },
        [this] {
          controller_.reset();
          TriggerRedraw();
        },
        [this] { TriggerRedraw(); });
  }
  // Queues a button event for the screen controller.
  void Button(typename Hardware::Button button, ZqHardwareEvent event) {
    queue_.push_back([this, button, event] {
      if (controller_) controller_->HandleEvent(*this, button, event);
    });
  }
  // Runs queued items, also those they queue, until none is left; returns how many ran.
  size_t RunPending() {
    size_t ran = 0;
    while (!queue_.empty()) {
      std::function<void()> item = std::move(queue_.front());
      queue_.pop_front();
      item();
      ++ran;
    }
    return ran;
  }
  // Moves the virtual clock on; every timeout that falls due is queued in time order (a
  // repeating one as often as it falls due) and the queue is drained.
  void Advance(std::chrono::milliseconds step) {
    const std::chrono::milliseconds end = now_ + step;
    while (true) {
      std::optional<int32_t> next;
      for (const auto& [id, timeout] : timeouts_) {
        if (timeout.due <= end && (!next || timeout.due < timeouts_.at(*next).due)) next = id;
      }
      if (deferredRedraw_ && *deferredRedraw_ <= end && (!next || *deferredRedraw_ < timeouts_.at(*next).due)) {
        now_ = *deferredRedraw_;
        deferredRedraw_.reset();
        QueueRedraw();
        RunPending();
        continue;
      }
      if (!next) break;
      Timeout& timeout = timeouts_.at(*next);
      now_ = timeout.due;
      auto function = timeout.function;
      auto owner = timeout.owner;
      const bool tied = timeout.owned;
      if (timeout.repeat && timeout.interval.count() > 0) {
        timeout.due += timeout.interval;
      } else {
        timeout.due = std::chrono::milliseconds::max();  // fired; the id stays taken until cancelled
      }
      queue_.push_back([this, function, owner, tied] {
        if (tied && owner.expired()) return;
        function(*this);
      });
      RunPending();
    }
    now_ = end;
    RunPending();
  }

  std::chrono::milliseconds Now() const { return now_; }
  const std::vector<std::unique_ptr<Frame>>& Frames() const { return frames_; }
  const std::vector<typename Hardware::BuzzerPattern>& BuzzerLog() const { return buzzerLog_; }
  const std::vector<Brightness>& BrightnessLog() const { return brightnessLog_; }
  bool HasScreenController() const { return static_cast<bool>(controller_); }

 private:
  void QueueRedraw() {
    queue_.push_back([this] {
      redrawPending_ = false;
      if (!controller_) return;
      auto frame = std::make_unique<Frame>();
      struct Rendering {
        bool& flag;
        explicit Rendering(bool& f) : flag(f) { flag = true; }
        ~Rendering() { flag = false; }
      } rendering(rendering_);
      controller_->RenderFrame(*frame, *this);
      frames_.push_back(std::move(frame));
    });
  }

  struct Timeout {
    std::chrono::milliseconds due;
    std::chrono::milliseconds interval;
    bool repeat;
    std::function<void(ZqDisplayDevice&)> function;
    std::weak_ptr<ZqEmbeddedScreenController<Hardware>> owner;
    bool owned;  // set while a screen controller was installed
  };

  std::shared_ptr<ZqEmbeddedScreenController<Hardware>> controller_;
  std::deque<std::function<void()>> queue_;
  std::map<int32_t, Timeout> timeouts_;
  std::chrono::milliseconds now_{0};
  bool redrawPending_ = false;
  bool rendering_ = false;
  std::chrono::milliseconds framePeriod_{0};
  std::optional<std::chrono::milliseconds> deferredRedraw_;
  Brightness brightness_ = Brightness::Full;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::vector<typename Hardware::BuzzerPattern> buzzerLog_;
  std::vector<Brightness> brightnessLog_;
};
