#include <zqf/network/tcp/HttpGetCommandQueueRunner.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/tcp/ZqTcpSocket.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

namespace {

std::atomic<int> gCommandPort{80};

}  // namespace

struct HttpGetCommandQueueRunner::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<ZqURL> commands;
  bool stopping = false;
  std::unique_ptr<ZqThread> worker;

  void Run() {
    while (true) {
      ZqURL command;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stopping || !commands.empty(); });
        if (stopping) return;
        command = std::move(commands.front());
        commands.pop_front();
      }
      Send(command);
    }
  }

  void Send(const ZqURL& url) {
    try {
      auto tcp = std::make_unique<ZqTcpSocket>(false);
      tcp->SetReuseAddress(true);
      std::unique_ptr<ITcpSocket> socket = std::move(tcp);
      socket->SetTimeoutSnd(500);
      socket->SetTimeoutRcv(500);
      socket->Connect(url.SplitAuthority().host, CommandPort());
      std::string request = "GET " + url.path;
      if (!url.query.empty()) request += "?" + url.query;
      request += " HTTP/1.0\r\n\r\n";
      socket->WriteLoop(request.data(), request.size());
      socket->Close();
    } catch (const ZqTcpConnectionTimeoutException&) {
      ZqPrintWarning("IpCameraConnection::VideoNetwork timed out");
    } catch (const ZqTcpConnectionCancelledException&) {
      ZqPrintMessage("IpCameraConnection::VideoNetwork socket cancelled");
    } catch (const std::exception& error) {
      ZqPrintError("IpCameraConnection::VideoNetwork caught exception: %s", error.what());
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; });
    }
    ZqPrintMessage("Finished command %s", url.ToString().c_str());
  }
};

HttpGetCommandQueueRunner::HttpGetCommandQueueRunner() : mState(std::make_shared<State>()) {
  State* state = mState.get();
  mState->worker = std::make_unique<ZqThread>([state] { state->Run(); }, "HttpGetCommands", ZqThreadPoolType::Internal);
  mState->worker->Start();
}

HttpGetCommandQueueRunner::~HttpGetCommandQueueRunner() {
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->stopping = true;
    mState->commands.clear();
  }
  mState->wake.notify_all();
  mState->worker->Join();
}

void HttpGetCommandQueueRunner::QueueCommand(const ZqURL& url) {
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->commands.push_back(url);
  }
  mState->wake.notify_all();
}

void HttpGetCommandQueueRunner::ClearCommandQueue() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->commands.clear();
}

int HttpGetCommandQueueRunner::CommandPort() { return gCommandPort.load(); }

ZqScopedHttpCommandPort::ZqScopedHttpCommandPort(int port) : mPrevious(gCommandPort.exchange(port)) {}

ZqScopedHttpCommandPort::~ZqScopedHttpCommandPort() { gCommandPort.store(mPrevious); }
