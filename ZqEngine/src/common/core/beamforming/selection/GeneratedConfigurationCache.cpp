/*
 * Forwards the storing of configurations for a geometry to BeamformingConfiguration, wrapping a
 * given progress callback so that it gets each fraction as a double and leaving it empty
 * otherwise.
 */
#include <core/beamforming/selection/GeneratedConfigurationCache.h>

#include <core/beamforming/config/BeamformingConfiguration.h>

void GeneratedConfigurationCache::StoreConfigsInCache(
    const std::vector<ArrayDescription::MicrophoneElementVector>& elements,
    const std::shared_ptr<const ArrayGroup>& arrayGroup, const Progress& progress) {
  BeamformingConfiguration::ReportProgress report;
  if (progress) report = [&progress](float fraction) { return progress(static_cast<double>(fraction)); };
  BeamformingConfiguration::StoreConfigsInCache(elements, arrayGroup, report);
}
