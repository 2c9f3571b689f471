#include <core/health/MicrophoneMonitor.h>

#include <zqf/log/ZqLog.h>

#include <utility>

MicrophoneMonitor::MicrophoneMonitor(MicrophoneMonitorOptions options, bool loggingEnabled,
                                     std::string arraySerialNumber)
    : mOptions(options), mLoggingEnabled(loggingEnabled), mArraySerialNumber(std::move(arraySerialNumber)) {}

MicrophoneMonitor::~MicrophoneMonitor() = default;

void MicrophoneMonitor::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (block && mActive.load()) {
    mMonitoredBlocks.fetch_add(1);
  }
}

void MicrophoneMonitor::SetActive(bool active) {
  if (mActive.exchange(active) != active && mLoggingEnabled) {
    ZqPrintMessage("Microphone monitor of array %s %s", mArraySerialNumber.c_str(), active ? "started" : "paused");
  }
}
