/*
 * Checks how a Session stores resources by key, finds them again and drives them through set-up,
 * start and stop, and how a FileSessionResource handles its play selection and announces its
 * synchroniser. Most session tests fill a Session with small fake resources that write each
 * lifecycle call into a vector owned by the test, then compare that vector with the expected
 * order. The vector has to outlive the calls, since the fakes hold it by reference. Lookups are
 * judged by the object returned and by the text of the exception thrown.
 */
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>

#include <gtest/gtest.h>

#include "../stream/block/SeekableTestFakes.h"
#include "SessionTestSupport.h"
#include "support/ZqErrorText.h"

#include <zqf/error/ZqException.h>
#include <zqf/value/ZqKeyValueList.h>

#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace session_test {

namespace {

// A resource of another class stored under the file resource's key.
class ImpostorResource : public SessionResource {
 public:
  // The key alone decides where the session files this object, so a typed lookup of the file
  // resource reaches it although its class does not fit.
  std::string GetId() const override { return FileSessionResource::kResourceKey; }
};

// Writes every lifecycle call into the shared journal as "<call> <key>".
class JournalResource : public SessionResource {
 public:
  JournalResource(std::string key, std::vector<std::string>& journal, std::list<std::string> roles = {})
      : mKey(std::move(key)), mJournal(journal), mRoles(std::move(roles)) {}
  std::string GetId() const override { return mKey; }
  // Appends to the list and leaves what is already in it. With no roles given, the resource is
  // held under its own key only.
  void GetResourceRoles(std::list<std::string>& roles) override {
    roles.insert(roles.end(), mRoles.begin(), mRoles.end());
  }
  void SetupForSession(Session&) override {
    // Written before the throw, so the journal shows a failed set-up too.
    mJournal.push_back("setup " + mKey);
    if (failSetup) throw std::runtime_error("setup failed");
  }
  void SessionWillStart() override { mJournal.push_back("start " + mKey); }
  void SessionWillTerminate() override { mJournal.push_back("will " + mKey); }
  void SessionDidTerminate() override { mJournal.push_back("did " + mKey); }

  // Has to be set before the session sets the resource up, as it is read only then.
  bool failSetup = false;

