#include <core/task/ScheduledSystemTask.h>

ScheduledSystemTask::ScheduledSystemTask(std::string name, std::function<void()> job, double startDelaySeconds,
                                         TaskRepeat repeat)
    : ScheduledTask(std::move(name), startDelaySeconds, repeat), mJob(std::move(job)) {}

void ScheduledSystemTask::Run() {
  if (mJob) {
    mJob();
  }
}
