#include "zqf/network/server/HttpServletProvider.h"

#include <zqf/network/socket/ZqURL.h>

void HttpServletProvider::AddHttpServlet(std::string key, HttpServlet* servlet) {
  std::lock_guard<std::mutex> lock(mMutex);
  mServlets[std::move(key)] = servlet;
}

void HttpServletProvider::RemoveHttpServlet(std::string key) {
  std::lock_guard<std::mutex> lock(mMutex);
  mServlets.erase(key);
}

void HttpServletProvider::ClearServlets() {
  std::lock_guard<std::mutex> lock(mMutex);
  mServlets.clear();
}

HttpServlet* HttpServletProvider::GetServlet(ZqURL url) const {
  if (url.path.empty()) return mFallback;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mServlets.empty()) return mFallback;
  const std::string tail = url.path.substr(1);
  // A key matches whole path segments: the tail is the key, or goes on with "/" after it.
  HttpServlet* best = nullptr;
  size_t bestLength = 0;
  for (const auto& [key, servlet] : mServlets) {
    if (key.size() > tail.size() || tail.compare(0, key.size(), key) != 0) continue;
    const bool wholeSegments = key.empty() || key.size() == tail.size() || tail[key.size()] == '/' || key.back() == '/';
    if (!wholeSegments) continue;
    if (best == nullptr || key.size() >= bestLength) {
      best = servlet;
      bestLength = key.size();
    }
  }
  return best != nullptr ? best : mFallback;
}
