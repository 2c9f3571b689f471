#pragma once

#include <pthread.h>

#include <string>

// Full (63-character) thread names, kept beside the kernel's 15-character ones.
namespace zqf::thread_names {

// Records the calling thread's full name; name is at most 63 bytes.
void SetCurrent(const char* name);
// The full name of a thread of this process, or the kernel's name when none was recorded.
std::string Get(pthread_t thread);
std::string GetCurrent();

}  // namespace zqf::thread_names
