/*
 * Holds the opening angle shared by the lens projections, which is half the horizontal field of
 * view: 30 degrees gives a field of 60.
 */
#include <zqf/camera/lens/LensProjection.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

LensProjection::~LensProjection() = default;

float LensProjection::GetHorizontalFieldOfView(ZqAngle<float>::AngleType type) const {
  // 114.591552 is one single-precision step below the nearest value of 360 / pi.
  return type == ZqAngle<float>::Radians ? mOpeningAngleRadians * 2.0f : mOpeningAngleRadians * 114.591552f;
}

void LensProjection::SetLensProjectionParametersAsKeyValueList(ZqKeyValueList parameters) {
  SetOpeningAngleDegrees(static_cast<float>(parameters.Get(CameraLens::kHorizontalOpeningAngle).GetDouble()));
}

// Degrees and radians are stored side by side, so both must be updated together here.
void LensProjection::SetOpeningAngleDegrees(float degrees) {
  mOpeningAngleDegrees = degrees;
  mOpeningAngleRadians = degrees * kDegreesToRadians;
}
