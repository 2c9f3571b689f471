#pragma once

// What the source browser's server code reads from the session and from the servers' replies:
// a session resource that may be missing, and a reply's value of a given type.
#include <core/session/Session.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <memory>

namespace ZQLServerReplies {

template <typename Resource>
std::shared_ptr<Resource> ServerSessionResource(const std::shared_ptr<Session>& session) {
  if (!session) return nullptr;
  try {
    return session->GetSessionResource<Resource>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

inline bool IsType(const ZqKeyValueList& list, const char* key, ZqValue::ZqValueType type) {
  return list.HasKey(key) && list.Get(key).GetValueType() == type;
}

}  // namespace ZQLServerReplies
