#include <core/health/MicrophoneMonitor.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>

#include <utility>

struct MicrophoneMonitor::StableSignal {
  ZqSignal<void()> signal;
};

MicrophoneMonitor::MicrophoneMonitor(MicrophoneMonitorOptions options, bool loggingEnabled,
                                     std::string arraySerialNumber)
    : mOptions(options),
      mLoggingEnabled(loggingEnabled),
      mArraySerialNumber(std::move(arraySerialNumber)),
      mStableSignal(std::make_unique<StableSignal>()) {}

MicrophoneMonitor::~MicrophoneMonitor() = default;

void MicrophoneMonitor::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (block && mActive.load()) {
    if (mMonitoredBlocks.fetch_add(1) + 1 == mOptions.stableBlockCount) {
      if (mLoggingEnabled) {
        ZqPrintMessage("Microphone monitor of array %s is stable", mArraySerialNumber.c_str());
      }
      mStableSignal->signal();
    }
  }
}

ZqScopedConnection MicrophoneMonitor::ConnectToIsStableSignal(std::function<void()> slot) {
  return ZqScopedConnection::Create(mStableSignal->signal.connect(std::move(slot)));
}

void MicrophoneMonitor::SetActive(bool active) {
  if (mActive.exchange(active) != active && mLoggingEnabled) {
    ZqPrintMessage("Microphone monitor of array %s %s", mArraySerialNumber.c_str(), active ? "started" : "paused");
  }
}
