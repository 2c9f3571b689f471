#include <core/recordingschedule/ScheduledRecordingManager.h>

#include <core/source/query/SourceQueryResult.h>
#include <zqf/error/ZqException.h>
#include <zqf/thread/AsioTimer.h>
#include <zqf/thread/ZqThisThread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <map>
#include <optional>
#include <thread>
#include <utility>

struct ScheduledRecordingManager::Loop {
  boost::asio::io_context context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread thread;
  std::thread::id threadId;
  // Touched on the loop's thread only.
  std::map<StreamGroupSourceIdentifier, std::unique_ptr<RecordingScheduleQueue>> queues;

  // Runs the function on the loop's thread and waits for it; its exception passes on.
  template <typename Function>
  auto Run(Function function) -> decltype(function()) {
    if (std::this_thread::get_id() == threadId) return function();
    std::packaged_task<decltype(function())()> task(std::move(function));
    auto result = task.get_future();
    boost::asio::post(context, [&task] { task(); });
    return result.get();
  }
};

ScheduledRecordingManager::ScheduledRecordingManager(std::shared_ptr<RecordingTriggerManager> triggers,
                                                     std::shared_ptr<SourceQueryResult> sources)
    : mTriggers(std::move(triggers)), mSources(std::move(sources)), mLoop(std::make_unique<Loop>()) {
  if (!mTriggers) throw ZqException(ZqErrorKind::InvalidInput, "ScheduledRecordingManager got nullptr in ctor");
  mLoop->work.emplace(boost::asio::make_work_guard(mLoop->context));
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  mLoop->thread = std::thread([this, &started] {
    ZqThisThread::SetName("ScheduledRecordings");
    started.set_value(std::this_thread::get_id());
    mLoop->context.run();
  });
  mLoop->threadId = id.get();
}

ScheduledRecordingManager::~ScheduledRecordingManager() {
  mLoop->Run([this] { mLoop->queues.clear(); });
  mLoop->work.reset();
  mLoop->context.stop();
  mLoop->thread.join();
}

void ScheduledRecordingManager::AddSchedule(const StreamGroupSourceIdentifier& source, RecordingSchedule schedule) {
  mLoop->Run([&] {
    std::unique_ptr<RecordingScheduleQueue>& queue = mLoop->queues[source];
    if (!queue) {
      queue = std::make_unique<RecordingScheduleQueue>(
          source, *mTriggers, std::make_unique<AsioTimer>(mLoop->context),
          [this, source](const std::vector<std::string>& done) { mSchedulesDone(source, done); });
    }
    queue->AddSchedule(std::move(schedule));
  });
}

bool ScheduledRecordingManager::RemoveSchedule(const StreamGroupSourceIdentifier& source,
                                               const std::string& identifier) {
  return mLoop->Run([&] {
    const auto found = mLoop->queues.find(source);
    return found != mLoop->queues.end() && found->second->RemoveSchedule(identifier);
  });
}

std::vector<RecordingSchedule> ScheduledRecordingManager::GetSchedules(
    const StreamGroupSourceIdentifier& source) const {
  return mLoop->Run([&] {
    const auto found = mLoop->queues.find(source);
    return found == mLoop->queues.end() ? std::vector<RecordingSchedule>() : found->second->GetSchedules();
  });
}

ZqConnection ScheduledRecordingManager::ConnectToSchedulesDone(const SchedulesDoneSlot& slot) {
  return mSchedulesDone.connect(slot);
}
