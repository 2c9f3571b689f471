/*
 * Tests the command session of the websocket client, first by itself and then over a real
 * connection. The session tests call its OnAccept, OnRead, OnPong, OnTimeout, OnWrite and OnClose
 * by hand with a fake connection, so the test decides the order of events and then checks what was
 * written, counted or reported. The last test lets a client manager talk to a local Python server.
 * Callbacks may then run on other threads, which is why the collected answers and errors sit
 * behind mutexes and the counters are atomic.
 */
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/network/wsclient/ZqWebsocketCommandClientManager.h>
#include <zqf/network/wsclient/ZqWebsocketCommandClientSession.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <network/wsclient/ZqRecordingServerMessageFormat.h>
#include <support/ZqLogCapture.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestWebsocketServer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zq_websocket_command_client_test {

namespace {

using namespace std::chrono_literals;
using Websocket::WebsocketClientMessage;
using Websocket::ZqWebsocketCommandClientSession;

// An error value for the callbacks.
class TestError : public WebsocketErrorCode {
 public:
  // An empty message means success: TestError("") converts to false, so the tests pass it wherever
  // a handler wants an error argument but nothing went wrong.
  explicit TestError(std::string message) : mMessage(std::move(message)) {}
  std::string GetMessage() const override { return mMessage; }
  explicit operator bool() const override { return !mMessage.empty(); }
  int GetType() const override { return 0; }

 private:
  std::string mMessage;
};

// A connection that keeps what the session writes and counts what it asks for.
class FakeConnection : public Websocket::ZqAsyncWebsocketConnection {
 public:
  std::function<zqf::Observable<bool>(const std::string&)> GetWriteStringFunction() override {
    // The function holds a plain pointer to this connection, so the connection must outlive
    // whoever keeps the function.
    return [this](const std::string& text) { return WriteString(text); };
  }
  std::function<zqf::Observable<bool>(const std::shared_ptr<const ZqDataBlock>&)> GetWriteBinaryFunction() override {
    return [this](const std::shared_ptr<const ZqDataBlock>& data) { return WriteBinary(data); };
  }
  std::function<void()> GetCloseFunction() override {
    return [this] { Close(); };
  }
  // An empty handle: lock() on it gives null, so nobody can share ownership of a connection that
  // the tests keep as a plain object.
  std::weak_ptr<Websocket::ZqAsyncWebsocketConnection> GetHandle() override { return {}; }
  void Read() override { ++reads; }
  // The lock ends before the hook runs. The hook calls back into the session, and anything on that
  // path that calls Written() would deadlock on this non-recursive mutex if it were still held.
  // The returned flag is true from the start and does not change afterwards.
  zqf::Observable<bool> WriteString(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      written.push_back(text);
    }
    // A write that fails at once, as a peer gone before the accept returned does.
    if (failWrites) failWrites();
    return std::make_shared<std::atomic<bool>>(true);
  }
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock>) override {
    return std::make_shared<std::atomic<bool>>(true);
  }
  void SendPing() override { ++pings; }
  void Close() override { ++closes; }
  void CloseWith(uint16_t, const std::string&) override { ++closes; }
  // Stays true even after Close(), so a close asked for by the session shows only in the closes
  // counter.
  bool IsOpen() const override { return true; }
  void SetReadTimeout(int) override {}

  // Returns a copy made under the lock, so a test can compare it while further writes arrive.
  std::vector<std::string> Written() {
    std::lock_guard<std::mutex> lock(mutex);
    return written;
  }

  std::mutex mutex;
  std::vector<std::string> written;
  std::atomic<int> reads{0};
  std::atomic<int> pings{0};
  std::atomic<int> closes{0};
  // Empty unless a test sets it. It runs inside WriteString, on the caller's own stack, so the
  // failure arrives before the write has returned.
  std::function<void()> failWrites;
};

