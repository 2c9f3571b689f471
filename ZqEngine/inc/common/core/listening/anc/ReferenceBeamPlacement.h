#pragma once

#include <core/beamforming/beampattern/ZqBeampattern.h>

#include <zqf/geometry/ZqPoint3.h>

#include <cstddef>
#include <vector>

// Where a noise-cancelling beam puts its reference beam: near the signal beam's focal point but
// outside its main lobe. Points are in the array frame (x, y in the array plane, z away from the
// array face), metres. Pure functions; the node feeds them the beampatterns.
namespace ReferenceBeamPlacement {

// The frequency the beampatterns are evaluated at, and how far below the focus the reference
// point's level must lie.
constexpr double kFrequencyHz = 1250.0;
constexpr float kLevelDropDb = 10.0f;

// Delay-and-sum: from the level-drop edges of the sweeps along x and along y around the focus,
// the edge on the side towards the array axis of each sweep, mixed by the focus's angle from the
// axis in the x-z plane (0 at the axis, all x from 20 degrees on).
ZqPoint3<float> CombineLevelDropPoints(const ZqPoint3<float>& focus, const ZqDsp::DbLevelInfo& alongX,
                                       const ZqDsp::DbLevelInfo& alongY);

// Filter-and-sum: the points the beampattern is evaluated at, candidate 0 being where the beam
// steers. A focus 15 degrees or more off the array plane gives 181 points on the arc through the
// array axis at the focal distance (the focus's own direction first); one closer to the plane
// gives 46 unit vectors in the plane, one degree apart, turning away from the focus's azimuth.
std::vector<ZqPoint3<float>> FilterAndSumCandidates(const ZqPoint3<float>& focus);

// The index of the first power whose level lies more than dropDb below that of power 0; the last
// index when none does (the farthest candidate), 0 for an empty list.
std::size_t FirstCandidateBelow(const std::vector<float>& powers, float dropDb);

// The focus shifted along x by a tenth of its distance towards the array axis (to +x for x = 0).
ZqPoint3<float> ShiftTowardsAxis(const ZqPoint3<float>& focus);
// The manual placement: ShiftTowardsAxis moved back to the focus's distance. The origin stays the
// origin.
ZqPoint3<float> ManualReferencePoint(const ZqPoint3<float>& focus);

}  // namespace ReferenceBeamPlacement
