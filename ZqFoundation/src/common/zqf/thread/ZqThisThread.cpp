#include <zqf/thread/ZqThisThread.h>

#include <zqf/log/ZqLog.h>

#include "ZqThreadNames.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

constexpr std::size_t kMaxNameLength = 63;        // the logical name
constexpr std::size_t kMaxKernelNameLength = 15;  // what Linux keeps

// Copies at most maxLength bytes of name into out (terminated), never ending inside a UTF-8
// sequence.
void CopyCut(const char* name, std::size_t maxLength, char* out) {
  std::size_t length = std::strlen(name);
  if (length > maxLength) {
    length = maxLength;
    // Step back to the start of a character when the cut falls inside one.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  std::memcpy(out, name, length);
  out[length] = '\0';
}

// Sets policy and priority on the calling thread and checks them. Returns the error of
// pthread_setschedparam (0 on success), which is logged only when logFailure is set.
int ApplyScheduling(int policy, int priority, const char* signature, bool logFailure) {
  sched_param param{};
  param.sched_priority = priority;
  int error = pthread_setschedparam(pthread_self(), policy, &param);
  if (error != 0) {
    if (logFailure) {
      ZqPrintError("pthread_setschedparam failed, running with default priority. Cause %s @ %s", std::strerror(error),
                   signature);
    }
    return error;
  }
  int readPolicy = 0;
  sched_param readParam{};
  if (pthread_getschedparam(pthread_self(), &readPolicy, &readParam) != 0) {
    ZqPrintError("Couldn't retrieve scheduling paramers");
    return 0;
  }
  if (readPolicy != policy) {
    if (policy == SCHED_FIFO) {
      ZqPrintError("Scheduling is NOT SCHED_FIFO! %d, %d", readPolicy, readParam.sched_priority);
    } else {
      ZqPrintError("Scheduling is NOT SCHED_OTHER! %d, %d", readPolicy, readParam.sched_priority);
    }
  }
  return 0;
}

}  // namespace

void ZqThisThread::SetName(const char* name) {
  if (name == nullptr) {
    return;
  }
  char full[kMaxNameLength + 1];
  CopyCut(name, kMaxNameLength, full);
  zqf::thread_names::SetCurrent(full);

  char kernel[kMaxKernelNameLength + 1];
  CopyCut(full, kMaxKernelNameLength, kernel);
  int error = pthread_setname_np(pthread_self(), kernel);
  if (error != 0) {
    // Names are set for every job: report a failure once, not per job.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      errno = error;
      std::perror("Failed to set thread name");
    }
  }
}

std::string ZqThisThread::GetName() { return zqf::thread_names::GetCurrent(); }

void ZqThisThread::SetNormalPriority() {
  static const int priority = [] {
    const int minimum = sched_get_priority_min(SCHED_OTHER);
    const int maximum = sched_get_priority_max(SCHED_OTHER);
    return minimum + (maximum - minimum) / 2;
  }();
  // Pools call this after every job: leave a thread that already runs at normal priority
  // alone (reading the setting back costs no system call, changing it does).
  int policy = -1;
  sched_param current{};
  if (pthread_getschedparam(pthread_self(), &policy, &current) == 0 && policy == SCHED_OTHER &&
      current.sched_priority == priority) {
    return;
  }
  ApplyScheduling(SCHED_OTHER, priority, "void ZqThisThread::SetNormalPriority()", true);
}

void ZqThisThread::SetHighPriority() {
  if (!IsRealtimeSchedulingAllowed()) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      ZqPrintMessage("Real-time scheduling is turned off (ZQ_REALTIME_SCHEDULING=0), running at normal priority");
    }
    return;
  }
  // Without the right to real-time scheduling (the usual case for a desktop user) every
  // thread of the "Processing" pool would report the same refusal: report it once.
  static std::atomic<bool> refusalReported{false};
  constexpr const char* kSignature = "void ZqThisThread::SetHighPriority()";
  int error = ApplyScheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO), kSignature, false);
  if (error != 0 && (error != EPERM || !refusalReported.exchange(true))) {
    ZqPrintError("pthread_setschedparam failed, running with default priority. Cause %s @ %s", std::strerror(error),
                 kSignature);
  }
}

void ZqThisThread::SetLowPriority() { ApplyScheduling(SCHED_OTHER, 0, "void ZqThisThread::SetLowPriority()", true); }

void ZqThisThread::SetBackgroundPriority() {
  // SCHED_BATCH keeps the thread's weight (its nice value), so threads at normal priority
  // cannot starve it (a nice of 19 left a writer 4 of 300 ticks beside one busy loop), but when
  // it wakes it never preempts the thread running there: it takes its share without cutting into
  // the turns of the thread that produces its work.
  sched_param param{};
  const int error = pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  if (error != 0) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      ZqPrintError("pthread_setschedparam failed, running with default priority. Cause %s @ %s", std::strerror(error),
                   "void ZqThisThread::SetBackgroundPriority()");
    }
  }
}

bool ZqThisThread::IsRealtimeSchedulingAllowed() {
  static const bool allowed = [] {
    const char* value = std::getenv("ZQ_REALTIME_SCHEDULING");
    return !(value != nullptr && std::string_view(value) == "0");
  }();
  return allowed;
}

int ZqThisThread::UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}