// The body stays empty, which the recording format writes as {}, as in "1:storage.list:{}".
WebsocketClientMessage Command(const std::string& module, const std::string& command) {
  WebsocketClientMessage message;
  message.type = WebsocketClientMessage::Command;
  message.module = module;
  message.command = command;
  return message;
}

// Answers as they arrive at callbacks, for waiting on.
class Answers {
 public:
  // The name is stored with each answer, so one collector can serve several commands and still
  // show whose callback ran. The callback keeps a pointer to this collector, which must therefore
  // live until the last answer has come.
  Websocket::ClientCommandSession::AnswerCallback For(const std::string& name) {
    return [this, name](const WebsocketClientMessage& message) {
      std::lock_guard<std::mutex> lock(mMutex);
      mAnswers.emplace_back(name, message);
      mAdded.notify_all();
    };
  }
  // Waits until at least count answers have arrived in total, not count new ones. The condition is
  // tested under the lock before sleeping, so answers that came before the call are not missed.
  // Returns false if the guard time runs out first, which keeps a lost answer from hanging the
  // test run.
  bool WaitFor(size_t count, std::chrono::seconds guard = 20s) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mAdded.wait_for(lock, guard, [&] { return mAnswers.size() >= count; });
  }
  // A copy in order of arrival, which the tests rely on when they index into it.
  std::vector<std::pair<std::string, WebsocketClientMessage>> All() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAnswers;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mAdded;
  std::vector<std::pair<std::string, WebsocketClientMessage>> mAnswers;
};

class ZqWebsocketCommandClientSessionTest : public ::testing::Test {
 protected:
  // The callbacks write into the fixture, so sessions made in one test share its counters and its
  // error list. The timeout is how long a command may wait for its answer; the default of 10
  // seconds keeps commands from expiring in tests that are about something else.
  std::shared_ptr<ZqWebsocketCommandClientSession> MakeSession(std::chrono::milliseconds timeout = 10s) {
    return std::make_shared<ZqWebsocketCommandClientSession>(
        mFormat, [this] { ++connected; }, [this] { ++closed; },
        [this](const WebsocketErrorCode& error) {
          std::lock_guard<std::mutex> lock(mutex);
          errors.push_back(error.GetMessage());
        },
        timeout);
  }
  // Plays a message from the server: a successful read, so the error passed along is the empty
  // one.
  void Deliver(ZqWebsocketCommandClientSession& session, const std::string& text) {
    session.OnRead(std::make_shared<ZqWebSocketData>(ZqWebSocketData::FromString(text)), TestError(""), &connection);
  }

  std::shared_ptr<ZqRecordingServerMessageFormat> mFormat = std::make_shared<ZqRecordingServerMessageFormat>();
  // Sessions receive this by plain pointer. As a fixture member it outlives the sessions, which
  // are locals of the test bodies.
  FakeConnection connection;
  std::atomic<int> connected{0};
  std::atomic<int> closed{0};
  std::mutex mutex;
  std::vector<std::string> errors;
};

TEST_F(ZqWebsocketCommandClientSessionTest, SendsCommandsQueuedBeforeTheAcceptFirstAndInOrder) {
  auto session = MakeSession();
  session->SendCommand("1", Command("storage", "list"));
  session->SendCommand("2", Command("storage", "info"));
  // Without a connection there is nowhere to write, so both commands wait in the session. OnAccept
  // writes them out before it returns, so command 3, sent afterwards, cannot overtake them.
  EXPECT_TRUE(connection.Written().empty());
  EXPECT_FALSE(session->IsRunning());
  session->OnAccept(TestError(""), &connection);
  session->SendCommand("3", Command("storage", "stop"));
  EXPECT_EQ(connection.Written(),
            (std::vector<std::string>{"1:storage.list:{}", "2:storage.info:{}", "3:storage.stop:{}"}));
  EXPECT_TRUE(session->IsRunning());
  EXPECT_EQ(connected, 1);
  // Accepting starts the first read; without it no answer could ever come in.
  EXPECT_EQ(connection.reads, 1);
}

