#pragma once

#include <map>
#include <mutex>
#include <string>

class HttpServlet;
class ZqURL;

// The registry of servlets by path key, with a fallback for paths no key matches. Keys are
// written without the path's leading "/" and match whole path segments: "api" serves "/api" and
// "/api/list", never "/apiary"; of several matching keys the longest wins; the empty key matches
// every path. Servlets are not owned. Any thread (the fallback is set before serving starts).
class HttpServletProvider {
 public:
  // Registers or replaces the servlet of a key.
  void AddHttpServlet(std::string key, HttpServlet* servlet);
  void RemoveHttpServlet(std::string key);
  // The servlet for the URL's path, the fallback, or none.
  HttpServlet* GetServlet(ZqURL url) const;
  void ClearServlets();
  void SetFallbackServlet(HttpServlet* servlet) { mFallback = servlet; }

  // The role under which a module offers its servlets.
  static std::string RoleId() { return "com.brellix.HttpServletProvider"; }

 private:
  mutable std::mutex mMutex;
  std::map<std::string, HttpServlet*> mServlets;
  HttpServlet* mFallback = nullptr;
};
