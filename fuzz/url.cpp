// Feeds arbitrary bytes to the URL parser as one text, then reads every part the way callers
// do: the query as parameters, the decoded path, and the host and port split of the HTTPS
// fetcher. Joining the parts of a URL with a scheme must be stable (the joined text parses back
// to itself; without a scheme the joined text drops the "//" before an authority, as promised),
// and an escaped path component must decode back to its text.
#include <zqf/network/socket/ZqURL.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZqURL url;
  try {
    url = ZqURL::ParseURLComponents(text);
  } catch (const std::exception&) {
    return 0;
  }

  if (!url.scheme.empty()) {
    const std::string joined = url.ToString();
    if (ZqURL::ParseURLComponents(joined).ToString() != joined) __builtin_trap();
  }

  try {
    url.ParseQueryParams();
  } catch (const std::exception&) {
  }
  try {
    url.GetCleanPath(0);
    url.GetCleanPathComponents(1);
  } catch (const std::exception&) {
  }
  // The fetcher's split: the host before the first ":", the port after it.
  const std::string host = url.authority.substr(0, url.authority.find(':'));
  try {
    url.GetPort(-1);
  } catch (const std::exception&) {
  }
  (void)host;

  if (!text.empty()) {
    ZqURL escaped;
    escaped.pathComponents = {ZqURL::URLEscapeString(text)};
    const std::vector<std::string> components = escaped.GetCleanPathComponents(0);
    if (components.size() != 1 || components[0] != text) __builtin_trap();
  }
  return 0;
}
