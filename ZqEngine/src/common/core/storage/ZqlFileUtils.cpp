/*
 * Turns a duration in seconds into readable text through ZqTimeInterval.
 */
#include <core/storage/ZqlFileUtils.h>

#include <zqf/time/ZqTimeInterval.h>

std::string ZqlFileUtils::GetHumanFriendlyDuration(double seconds) {
  return ZqTimeInterval::Seconds(seconds).AsHumanFriendlyString();
}
