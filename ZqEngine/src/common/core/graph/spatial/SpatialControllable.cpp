/*
 * Maps each point type to a fixed name, the text that controller states carry and compare as a
 * point's type.
 */
#include <core/graph/spatial/SpatialControllable.h>

#include <stdexcept>

SpatialControllable::~SpatialControllable() = default;

// The names are static, so the returned reference stays valid after the call.
const std::string& SpatialControllable::PointTypeString(PointType type) {
  static const std::string kRegularSteering = "RegularSteering";
  static const std::string kAutoNoiseCancelling = "AutoNoiseCancelling";
  static const std::string kNoiseReferenceMain = "NoiseReferenceMain";
  static const std::string kNoiseReferenceNoise = "NoiseReferenceNoise";
  switch (type) {
    case RegularSteering:
      return kRegularSteering;
    case AutoNoiseCancelling:
      return kAutoNoiseCancelling;
    case NoiseReferenceMain:
      return kNoiseReferenceMain;
    case NoiseReferenceNoise:
      return kNoiseReferenceNoise;
  }
  // Reached by a value that no case names, such as one cast from an integer.
  throw std::runtime_error("const std::string &SpatialControllable::GetPointTypeString() const Unknown point type.");
}

const std::string& SpatialControllable::GetPointTypeString() const { return PointTypeString(mPointType); }
