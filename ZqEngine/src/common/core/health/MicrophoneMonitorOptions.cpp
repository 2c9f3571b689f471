#include <core/health/MicrophoneMonitorOptions.h>

#include <zqf/platform/ZqPlatform.h>

MicrophoneMonitorComplexity DefaultMicMonitorComplexityForPlatform() {
  return ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::MicrophoneMonitorComplexity)
             ? MicrophoneMonitorComplexity::Complex
             : MicrophoneMonitorComplexity::Simple;
}
