#pragma once

#include <optional>
#include <string>
#include <vector>

class ZqPolicyManager;

// What the host's relay clients get of its live streams: the live-audio and live-video policies
// of the engine's policy manager, kept in the settings store "LivePolicies" as {"liveAudio": n,
// "liveVideo": n}. A policy is "off" (0: array audio goes out as silence of the right length,
// video not at all), "on" (1, the default), "while-recording" (2: only while a source records
// or the session exports) or "while-not-recording" (3; video is then sent as with "on").

// The settings commands "--live-audio-policy <policy>" and "--live-video-policy <policy>"
// (a name or its number): they store the policy and end with 0, or with 2 after printing why
// for a value that is none. Nothing when the arguments name neither.
std::optional<int> RunLivePolicyCommand(const std::vector<std::string>& arguments);

// Sets the stored policies (both "on" when none are stored) and logs them. A store that cannot
// be read turns both off, and is written so, rather than relaying what a user had turned off.
void ApplyStoredLivePolicies(ZqPolicyManager& policies);
