#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqSize2.h>

#include <cstdint>

// The pan, tilt, zoom and focus control of a steerable camera: keeps the values last asked for
// and hands each change to the camera's hook, which sends it. Every setter stores first and then
// calls its hook once; nothing is checked or clamped here.
//
// Holds no lock: the setters belong to one controlling thread. A control whose hooks hand work
// to other threads copies the values at hook time.
class PtzCameraControl {
 public:
  // Stored and handed on unchanged.
  enum FocusMode : int32_t { Auto = 0, Manual = 1 };

  virtual ~PtzCameraControl() = default;

  ZqAngle<float> GetPan() const { return mPan; }
  ZqAngle<float> GetTilt() const { return mTilt; }
  float GetZoom() const { return mZoom; }
  double GetFocusPosition() const { return mFocusPosition; }
  FocusMode GetFocusMode() const { return mFocusMode; }
  ZqPoint2<float> GetCenterPosition() const { return mCenter; }
  ZqSize2<int> GetImageSize() const { return mImageSize; }

  // Each ends in ValuesUpdated, once.
  void SetPanAndTilt(ZqAngle<float> pan, ZqAngle<float> tilt);
  void SetZoom(float zoom);
  void SetPanTiltZoom(ZqAngle<float> pan, ZqAngle<float> tilt, float zoom);
  // Ends in FocusPositionUpdated.
  void SetFocusPosition(double position);
  // Ends in FocusModeUpdated.
  void SetFocusMode(FocusMode mode);
  // Stores the point of the picture to centre on and the size of that picture, then
  // CenterPositionUpdated.
  void SetCenter(ZqPoint2<float> point, ZqSize2<int> imageSize);

 protected:
  // Pan, tilt or zoom changed.
  virtual void ValuesUpdated() = 0;
  virtual void FocusPositionUpdated() = 0;
  virtual void CenterPositionUpdated() = 0;
  virtual void FocusModeUpdated() = 0;

 private:
  ZqAngle<float> mPan;
  ZqAngle<float> mTilt;
  float mZoom = 0;
  double mFocusPosition = 0;
  FocusMode mFocusMode = Auto;
  ZqPoint2<float> mCenter;
  ZqSize2<int> mImageSize;
};