TEST_F(ZqWebsocketCommandClientSessionTest, MatchesAnswersByIdAndDropsOthers) {
  ZqLogCapture log;
  auto session = MakeSession();
  session->OnAccept(TestError(""), &connection);
  Answers answers;
  session->SendCommand("7", Command("a", "first"), answers.For("first"));
  session->SendCommand("7", Command("a", "again"), answers.For("again"));  // the first keeps the id
  session->SendCommand("8", Command("a", "failing"), answers.For("failing"));
  // Five messages follow, and each leads to another read, even the unreadable one. Id 8 is
  // answered before id 7 to show that the order of sending does not matter. The command name
  // followed by Error makes it an ErrorResponse.
  Deliver(*session, "8:a.failingError:{\"error\":\"no\"}");
  Deliver(*session, "7:a.first:{\"value\":1}");
  Deliver(*session, "7:a.first:{\"value\":2}");  // answered already
  Deliver(*session, "42:a.nobody:{}");
  Deliver(*session, "not a message");

  const auto all = answers.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "failing");
  EXPECT_EQ(all[0].second.type, WebsocketClientMessage::ErrorResponse);
  EXPECT_EQ(all[1].first, "first");
  EXPECT_EQ(all[1].second.body.Get("value").GetInt(), 1);
  // The callback for id 7 went away with the first answer, so the repeated one counts as unknown.
  // The log gives the command name, not the id.
  EXPECT_EQ(log.Count("Could not find handler for message: first"), 1u);
  EXPECT_EQ(log.Count("Could not find handler for message: nobody"), 1u);
  EXPECT_EQ(log.Count("Unknown message type"), 1u);
  // Each message read asks for the next.
  EXPECT_EQ(connection.reads, 1 + 5);
}

TEST_F(ZqWebsocketCommandClientSessionTest, AnswersAnUnansweredCommandOnceWithTimedOut) {
  ZqLogCapture log;
  // A short timeout, so that the expiry happens within the test.
  auto session = MakeSession(150ms);
  session->OnAccept(TestError(""), &connection);
  Answers answers;
  session->SendCommand("1", Command("storage", "slow"), answers.For("slow"));
  // No further command is needed: the session's own timer expires it.
  ASSERT_TRUE(answers.WaitFor(1));
  const auto all = answers.All();
  EXPECT_EQ(all[0].second.type, WebsocketClientMessage::ErrorResponse);
  // The error answer is made by the session itself but carries the name of the command that
  // expired, so a callback can treat it like an error from the server.
  EXPECT_EQ(all[0].second.command, "slow");
  EXPECT_EQ(all[0].second.body.Get("error").GetString(), "Timed out");
  EXPECT_EQ(log.Count("Removing callback for expired websocket command: 1"), 1u);
  // A late answer finds nobody waiting.
  Deliver(*session, "1:storage.slow:{}");
  EXPECT_EQ(answers.All().size(), 1u);
  EXPECT_EQ(log.Count("Could not find handler for message: slow"), 1u);
}

