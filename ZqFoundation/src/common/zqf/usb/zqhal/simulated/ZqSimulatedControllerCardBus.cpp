#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardBus.h>

#include <zqf/log/ZqLog.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

// One hot-plug source: its events in order, delivered on its own thread. The bus's lock is taken
// before a source's.
class ZqSimulatedControllerCardBus::Source final : public ZqUsbHotPlugSource {
 public:
  Source(ZqSimulatedControllerCardBus& bus, Handler added, Handler removed)
      : bus_(bus), added_(std::move(added)), removed_(std::move(removed)), thread_([this] { Run(); }) {}

  ~Source() override {
    {
      std::lock_guard<std::mutex> busLock(bus_.mutex_);
      auto& sources = bus_.sources_;
      sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& device : known_) events_.emplace_back(false, std::move(device));
      known_.clear();
      stopping_ = true;
      condition_.notify_all();
    }
    // Outside the bus's lock: a delivery may attach or detach.
    thread_.join();
  }

  // Both under the bus's lock.
  void Arrive(const std::shared_ptr<ZqSimulatedControllerCardUsbDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    known_.push_back(device);
    events_.emplace_back(true, device);
    condition_.notify_all();
  }
  void Leave(const ZqSimulatedControllerCardUsbDevice& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found =
        std::find_if(known_.begin(), known_.end(), [&](const auto& known) { return known.get() == &device; });
    if (found == known_.end()) return;
    events_.emplace_back(false, std::move(*found));
    known_.erase(found);
    condition_.notify_all();
  }
  size_t Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size() + (delivering_ ? 1 : 0);
  }

 private:
  void Run() {
    for (;;) {
      std::pair<bool, std::shared_ptr<ZqUsbDevice>> event;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        delivering_ = false;
        condition_.wait(lock, [this] { return stopping_ || !events_.empty(); });
        if (events_.empty()) return;
        event = std::move(events_.front());
        events_.pop_front();
        delivering_ = true;
      }
      try {
        (event.first ? added_ : removed_)(event.second);
      } catch (const std::exception& e) {
        ZqPrintError("Simulated USB bus: the %s of a card failed: %s", event.first ? "arrival" : "departure", e.what());
      }
    }
  }

  ZqSimulatedControllerCardBus& bus_;
  const Handler added_;
  const Handler removed_;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::pair<bool, std::shared_ptr<ZqUsbDevice>>> events_;
  std::vector<std::shared_ptr<ZqSimulatedControllerCardUsbDevice>> known_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

ZqSimulatedControllerCardBus::ZqSimulatedControllerCardBus() = default;

ZqSimulatedControllerCardBus::~ZqSimulatedControllerCardBus() = default;

std::unique_ptr<ZqUsbHotPlugSource> ZqSimulatedControllerCardBus::StartHotPlug(Handler added, Handler removed, size_t) {
  auto source = std::make_unique<Source>(*this, std::move(added), std::move(removed));
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.push_back(source.get());
  for (const auto& device : attached_) source->Arrive(device);
  return source;
}

std::vector<std::shared_ptr<ZqUsbDevice>> ZqSimulatedControllerCardBus::AttachedDevices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {attached_.begin(), attached_.end()};
}

void ZqSimulatedControllerCardBus::Attach(std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device || std::find(attached_.begin(), attached_.end(), device) != attached_.end()) return;
  attached_.push_back(device);
  for (Source* source : sources_) source->Arrive(device);
}

void ZqSimulatedControllerCardBus::Detach(ZqSimulatedControllerCardUsbDevice& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device.Unplug();
  const auto found =
      std::find_if(attached_.begin(), attached_.end(), [&](const auto& attached) { return attached.get() == &device; });
  if (found == attached_.end()) return;
  attached_.erase(found);
  for (Source* source : sources_) source->Leave(device);
}

size_t ZqSimulatedControllerCardBus::PendingDeliveries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t pending = 0;
  for (const Source* source : sources_) pending += source->Pending();
  return pending;
}
