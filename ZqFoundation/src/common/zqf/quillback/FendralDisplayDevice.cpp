#include <zqf/quillback/FendralDisplayDevice.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/quillback/ZqQuillbackApi.h>
#include <zqf/thread/ZqTimer.h>

#include <stdexcept>
#include <string>

#include "Rgb565Rows.h"

Fendral::BuzzerPattern FendralBuzzerController::MapPattern(Fendral::BuzzerPattern pattern, BuzzerStrength strength) {
  const int32_t level = static_cast<int32_t>(strength);
  if (level == 0) throw std::runtime_error("Invalid conversion from Off, nothing to convert to");
  const int32_t value = static_cast<int32_t>(pattern);
  if (value == 0) {
    static constexpr int32_t kConfirm[] = {26, 22, 18};
    if (level < 1 || level > 3) throw std::runtime_error("Unhandled buzzer pattern conversion");
    return Fendral::BuzzerPattern{kConfirm[level - 1]};
  }
  if (value == 1) {
    static constexpr int32_t kAlert[] = {41, 39, 38};
    if (level < 1 || level > 3) {
      throw std::runtime_error("BuzzerPatternForAlertStrength: Unhandled buzzer pattern conversion");
    }
    return Fendral::BuzzerPattern{kAlert[level - 1]};
  }
  return pattern;
}

void FendralBuzzerController::Play(Binding& binding, Fendral::BuzzerPattern pattern) {
  const BuzzerStrength strength{binding.strength.load()};
  if (static_cast<int32_t>(strength) == 0 || binding.card == nullptr) return;
  binding.card->ActivateBuzzer(MapPattern(pattern, strength));
}

bool FendralWorkGate::Post(std::function<void()> work) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!open_) return false;
  post_([this, work = std::move(work)] {
    if (open_) work();
  });
  return true;
}

void FendralWorkGate::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  open_ = false;
}

void ZqConvertToRgb565BigEndian(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out,
                                size_t count) {
  rgb565::SelectKernel()(red, green, blue, out, count);
}

FendralDisplayDevice::FendralDisplayDevice(ZqQuillbackApi& card, std::shared_ptr<FendralWorkGate> queue,
                                           FendralBuzzerController::Binding& buzzer)
    : card_(card),
      queue_(std::move(queue)),
      buzzer_(buzzer),
      frame_(kFrameBytes),
      frameBlock_(ZqWrappedDataBlock::Create(frame_.data(), frame_.size(), [] {})) {}

FendralDisplayDevice::~FendralDisplayDevice() {
  life_.reset();
  std::unordered_map<int32_t, std::unique_ptr<ZqTimer>> timeouts;
  {
    std::lock_guard<std::mutex> lock(timeoutMutex_);
    timeouts.swap(timeouts_);
  }
  timeouts.clear();  // waits for a timer call in progress
  std::lock_guard<std::mutex> lock(controllerMutex_);
  controller_.reset();
}

std::shared_ptr<ZqEmbeddedScreenController<Fendral>> FendralDisplayDevice::Controller() const {
  std::lock_guard<std::mutex> lock(controllerMutex_);
  return controller_;
}

void FendralDisplayDevice::TriggerRedraw() {
  if (redrawPending_.exchange(true)) return;
  const std::weak_ptr<Life> life = life_;
  if (!queue_->Post([this, life] {
        if (life.lock()) Redraw();
      })) {
    redrawPending_ = false;
  }
}

void FendralDisplayDevice::Redraw() {
  redrawPending_ = false;
  const std::shared_ptr<ZqEmbeddedScreenController<Fendral>> controller = Controller();
  if (!controller) return;
  if (!image_) image_ = std::make_unique<ZqScreenFrame<Fendral>>();
  ZqScreenFrame<Fendral>& image = *image_;
  if (!controller->CoversWholeFrame()) image.pixels.fill(0);  // each frame starts black
  controller->RenderFrame(image, *this);
  constexpr size_t kPixels = size_t(Fendral::kDisplayWidth) * Fendral::kDisplayHeight;
  const uint8_t* planes = image.pixels.data();
  ZqConvertToRgb565BigEndian(planes, planes + kPixels, planes + 2 * kPixels, frame_.data(), kPixels);
  card_.WriteCompleteScreenFrame(*frameBlock_);
}

