#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ZqClassifierConfigNameDetail {

// A text usable as a template argument.
template <std::size_t Size>
struct Text {
  constexpr Text(const char (&text)[Size]) { std::copy_n(text, Size, value); }  // NOLINT: implicit on purpose
  constexpr std::string_view View() const { return std::string_view(value, Size - 1); }
  char value[Size]{};
};

}  // namespace ZqClassifierConfigNameDetail

// One of the eight classifier configurations delivered with the system (the built-in kinds). A
// plain value: the kind is one alternative of a closed variant of empty tags, each carrying its
// display name and the name of its folder in the built-in store.
class TensorflowLiteConfig {
 public:
  // The tag of one kind: its display name and its folder in the built-in store.
  template <ZqClassifierConfigNameDetail::Text DisplayName, ZqClassifierConfigNameDetail::Text Folder>
  struct ModelT {
    static constexpr std::string_view kName = DisplayName.View();
    static constexpr std::string_view kPath = Folder.View();
    bool operator==(const ModelT&) const = default;
  };

  using QuadDroneV14Calib5Max5 = ModelT<"QuadDroneV14Calib5Max5", "DroneQuadBinary-v14-calib5-max5.zqclassifier">;
  using QuadDroneV14Calib5Min3Max5 =
      ModelT<"QuadDroneV14Calib5Min3Max5", "DroneQuadBinary-v14-calib5-min3-max5.zqclassifier">;
  using QuadFwDroneV14Max5 = ModelT<"QuadFwDroneV14Max5", "DroneQuadFixedWingBinary-v14-max5.zqclassifier">;
  using QuadFwDroneV14Min2Max5 =
      ModelT<"QuadFwDroneV14Min2Max5", "DroneQuadFixedWingBinary-v14-min2-max5.zqclassifier">;
  using BlisterMpe = ModelT<"Blister MPE", "BlisterType1-v6.zqclassifier">;
  using BlisterRoundTube = ModelT<"Blister round tube", "BlisterType2-v3.zqclassifier">;
  using VoiceActivityDetection = ModelT<"Voice Activity Detection", "VoiceActivityDetection-v10.zqclassifier">;
  using OctaveBandAnalysis = ModelT<"Octave Band Analysis", "OctaveBandAnalysis-v3.zqclassifier">;

  // The kinds in this order (the variant order; listings use another, see the stores).
  using Variant =
      std::variant<QuadDroneV14Calib5Max5, QuadDroneV14Calib5Min3Max5, QuadFwDroneV14Max5, QuadFwDroneV14Min2Max5,
                   BlisterMpe, BlisterRoundTube, VoiceActivityDetection, OctaveBandAnalysis>;

  // The first kind of the variant.
  TensorflowLiteConfig() = default;
  template <ZqClassifierConfigNameDetail::Text DisplayName, ZqClassifierConfigNameDetail::Text Folder>
  TensorflowLiteConfig(ModelT<DisplayName, Folder> kind) : mKind(kind) {}  // NOLINT: a kind is a config
  explicit TensorflowLiteConfig(Variant kind) : mKind(kind) {}

  // The display name, e.g. "Voice Activity Detection".
  std::string Name() const;
  // The folder in the built-in store, e.g. "VoiceActivityDetection-v10.zqclassifier".
  std::string_view Path() const;
  const Variant& GetKind() const { return mKind; }
  // Equal when both hold the same kind.
  bool operator==(const TensorflowLiteConfig& other) const { return mKind.index() == other.mKind.index(); }

  // Every kind, in variant order.
  static std::vector<TensorflowLiteConfig> AllKinds();

 private:
  Variant mKind;
};

// A configuration that a user uploaded into the custom store, by its folder name there,
// extension included ("Hum.zqclassifier").
struct ZqClassifierCustomConfig {
  std::string name;
  bool operator==(const ZqClassifierCustomConfig&) const = default;
};

// A configuration folder anywhere on disk, by its full path.
struct ZqClassifierFullPathCustomConfig {
  std::string path;
  bool operator==(const ZqClassifierFullPathCustomConfig&) const = default;
};

// The name of a classifier configuration: a built-in kind, a custom configuration or a full
// path. Equal when both hold the same alternative with the same kind or text.
class ZqClassifierConfigName
    : public std::variant<TensorflowLiteConfig, ZqClassifierCustomConfig, ZqClassifierFullPathCustomConfig> {
 public:
  using Variant = std::variant<TensorflowLiteConfig, ZqClassifierCustomConfig, ZqClassifierFullPathCustomConfig>;
  using Variant::variant;

  const Variant& AsVariant() const { return *this; }
  // The display name of a built-in kind, the held text of the other two.
  std::string Name() const;
};
