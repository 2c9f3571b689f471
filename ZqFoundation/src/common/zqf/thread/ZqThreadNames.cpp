/*
 * Keeps full thread names in per-thread slots that other threads reach through a process-wide
 * registry. A slot registers itself when it is created and removes itself when its thread ends.
 * Get falls back to the kernel's name when no name is recorded; it locks the registry before the
 * slot, and new code must keep that order.
 */
#include "ZqThreadNames.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace zqf::thread_names {
namespace {

struct NameSlot;

// Never destroyed: pool threads may outlive static destruction at exit.
struct Registry {
  std::mutex mutex;
  std::unordered_map<pthread_t, NameSlot*> slots;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// One per thread that was ever named; registered while the thread lives.
struct NameSlot {
  NameSlot() : thread(pthread_self()) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.slots[thread] = this;
  }
  ~NameSlot() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.slots.erase(thread);
  }

  pthread_t thread;
  std::mutex mutex;
  char name[64] = {};
};

thread_local NameSlot tSlot;

std::string KernelName(pthread_t thread) {
  char buffer[128] = {};
  if (pthread_getname_np(thread, buffer, sizeof buffer) != 0) {
    return {};
  }
  return buffer;
}

}  // namespace

void SetCurrent(const char* name) {
  NameSlot& slot = tSlot;
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Copies at most 63 bytes and fills the rest with zeros, so the last byte keeps its initial zero
  // and nothing of a longer earlier name remains.
  std::strncpy(slot.name, name, sizeof slot.name - 1);
}

std::string Get(pthread_t thread) {
  {
    Registry& registry = GetRegistry();
    // Held until the name is copied: the slot's destructor needs this mutex too, so the slot
    // cannot vanish meanwhile.
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.slots.find(thread);
    if (it != registry.slots.end()) {
      std::lock_guard<std::mutex> slotLock(it->second->mutex);
      if (it->second->name[0] != '\0') {
        return it->second->name;
      }
    }
  }
  return KernelName(thread);
}

std::string GetCurrent() { return Get(pthread_self()); }

}  // namespace zqf::thread_names
