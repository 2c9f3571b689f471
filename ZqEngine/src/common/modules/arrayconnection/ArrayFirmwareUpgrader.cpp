#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayDiscovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>

#include <charconv>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

std::shared_ptr<ZqMicrophoneArray> FindArray(const std::vector<std::shared_ptr<ZqMicrophoneArray>>& arrays,
                                             const std::string& identifier) {
  for (const auto& array : arrays) {
    if (array->GetArrayIdentifier() == identifier) {
      return array;
    }
  }
  return nullptr;
}

// The text of a rate as the factory settings take it: "44100 Hz", "16537.5 Hz".
std::string SamplerateText(double samplerate) {
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof(digits), samplerate);
  return std::string(digits, result.ptr) + " Hz";
}

// Keeps an array out of activation for the life of the object.
class HeldBack {
 public:
  HeldBack(const ArrayFirmwareUpgrader::Discovery& discovery, std::string identifier)
      : mDiscovery(discovery), mIdentifier(std::move(identifier)) {
    if (mDiscovery.holdBack) {
      mDiscovery.holdBack(mIdentifier);
    }
  }
  ~HeldBack() {
    if (mDiscovery.release) {
      mDiscovery.release(mIdentifier);
    }
  }
  HeldBack(const HeldBack&) = delete;
  HeldBack& operator=(const HeldBack&) = delete;

 private:
  const ArrayFirmwareUpgrader::Discovery& mDiscovery;
  const std::string mIdentifier;
};

}  // namespace

ArrayFirmwareUpgrader::Discovery ArrayFirmwareUpgrader::Of(
    std::function<std::shared_ptr<ArrayConnections::ArrayDiscovery>()> find) {
  Discovery discovery;
  discovery.connections = [find] {
    const auto arrays = find();
    return arrays ? arrays->GetConnections() : std::vector<std::shared_ptr<InputStreamGroup>>();
  };
  discovery.present = [find] {
    const auto arrays = find();
    return arrays ? arrays->GetDiscoveredArrays() : std::vector<std::shared_ptr<ZqMicrophoneArray>>();
  };
  discovery.holdBack = [find](const std::string& arrayIdentifier) {
    if (const auto arrays = find()) {
      arrays->BlackListArray(arrayIdentifier);
      // The listing runs after the queued blacklisting: the connection is inactive when it returns.
      arrays->GetConnections();
    }
  };
  discovery.release = [find](const std::string& arrayIdentifier) {
    if (const auto arrays = find()) {
      arrays->RemoveArrayFromBlackList(arrayIdentifier);
    }
  };
  return discovery;
}

ArrayFirmwareUpgrader::ArrayFirmwareUpgrader(Discovery discovery) : mDiscovery(std::move(discovery)) {}

std::vector<std::shared_ptr<ZqMicrophoneArray>> ArrayFirmwareUpgrader::GetMicrophoneArraysThatRequireFirmwareUpgrade()
    const {
  std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays;
  for (auto& array : ConnectedArrays()) {
    if (array->SupportsFirmwareUpgrade() && array->RequiresFirmwareUpgrade().first) {
      arrays.push_back(std::move(array));
    }
  }
  return arrays;
}

bool ArrayFirmwareUpgrader::PerformFirmwareUpgrade(std::string arrayIdentifier, ProgressFunction progress,
                                                   std::shared_ptr<ZqInputStream> image, ZqVersion version) {
  const std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays = ConnectedArrays();
  const std::shared_ptr<ZqMicrophoneArray> array = FindArray(arrays, arrayIdentifier);
  if (!array) {
    throw std::runtime_error("No Array with id: " + arrayIdentifier);
  }
  if (!array->SupportsFirmwareUpgrade()) {
    throw std::runtime_error("Array does not support firmware upgrade: " + arrayIdentifier);
  }
  if (array->RequiresSingleArrayFirmwareUpgrade() && arrays.size() > 1) {
    throw std::runtime_error("Array requires single array upgrade, and there are more than one array connected: " +
                             arrayIdentifier);
  }
  {
    // Released also when the upgrade fails, so that a failed array can be connected again.
    HeldBack heldBack(mDiscovery, arrayIdentifier);
    array->PerformFirmwareUpgrade(
        [&progress](double fraction, const std::string& text) {
          if (progress) {
            progress(fraction, text);
          }
        },
        std::move(image), version);
  }
  if (!array->FullRebootSupported()) {
    return false;
  }
  array->Reboot();
  return true;
}

void ArrayFirmwareUpgrader::WriteNewSamplerate(std::string arrayIdentifier, double samplerate) {
  const std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays = ConnectedArrays();
  const std::shared_ptr<ZqMicrophoneArray> array = FindArray(arrays, arrayIdentifier);
  if (!array) {
    throw std::runtime_error("WriteNewSamplerate failed: An array with the identifier: '" + arrayIdentifier +
                             "' was not found");
  }
  if (arrays.size() != 1) {
    throw std::runtime_error("WriteNewSamplerate failed: Only one array can be connected when correcting samplerate");
  }
  const std::shared_ptr<ZqProductionMicrophoneArray> production = array->GetProductionMicrophoneArray();
  if (!production) {
    throw std::runtime_error("WriteNewSamplerate failed: Wrong type of array for this api");
  }
  std::map<std::string, std::string> settings = production->ReadFactorySettings();
  settings["Samplerate"] = SamplerateText(samplerate);
  production->WriteFactorySettings(std::move(settings));
}

std::vector<std::shared_ptr<ZqMicrophoneArray>> ArrayFirmwareUpgrader::ConnectedArrays() const {
  std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays;
  if (mDiscovery.connections) {
    for (const auto& group : mDiscovery.connections()) {
      const auto connection = std::dynamic_pointer_cast<ArrayConnection>(group);
      if (std::shared_ptr<ZqMicrophoneArray> array = connection ? connection->GetMicrophoneArray() : nullptr) {
        arrays.push_back(std::move(array));
      }
    }
  }
  if (mDiscovery.present) {
    // One array per identifier: a connection's array, or the array found in its place.
    for (std::shared_ptr<ZqMicrophoneArray>& array : mDiscovery.present()) {
      if (array && !FindArray(arrays, array->GetArrayIdentifier())) {
        arrays.push_back(std::move(array));
      }
    }
  }
  return arrays;
}
