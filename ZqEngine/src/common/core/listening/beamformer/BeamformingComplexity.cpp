/*
 * Chooses full beamforming where the platform reports that capability, otherwise the reduced kind
 * with IIR antialiasing filters.
 */
#include <core/listening/beamformer/BeamformingComplexity.h>

#include <zqf/platform/ZqPlatform.h>

BeamformingComplexity DefaultBeamformingComplexityForPlatform() {
  return ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::FullBeamforming)
             ? BeamformingComplexity::Full
             : BeamformingComplexity::Reduced;
}
