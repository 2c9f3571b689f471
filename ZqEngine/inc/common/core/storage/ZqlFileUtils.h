#pragma once

#include <string>

class StreamGroupSource;

// Helpers around recording files.
class ZqlFileUtils {
 public:
  // The duration as text ("90 seconds", "2 minutes", "1 hour 5 minutes", ...).
  static std::string GetHumanFriendlyDuration(double seconds);

  // The identifiers of a stream-group source: the first 8 lower-case hexadecimal digits of the
  // SHA-1 of the compact JSON text of a key-value list. They name recordings, so the lists
  // hashed are persistent. Defined with core/source/live, which knows stream-group sources: code
  // that calls them uses core/source/live.
  //
  // From the array group's key-value form; without an array group, logs the warning
  // "CalculateUniqueIdentifier: Source does not have array group, the identifier is not
  // guaranteed to be persistent." and returns the legacy identifier.
  static std::string CalculateUniqueIdentifier(const StreamGroupSource& source);
  // From {"groups": [{"attributes": group attributes, "streams": [stream attributes, ...]}, ...]}
  // over the source's input stream groups in order.
  static std::string CalculateLegacyUniqueIdentifier(const StreamGroupSource& source);
};