int32_t FendralDisplayDevice::SetTimeout(std::chrono::milliseconds delay, bool repeat,
                                         std::function<void(ZqDisplayDevice&)> function) {
  // The timeout belongs to the screen installed now: once that screen has gone it does nothing.
  std::optional<std::weak_ptr<ZqEmbeddedScreenController<Fendral>>> owner;
  if (auto controller = Controller()) owner = controller;
  const std::weak_ptr<Life> life = life_;
  const std::shared_ptr<FendralWorkGate> queue = queue_;
  auto shared = std::make_shared<std::function<void(ZqDisplayDevice&)>>(std::move(function));
  auto fire = [this, life, queue, owner, shared] {
    queue->Post([this, life, owner, shared] {
      if (!life.lock()) return;
      std::shared_ptr<ZqEmbeddedScreenController<Fendral>> keep;
      if (owner) {
        keep = owner->lock();
        if (!keep) return;
      }
      (*shared)(*this);
    });
  };
  std::lock_guard<std::mutex> lock(timeoutMutex_);
  int32_t id = 1;
  while (timeouts_.count(id) != 0) ++id;
  timeouts_[id] = std::make_unique<ZqTimer>(ZqTimeInterval(static_cast<long long>(delay.count()) * 1000000LL),
                                            std::move(fire), repeat);
  return id;
}

bool FendralDisplayDevice::CancelTimeout(int32_t id) {
  std::unique_ptr<ZqTimer> timer;
  {
    std::lock_guard<std::mutex> lock(timeoutMutex_);
    const auto found = timeouts_.find(id);
    if (found == timeouts_.end()) return false;
    timer = std::move(found->second);
    timeouts_.erase(found);
  }
  return true;  // the timer stops as it goes
}

void FendralDisplayDevice::SetBrightness(Brightness brightness) {
  uint8_t level = 0;
  switch (brightness) {
    case Brightness::Off:
      level = 0;
      break;
    case Brightness::Dim:
      level = 1;
      break;
    case Brightness::Full:
      level = 15;
      break;
    default:
      throw std::runtime_error("DisplayDeviceBrightnessToQuillback: Unhandled case in switch");
  }
  card_.SetScreenBrightness(QuillApiType::ScreenBrightness{level});
}

ZqDisplayDevice::Brightness FendralDisplayDevice::GetBrightness() {
  const auto level = static_cast<unsigned>(card_.GetScreenBrightness());
  if (level == 0) return Brightness::Off;
  if (level <= 7) return Brightness::Dim;
  if (level <= 15) return Brightness::Full;
  throw std::runtime_error("QuillbackBrightnessToDisplayDevice: Undefined value in switch case");
}

void FendralDisplayDevice::SetScreenController(std::shared_ptr<ZqEmbeddedScreenController<Fendral>> controller) {
  {
    std::lock_guard<std::mutex> lock(controllerMutex_);
    controller_ = controller;
  }
  if (!controller) return;
  const std::weak_ptr<Life> life = life_;
  auto buzzer = [this, life](Fendral::BuzzerPattern pattern) {
    if (life.lock()) FendralBuzzerController::Play(buzzer_, pattern);
  };
  auto close = [this, life] {
    if (!life.lock()) return;
    {
      std::lock_guard<std::mutex> lock(controllerMutex_);
      controller_.reset();
    }
    TriggerRedraw();
  };
  auto redraw = [this, life] {
    if (life.lock()) TriggerRedraw();
  };
  controller->Init(*this, std::move(buzzer), std::move(close), std::move(redraw));
}

void FendralDisplayDevice::HandleButtonEvent(QuillApiType::ButtonIndex index, QuillApiType::ButtonState state) {
  const int number = static_cast<int>(index);
  const int transition = static_cast<int>(state);
  ZqPrintMessage("%s: Button %d has state %d", __PRETTY_FUNCTION__, number, transition);
  const std::shared_ptr<ZqEmbeddedScreenController<Fendral>> controller = Controller();
  if (!controller) return;
  if (number < 1 || number > 5) throw std::runtime_error("Unsupported AMC button index: " + std::to_string(number));
  ZqHardwareEvent event;
  if (transition == 2) {
    event = ZqHardwareEvent::Press;
  } else if (transition == 1) {
    event = ZqHardwareEvent::Release;
  } else {
    throw std::runtime_error("Unsupported AMC button state: " + std::to_string(transition));
  }
  controller->HandleEvent(*this, Fendral::Button{number - 1}, event);
}
