// Feeds arbitrary text to the source browser as a relay or download link, without an engine or a
// session: nothing may crash, every link ends in a message or an attempt to find its server, and
// the host it is looked for under is the link's own unless it is "localhost".
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include <zqf/network/socket/ZqURL.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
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
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  int messages = 0;
  std::vector<std::function<void()>> retries;
  browser->setErrorDisplay([&](const std::string&, const std::string&) { ++messages; });
  browser->setDelayedDispatch([&](int, std::function<void()> task) { retries.push_back(std::move(task)); });
  browser->setIndicatorDisplay({});
  browser->openRelayUrl(url);
  // Without servers every lookup gives up after its retries with one message.
  for (std::size_t i = 0; i < retries.size(); ++i) {
    auto task = std::move(retries[i]);
    task();
    if (i > 100) std::abort();
  }
  if (messages > 1) std::abort();
  if (browser->openLiveUrlInProgress() || browser->openFileUrlInProgress()) std::abort();
  const std::string host = url.authority;
  if (host != "localhost" && ZQLSourceBrowserViewController::lookupHost(host, true, "me") != host) std::abort();
  return 0;
}