 private:
  std::string mKey;
  std::vector<std::string>& mJournal;
  std::list<std::string> mRoles;
};

TEST(SessionTest, FindsResourcesByTheirClassKey) {
  struct Case {
    const char* what;
    // Added in this order, so a later entry with the same key replaces an earlier one.
    std::vector<std::shared_ptr<SessionResource>> resources;
    std::string thrown;  // of looking up the file resource
    // Whether the lookup gives the very object in file, not merely some resource.
    bool found;
  };
  const auto file = std::make_shared<FileSessionResource>();
  std::vector<std::string> journal;
  const Case cases[] = {
      {"empty session",
       {},
       "invalid_argument: Session::GetSessionResource no with key: com.brellix.session.FileSessionResource",
       false},
      {"stored", {file}, "(nothing thrown)", true},
      {"another class under the key", {std::make_shared<ImpostorResource>()}, "(nothing thrown)", false},
      {"replaced by a later one", {std::make_shared<ImpostorResource>(), file}, "(nothing thrown)", true},
      {"replaced by one of another class", {file, std::make_shared<ImpostorResource>()}, "(nothing thrown)", false},
      {"only another key",
       {std::make_shared<JournalResource>("com.brellix.session.Other", journal)},
       "invalid_argument: Session::GetSessionResource no with key: com.brellix.session.FileSessionResource",
       false},
  };
  for (const Case& c : cases) {
    Session session;
    for (const auto& resource : c.resources) {
      session.AddSessionResource(resource);
    }
    // Starts out null and stays so when the lookup throws, which is why the throwing cases expect
    // found to be false.
    std::shared_ptr<FileSessionResource> found;
    EXPECT_EQ(ZqThrownText([&] { found = session.GetSessionResource<FileSessionResource>(); }), c.thrown) << c.what;
    EXPECT_EQ(found == file, c.found) << c.what;
  }
  Session session;
  session.AddSessionResource(file);
  EXPECT_EQ(session.GetSessionResourcebyId(FileSessionResource::kResourceKey), file);
  // The lookup by id reports a missing key as NotFound, while the typed lookup above reports it as
  // invalid_argument; callers that catch one do not thereby catch the other.
  EXPECT_EQ(session_test::KindAndText([&] { session.GetSessionResourcebyId("com.brellix.session.Nothing"); }),
            "NotFound: Session::GetSessionResourcebyId no with key: com.brellix.session.Nothing");
}

TEST(SessionTest, AResourceOfNothingButItsKeyTakesEveryCallAndKnowsNoCommand) {
  Session session;
  const auto impostor = std::make_shared<ImpostorResource>();
  session.AddSessionResource(impostor);
  session.Start();
  session.Stop();
  // The fake overrides nothing but GetId, so the base class answers here: it rejects each command
  // and repeats the name in its message.
  for (const std::string& command : {std::string("GetResource"), std::string(""), std::string("setresource")}) {
    EXPECT_EQ(ZqThrownText([&] { impostor->HandleCommand(command, ZqKeyValueList()); }),
              "invalid_argument: Unknown command: " + command);
  }
}

TEST(SessionTest, StartsAndStopsEveryResourceInKeyOrder) {
  std::vector<std::string> journal;
  Session session;
  // The system's keys, added in the order the product fills a session.
  for (const char* key : {"com.brellix.session.ExporterSessionResource", "com.brellix.session.LiveSessionResource",
                          "com.brellix.session.FileSessionResource", "com.brellix.session.SignalPathSessionResource",
                          "com.brellix.session.PlottingSessionResource", "com.brellix.session.SensorSessionResource",
                          "com.brellix.session.UserEnvironment", "com.brellix.session.RpmSessionResource"}) {
    session.AddSessionResource(std::make_shared<JournalResource>(key, journal));
  }
  EXPECT_TRUE(journal.empty()) << "nothing is set up while the session is filled";
  EXPECT_FALSE(session.IsStarted());
  const ZqTimestamp before = ZqTimestamp::Now();
  session.Start();
  EXPECT_TRUE(session.IsStarted());
  EXPECT_GE(session.GetStartTime(), before);
  // The keys sorted as strings, which differs from the order of adding: File comes before Live
  // although it was added after it, and Sensor before Signal because "e" sorts before "i".
  const std::vector<std::string> order = {"ExporterSessionResource",   "FileSessionResource", "LiveSessionResource",
                                          "PlottingSessionResource",   "RpmSessionResource",  "SensorSessionResource",
                                          "SignalPathSessionResource", "UserEnvironment"};
  std::vector<std::string> expected;
  // The call is the outer loop because the session works in phases: all eight set-ups come before
  // the first start, so a resource may find the others set up when its start call arrives.
  for (const char* call : {"setup", "start"}) {
    for (const std::string& key : order) expected.push_back(std::string(call) + " com.brellix.session." + key);
  }
  EXPECT_EQ(journal, expected);

  journal.clear();
  session.Stop();
  EXPECT_FALSE(session.IsStarted());
  expected.clear();
  // Stopping has two phases as well, and both run in the same key order as the start, not in
  // reverse.
  for (const char* call : {"will", "did"}) {
    for (const std::string& key : order) expected.push_back(std::string(call) + " com.brellix.session." + key);
  }
  EXPECT_EQ(journal, expected);
  journal.clear();
  session.Stop();
  EXPECT_TRUE(journal.empty()) << "a stopped session stops once";
}

TEST(SessionTest, AResourceAddedAfterTheStartIsSetUpAtOnceWithoutTheStartCall) {
  std::vector<std::string> journal;
  Session session;
  session.AddSessionResource(std::make_shared<JournalResource>("b", journal));
  session.Start();
  // Drops the set-up and start of "b", so that what follows shows the late resource's calls alone.
  journal.clear();
  session.AddSessionResource(std::make_shared<JournalResource>("a", journal));
  EXPECT_EQ(journal, std::vector<std::string>{"setup a"});
}

TEST(SessionTest, AResourceWithRolesIsHeldAndCalledUnderEachKey) {
  std::vector<std::string> journal;
  Session session;
  // Held under three keys, its own "m" and the roles "a" and "z".
  const auto resource = std::make_shared<JournalResource>("m", journal, std::list<std::string>{"a", "z"});
  session.AddSessionResource(resource);
  EXPECT_EQ(session.GetSessionResourcebyId("a"), resource);
  EXPECT_EQ(session.GetSessionResourcebyId("z"), resource);
  session.Start();
  // One call per key and not per object, so a resource with roles has to bear repeated set-ups and
  // starts. The journal shows "m" each time because the fake writes its own key, not the one it
  // was called under.
  EXPECT_EQ(journal, (std::vector<std::string>{"setup m", "setup m", "setup m", "start m", "start m", "start m"}));
}

TEST(SessionTest, AFailingSetUpReachesTheStarterAndLeavesTheSessionUsable) {
  std::vector<std::string> journal;
  Session session;
  const auto failing = std::make_shared<JournalResource>("a", journal);
  failing->failSetup = true;
  session.AddSessionResource(failing);
  session.AddSessionResource(std::make_shared<JournalResource>("b", journal));
  EXPECT_EQ(ZqThrownText([&] { session.Start(); }), "runtime_error: setup failed");
  EXPECT_FALSE(session.IsStarted());
  // "a" comes first in key order and its exception ends the start, so "b" is not set up and no
  // start call is made.
  EXPECT_EQ(journal, std::vector<std::string>{"setup a"});
  // The lock was released: another thread adds and finds resources.
  std::thread other([&] { session.AddSessionResource(std::make_shared<JournalResource>("c", journal)); });
  // A lock still held by the failed start would block the other thread and hang the test here. A
  // second thread is used because a recursive lock would let the starting thread in again and hide
  // the fault. The join also orders the thread's work before the lookup below.
  other.join();
  EXPECT_NE(session.GetSessionResourcebyId("c"), nullptr);
}

TEST(SessionTest, CancellingThePlaySelectionCancelsItOnce) {
  FileSessionResource resource;
  resource.CancelPlaySelection();  // nothing recorded: nothing happens
  const auto selection = std::make_shared<FakeMemorySelection>(std::vector<StreamDataBlockPtr>{});
  resource.SetPlaySelection(selection);
  // Recording a selection must not cancel it by itself.
  EXPECT_FALSE(selection->Cancelled());
  resource.CancelPlaySelection();
  EXPECT_TRUE(selection->Cancelled());
  // A count of 1 means that only the test's own pointer is left.
  EXPECT_EQ(selection.use_count(), 1) << "the resource forgets the cancelled selection";
}

TEST(SessionTest, AFileResourceAnnouncesANewSynchroniserUnderItsKey) {
  FileSessionResource resource;
  EXPECT_EQ(resource.GetSourceName(), "com.brellix.session.FileSessionResource");
  int changes = 0;
  // The scoped connection is declared after the counter it changes, so it is destroyed first and
  // the slot cannot run on a dead variable.
  const ZqScopedConnection counted =
      ZqScopedConnection::Create(resource.sourcesChangedSignal.connect([&] { ++changes; }));
  // A null synchroniser is announced like any other, and exactly once, so listeners have to expect
  // that there may be none.
  resource.SetStreamDataSynchronizer(nullptr);
  EXPECT_EQ(changes, 1);
}

}  // namespace

}  // namespace session_test
