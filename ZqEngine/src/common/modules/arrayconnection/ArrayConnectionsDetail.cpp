#include <modules/arrayconnection/ArrayConnectionsDetail.h>

#include <core/engine/SystemEventHandler.h>
#include <modules/arrayconnection/ArrayConnection.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace ArrayConnections::detail {

namespace {

std::string IdentifierOf(const ZqMicrophoneArray& array) {
  try {
    return array.GetArrayIdentifier();
  } catch (const std::exception&) {
    return "unknown array";
  }
}

}  // namespace

struct Logger::State {
  std::mutex mutex;
  // Array identifier -> keys of the errors raised for it.
  std::map<std::string, std::set<std::string>> raised;
};

Logger::Logger(SystemEventHandler& handler) : mHandler(&handler), mState(std::make_unique<State>()) {}

Logger::~Logger() = default;

Logger::Logger(Logger&&) noexcept = default;

std::string Logger::ArrayName(const ZqMicrophoneArray& array) {
  try {
    std::string serial = array.GetArrayInformation().serialNumber;
    if (!serial.empty()) {
      return serial;
    }
  } catch (const std::exception&) {
    // Arrays without information are named by their identifier.
  }
  return IdentifierOf(array);
}

std::string Logger::DescribeArray(const ZqMicrophoneArray& array) {
  const std::string identifier = IdentifierOf(array);
  try {
    const ZqMicrophoneArray::ArrayInformation information = array.GetArrayInformation();
    std::string text;
    for (const std::string* part : {&information.family, &information.serialNumber}) {
      if (!part->empty()) {
        text += (text.empty() ? "" : " ") + *part;
      }
    }
    if (!text.empty()) {
      return text + " (" + identifier + ")";
    }
  } catch (const std::exception&) {
    // Described by the identifier alone.
  }
  return identifier;
}

void Logger::LogDetected(const ZqMicrophoneArray& array) {
  ZqPrintMessage("Detected array: %s", DescribeArray(array).c_str());
}

void Logger::LogActivated(ZqMicrophoneArray& array) {
  ZqPrintMessage("Activated array: %s", DescribeArray(array).c_str());
}

void Logger::LogLost(const ZqMicrophoneArray& array) { ZqPrintMessage("Lost Array: %s", DescribeArray(array).c_str()); }

void Logger::LogDeactivated(const ZqMicrophoneArray& array) {
  ZqPrintMessage("Deactivated array: %s", DescribeArray(array).c_str());
}

void Logger::SetSystemErrorFailedToActivate(const ZqMicrophoneArray& array, const char* reason) {
  const std::string name = ArrayName(array);
  const std::string why = reason != nullptr ? reason : "";
  ZqPrintError("Failed to activate array %s: %s", DescribeArray(array).c_str(), why.c_str());
  Raise(array, static_cast<int>(SystemEventSeverity::Error), kFailedToActivateKey + name, "Failed to activate array",
        "Failed to activate " + name + ": " + why);
}

void Logger::SetSystemErrorRequireFirmwareUpgrade(const ZqMicrophoneArray& array, bool required) {
  const std::string name = ArrayName(array);
  ZqPrintWarning("Array %s %s a firmware upgrade", DescribeArray(array).c_str(), required ? "requires" : "can have");
  Raise(array, static_cast<int>(required ? SystemEventSeverity::Error : SystemEventSeverity::Warning),
        kRequireFirmwareUpgradeKey + name, "Firmware upgrade required",
        "The firmware in " + name + (required ? " needs to" : " can") + " be updated.");
}

void Logger::SetSystemErrorArrayNotUsable(const ZqMicrophoneArray& array, const std::string& reason) {
  const std::string name = ArrayName(array);
  ZqPrintError("Array %s cannot be used: %s", DescribeArray(array).c_str(), reason.c_str());
  Raise(array, static_cast<int>(SystemEventSeverity::Error), kArrayNotUsableKey + name, "Array cannot be used",
        name + ": " + reason);
}

void Logger::Raise(const ZqMicrophoneArray& array, int severity, std::string key, const std::string& title,
                   std::string description) {
  SystemEventHandler::SystemError error;
  error.severity = static_cast<SystemEventSeverity>(severity);
  error.key = key;
  std::strncpy(error.title, title.c_str(), sizeof error.title - 1);
  error.message = std::move(description);
  {
    // Remembered first: a handler that records the error and then throws must still be cleared.
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->raised[IdentifierOf(array)].insert(key);
  }
  mHandler->AddSystemError(error);
}

void Logger::ClearSystemErrorsForArray(const ZqMicrophoneArray& array) {
  std::set<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    auto found = mState->raised.find(IdentifierOf(array));
    if (found == mState->raised.end()) {
      return;
    }
    keys = std::move(found->second);
    mState->raised.erase(found);
  }
  for (const std::string& key : keys) {
    mHandler->ClearSystemError(key);
  }
}

ConnectionFactory::ConnectionFactory(bool refuseArraysRequiringFirmwareUpgrade,
                                     Features::PreferredSamplerate preferredSamplerate)
    : mRefuseArraysRequiringFirmwareUpgrade(refuseArraysRequiringFirmwareUpgrade) {
  switch (preferredSamplerate) {
    case Features::PreferredSamplerate::Hz44100:
      mPreferredSamplerateHz = 44100.0;
      break;
    case Features::PreferredSamplerate::Hz16537_5:
      mPreferredSamplerateHz = 16537.5;
      break;
    default:
      throw std::runtime_error("Unknown preferred samplerate");
  }
}

std::shared_ptr<ArrayConnection> ConnectionFactory::operator()(std::shared_ptr<ZqMicrophoneArray> array,
                                                               Logger& logger) const {
  if (!array || !PrepareArray(*array, logger)) {
    return nullptr;
  }
  return std::make_shared<ArrayConnection>(std::move(array));
}

bool ConnectionFactory::PrepareArray(ZqMicrophoneArray& array, Logger& logger) const {
  try {
    if (array.SupportsFirmwareUpgrade() && array.RequiresFirmwareUpgrade().first) {
      logger.SetSystemErrorRequireFirmwareUpgrade(array, mRefuseArraysRequiringFirmwareUpgrade);
      if (mRefuseArraysRequiringFirmwareUpgrade) {
        return false;
      }
    }
    const auto [missing, missingFields] = array.MissingStaticFields();
    if (missing) {
      logger.SetSystemErrorArrayNotUsable(array, "Missing static fields: " + missingFields);
      return false;
    }
    if (array.DynamicSamplerateSupported()) {
      const double currentHz = array.GetSamplerate();
      if (currentHz != mPreferredSamplerateHz) {
        const std::vector<double> available = array.ListAvailableSamplerates();
        if (std::find(available.begin(), available.end(), mPreferredSamplerateHz) != available.end()) {
          array.SetSamplerate(mPreferredSamplerateHz);
          ZqPrintMessage("Array %s set to the preferred sample rate %g Hz (was %g Hz)",
                         Logger::DescribeArray(array).c_str(), mPreferredSamplerateHz, currentHz);
        } else {
          ZqPrintMessage("Array %s keeps %g Hz: it does not offer the preferred %g Hz",
                         Logger::DescribeArray(array).c_str(), currentHz, mPreferredSamplerateHz);
        }
      }
    }
  } catch (const std::exception& error) {
    logger.SetSystemErrorArrayNotUsable(array, error.what());
    return false;
  }
  return true;
}

}  // namespace ArrayConnections::detail
