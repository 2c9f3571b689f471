#pragma once

#include <string>
#include <variant>

// The built-in voice activity model: one output, the probability of speech.
struct VoiceActivityDetectionModel {
  static constexpr const char* kDisplayName = "Voice Activity Detection";
  static constexpr const char* kModelFileName = "VoiceActivityDetection-v10.zqclassifier";
};

// The built-in models.
using TensorflowLiteConfig = std::variant<VoiceActivityDetectionModel>;

// A custom model by its name in the user's classifier folder.
struct ZqClassifierCustomConfig {
  std::string name;
};

// A custom model by the full path of its file.
struct ZqClassifierFullPathCustomConfig {
  std::string path;
};

using ZqClassifierConfigName =
    std::variant<TensorflowLiteConfig, ZqClassifierCustomConfig, ZqClassifierFullPathCustomConfig>;

// The display name of a built-in model, the name of a custom one, the path of a full-path one.
std::string GetClassifierConfigDisplayName(const ZqClassifierConfigName& name);
// The model file name of a built-in model, the name of a custom one, the path of a full-path one.
std::string GetClassifierConfigModelName(const ZqClassifierConfigName& name);
