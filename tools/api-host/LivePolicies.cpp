/*
 * Turns policy names or numbers into a stored pair of settings and hands that pair to the policy
 * manager. The command path parses its argument, loads the pair, replaces one half and stores
 * both; the applying path loads the pair and sets it. Both load through LoadPolicies() and catch
 * what it throws, and both begin with a pair of Off values that stands when loading fails.
 */
#include "LivePolicies.h"

#include <core/engine/ZqPolicyManager.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kStoreName = "LivePolicies";
constexpr const char* kAudioKey = "liveAudio";
constexpr const char* kVideoKey = "liveVideo";
// By number: ZqPolicyManager::Policy.
constexpr std::array<const char*, 4> kNames = {"off", "on", "while-recording", "while-not-recording"};

// The position in kNames is the policy's number, so "while-recording" and "2" both give 2. The
// match is exact: "On" or "02" gives nothing.
std::optional<int32_t> ParsePolicy(const std::string& text) {
  for (size_t number = 0; number < kNames.size(); ++number) {
    if (text == kNames[number] || text == std::to_string(number)) return static_cast<int32_t>(number);
  }
  return std::nullopt;
}

// A number outside the table comes out as digits, so logging one cannot index past kNames.
std::string PolicyName(int32_t policy) {
  return policy >= 0 && static_cast<size_t>(policy) < kNames.size() ? kNames[static_cast<size_t>(policy)]
                                                                    : std::to_string(policy);
}

ZqKeyValueList Record(int32_t audio, int32_t video) {
  return ZqKeyValueList{{kAudioKey, ZqValue(static_cast<long long>(audio))},
                        {kVideoKey, ZqValue(static_cast<long long>(video))}};
}

// The stored policies; "on" for a policy not stored. Throws for a store that cannot be read or a
// value that is no policy.
std::pair<int32_t, int32_t> LoadPolicies() {
  const ZqKeyValueList stored =
      ZqKeyValueAtomicStore().LoadWithDefault(kStoreName, Record(ZqPolicyManager::On, ZqPolicyManager::On));
  const auto policy = [&stored](const char* key) {
    if (!stored.HasKey(key)) return static_cast<int32_t>(ZqPolicyManager::On);
    const long long value = stored.Get(key).ConvertToInt();
    // A number outside 0 to 3, such as 4, throws instead of being clamped. The caller then keeps
    // its Off pair, even if the other stored value was good.
    if (value < 0 || value >= static_cast<long long>(kNames.size())) {
      throw std::runtime_error(std::string(key) + " is no policy: " + std::to_string(value));
    }
    return static_cast<int32_t>(value);
  };
  return {policy(kAudioKey), policy(kVideoKey)};
}

}  // namespace

std::optional<int> RunLivePolicyCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string& command = arguments[0];
  const bool audio = command == "--live-audio-policy";
  if (!audio && command != "--live-video-policy") return std::nullopt;
  // A missing or an extra argument ends in the same message as an unknown name.
  const std::optional<int32_t> policy = arguments.size() == 2 ? ParsePolicy(arguments[1]) : std::nullopt;
  if (!policy) {
    std::fprintf(stderr, "%s takes one policy: off, on, while-recording or while-not-recording (0 to 3)\n",
                 command.c_str());
    return 2;
  }
  // A store that cannot be read is rewritten whole: its other policy turns off.
  std::pair<int32_t, int32_t> policies{ZqPolicyManager::Off, ZqPolicyManager::Off};
  try {
    policies = LoadPolicies();
  } catch (const std::exception& error) {
    ZqPrintError("zq-api-host: the live policies could not be read (%s); the other one is set off", error.what());
  }
  (audio ? policies.first : policies.second) = *policy;
  // Both keys are written together, which is why the policy not named had to be loaded first. With
  // both stored as on, "--live-audio-policy off" writes 0 for audio and 1 for video.
  ZqKeyValueAtomicStore().Store(kStoreName, Record(policies.first, policies.second));
  return 0;
}

void ApplyStoredLivePolicies(ZqPolicyManager& policies) {
  std::pair<int32_t, int32_t> stored{ZqPolicyManager::Off, ZqPolicyManager::Off};
  try {
    stored = LoadPolicies();
  } catch (const std::exception& error) {
    ZqPrintError("zq-api-host: the live policies could not be read (%s); live audio and video are off until set again",
                 error.what());
    // A failed write is only logged: the Off pair is still applied below.
    try {
      ZqKeyValueAtomicStore().Store(kStoreName, Record(stored.first, stored.second));
    } catch (const std::exception& writing) {
      ZqPrintError("zq-api-host: the live policies could not be written: %s", writing.what());
    }
  }
  policies.SetLiveAudioPolicy(stored.first);
  policies.SetLiveVideoPolicy(stored.second);
  ZqPrintMessage("zq-api-host: live audio policy %s, live video policy %s", PolicyName(stored.first).c_str(),
                 PolicyName(stored.second).c_str());
}
