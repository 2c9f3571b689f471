#pragma once

#include <zqf/parameter/ConfigurableObservers.h>
#include <zqf/parameter/Configurator.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>

// The camera calibrations stored by older recordings and arrays, in three successive layouts of
// the legacy parameter system. Each record builds the empty configurable tree of its layout
// (names, kinds, bounds, defaults), its user reads the stored values into the root configurable
// (legacy::ConfigurableBinaryStore), and AsList turns the filled tree into the lens key-value
// list that CameraLens reads: "Camera position (x,y,z)", "Camera rotation", "Rotation around
// y-axis", "Rotation around x-axis", "Image sensor x offset", "Image sensor y offset", "Lens
// projection" and "LensProjetionKeyValueList" (so spelled), in this order, for every layout.
//
// A record is made, filled and converted on one thread. It is neither copied nor moved: its
// configurators refer to each other and to the record as observer. The records add no failures:
// the configurators report missing parameters and wrong kinds.
class LegacyCameraCalibration {};

// The oldest layout: one configurator "Camera mount correction" with the mount rotations and a
// fisheye opening angle. No position, sensor offsets or projection choice.
class LegacyCameraCalibrationVersion1 {
 public:
  LegacyCameraCalibrationVersion1();

  legacy::Configurator& GetRootConfigurable() { return *mRoot; }
  ZqKeyValueList AsList() const;

 private:
  std::unique_ptr<legacy::Configurator> mRoot;
};

// The camera mount "Camera mount" as root, with its lens projection under "Projection
// configuration": the fisheye projection for "Equidistant fisheye (f-theta)" (the default), the
// rectilinear projection for "Rectilinear", none for another value.
class LegacyCameraCalibrationVersion2 : public LegacyCameraCalibration, public legacy::ConfigurableParameterObserver {
 public:
  LegacyCameraCalibrationVersion2();
  ~LegacyCameraCalibrationVersion2() override;
  LegacyCameraCalibrationVersion2(const LegacyCameraCalibrationVersion2&) = delete;
  LegacyCameraCalibrationVersion2& operator=(const LegacyCameraCalibrationVersion2&) = delete;

  legacy::Configurator& GetRootConfigurable() { return *mRoot; }
  ZqKeyValueList AsList() const;

  // On "Lens projection" of the camera mount: attaches the projection it names.
  void ParameterChanged(const std::string& name, legacy::Configurable& source) override;

 private:
  std::unique_ptr<legacy::Configurator> mRoot;  // the camera mount
  legacy::Configurator mFisheyeProjection;
  legacy::Configurator mRectilinearProjection;
};

// The camera mount of version 2 as the sub-configurable "Parameters" of a root "Array camera".
class LegacyCameraCalibrationVersion3 : public LegacyCameraCalibration, public legacy::ConfigurableParameterObserver {
 public:
  LegacyCameraCalibrationVersion3();
  ~LegacyCameraCalibrationVersion3() override;
  LegacyCameraCalibrationVersion3(const LegacyCameraCalibrationVersion3&) = delete;
  LegacyCameraCalibrationVersion3& operator=(const LegacyCameraCalibrationVersion3&) = delete;

  legacy::Configurator& GetRootConfigurable() { return *mRoot; }
  ZqKeyValueList AsList() const;

  void ParameterChanged(const std::string& name, legacy::Configurable& source) override;

 private:
  std::unique_ptr<legacy::Configurator> mRoot;  // the array camera
  legacy::Configurator mCameraMount;
  legacy::Configurator mFisheyeProjection;
  legacy::Configurator mRectilinearProjection;
};
