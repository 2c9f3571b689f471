/*
 * Turns a duration in seconds into readable text through ZqTimeInterval.
 */
#include <core/recording/format/ZqlFileUtils.h>

#include <zqf/time/ZqTimeInterval.h>

std::string ZqlFileUtils::GetHumanFriendlyDuration(double seconds) {
  return ZqTimeInterval::Seconds(seconds).AsHumanFriendlyString();
}