TEST_F(ZqWebsocketCommandClientSessionTest, DeliversUpdatesToEverySubscriberOfTheName) {
  auto session = MakeSession();
  session->OnAccept(TestError(""), &connection);
  Answers answers;
  // An update has the word update where an answer has its id and is matched by its full name. The
  // one for other.state has no subscriber and reaches nobody. Once first has left, n = 3 goes to
  // second alone, and n = 4 to no one.
  auto first = session->Subscribe("storage.state", answers.For("first"));
  auto second = session->Subscribe("storage.state", answers.For("second"));
  Deliver(*session, "update:storage.state:{\"n\":1}");
  Deliver(*session, "update:other.state:{\"n\":2}");
  session->Unsubscribe(first);
  Deliver(*session, "update:storage.state:{\"n\":3}");
  session->Unsubscribe(second);
  Deliver(*session, "update:storage.state:{\"n\":4}");
  std::vector<std::string> seen;
  for (const auto& [name, message] : answers.All()) {
    seen.push_back(name + " " + std::to_string(message.body.Get("n").GetInt()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 1", "second 3"}));
}

TEST_F(ZqWebsocketCommandClientSessionTest, PingsOnASilenceAndClosesOnTheNext) {
  auto session = MakeSession();
  session->OnAccept(TestError(""), &connection);
  session->OnTimeout(&connection);
  EXPECT_EQ(connection.pings, 1);
  // The pong clears the mark left by the first silence. Without it, the next timeout would close
  // the connection instead of sending a second ping.
  session->OnPong(&connection);
  session->OnTimeout(&connection);
  EXPECT_EQ(connection.pings, 2);
  EXPECT_EQ(connection.closes, 0);
  session->OnTimeout(&connection);
  EXPECT_EQ(connection.closes, 1);
  // The fake connection only counts Close(), so the test has to report the close itself. The
  // closed callback comes from this event, not from the session's request.
  session->OnClose(TestError(""), &connection);
  EXPECT_FALSE(session->IsRunning());
  EXPECT_EQ(closed, 1);
}

TEST_F(ZqWebsocketCommandClientSessionTest, AcceptAfterCloseAndFailuresLeaveItNotRunning) {
  auto session = MakeSession();
  // Closing before the accept is final: the late accept neither starts the session nor calls the
  // connected callback.
  session->Close();
  session->OnAccept(TestError(""), &connection);
  EXPECT_FALSE(session->IsRunning());
  EXPECT_EQ(connected, 0);

  auto refused = MakeSession();
  // A failed accept comes with a null connection, so the session must look at the error before it
  // touches the connection.
  refused->OnAccept(TestError("Connection refused"), nullptr);
  EXPECT_FALSE(refused->IsRunning());
  auto reading = MakeSession();
  reading->OnAccept(TestError(""), &connection);
  // A failed read likewise brings no data, only the error.
  reading->OnRead(nullptr, TestError("end of stream"), &connection);
  EXPECT_FALSE(reading->IsRunning());
  // A write that fails ends it, even before the accept returns and with no read to report it.
  auto writing = MakeSession();
  writing->SendCommand("1", Command("storage", "list"));
  FakeConnection failing;
  // The queued command is written during OnAccept, so OnWrite enters the session again while
  // OnAccept is still running. A session that held a non-recursive lock across the write would
  // hang here.
  failing.failWrites = [&] { writing->OnWrite(TestError("Broken pipe"), &failing); };
  writing->OnAccept(TestError(""), &failing);
  EXPECT_FALSE(writing->IsRunning());
  std::lock_guard<std::mutex> lock(mutex);
  // The three failing sessions report into the same list, one error each and in the order they
  // ran. The session closed before its accept adds none.
  EXPECT_EQ(errors, (std::vector<std::string>{"Connection refused", "end of stream", "Broken pipe"}));
}

TEST(ZqWebsocketCommandClientSessionCallbacks, AreAllNeeded) {
  auto format = std::make_shared<ZqRecordingServerMessageFormat>();
  // The constructor itself refuses, before there is any connection. The null here takes the place
  // of the connected callback.
  EXPECT_THROW(ZqWebsocketCommandClientSession(
                   format, nullptr, [] {}, [](const WebsocketErrorCode&) {}),
               std::invalid_argument);
}

// Against a python3-websockets server speaking the recording server's text form.
class ZqWebsocketCommandClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    zqtest::TestWebsocketServer::Options options;
    options.mode = "commands";
    mServer = std::make_unique<zqtest::TestWebsocketServer>(mFolder.Path() / "server.log", options);
  }
  void TearDown() override {
    // GoogleTest runs TearDown() even if SetUp() stopped early, so there may be no server to ask.
    if (mServer) {
      EXPECT_EQ(mServer->ProtocolErrors(), std::vector<std::string>());
    }
  }

  // Declared before the server because members are destroyed in reverse order: the server, whose
  // log lies in this folder, goes first.
  ZqTestTempFolder mFolder;
  std::unique_ptr<zqtest::TestWebsocketServer> mServer;
};

TEST_F(ZqWebsocketCommandClientTest, CarriesCommandsAnswersAndUpdatesOverTheConnection) {
  auto clients = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
  Websocket::ZqWebsocketCommandClientManager manager(Websocket::Plain, clients,
                                                     std::make_shared<ZqRecordingServerMessageFormat>(), 1500ms);
  // set_value throws when called a second time, so each promise also relies on its callback
  // running only once.
  std::promise<void> opened;
  std::promise<void> ended;
  auto session = manager.Create(
      "127.0.0.1", static_cast<unsigned short>(mServer->Port()), "/com.brellix.webinterface.WebInterfaceModule",
      [&] { opened.set_value(); }, [&] { ended.set_value(); }, [](const WebsocketErrorCode&) {});
  // Sent before the connection is open: queued.
  Answers answers;
  // Each command carries the size of the batch and its own number. The server answers the batch
  // backwards, so all[0] belongs to command 100 and all[99] to command 1. Matching answers by
  // order instead of by id would fail at once.
  constexpr int kInFlight = 100;
  for (int i = 1; i <= kInFlight; ++i) {
    WebsocketClientMessage command = Command("test", "batch");
    command.body.AddOrOverwrite(ZqKeyValuePair("count", ZqValue(static_cast<double>(kInFlight))));
    command.body.AddOrOverwrite(ZqKeyValuePair("i", ZqValue(static_cast<double>(i))));
    session->SendCommand(std::to_string(i), command, answers.For(std::to_string(i)));
  }
  ASSERT_EQ(opened.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(mServer->WaitForEvent("OPEN"), "OPEN /com.brellix.webinterface.WebInterfaceModule");
  // An assertion that stops the test, because the loop below indexes all 100 answers.
  ASSERT_TRUE(answers.WaitFor(kInFlight));
  const auto all = answers.All();
  for (int n = 0; n < kInFlight; ++n) {
    // Answered in reverse order, each to its own command.
    EXPECT_EQ(all[n].first, std::to_string(kInFlight - n));
    EXPECT_EQ(all[n].second.body.Get("echo").GetKeyValueList().Get("i").GetInt(), kInFlight - n);
  }

  Answers updates;
  // Subscribed before the publish command goes out, so that the first update cannot arrive
  // unheard.
  auto subscription = session->Subscribe("test.news", updates.For("news"));
  WebsocketClientMessage publish = Command("test", "publish");
  publish.body.AddOrOverwrite(ZqKeyValuePair("name", ZqValue(std::string("test.news"))));
  publish.body.AddOrOverwrite(ZqKeyValuePair("count", ZqValue(3.0)));
  Answers published;
  session->SendCommand("500", publish, published.For("publish"));
  ASSERT_TRUE(updates.WaitFor(3));
  // A count of 3 gives updates with the indexes 0, 1 and 2.
  EXPECT_EQ(updates.All()[2].second.body.Get("index").GetInt(), 2);

  Answers silent;
  // The server leaves this command unanswered, so the only answer is the one the session makes
  // after its 1500 ms timeout.
  session->SendCommand("501", Command("test", "silent"), silent.For("silent"));
  ASSERT_TRUE(silent.WaitFor(1));
  EXPECT_EQ(silent.All()[0].second.body.Get("error").GetString(), "Timed out");

  session->Close();
  // The callbacks refer to locals of this test, so it waits for the end of the connection before
  // it returns.
  ASSERT_EQ(ended.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(session->IsRunning());
  // 1000 is the websocket status code for a normal closure.
  EXPECT_EQ(mServer->WaitForEvent("CLOSED"), "CLOSED 1000");
}

}  // namespace

}  // namespace zq_websocket_command_client_test
