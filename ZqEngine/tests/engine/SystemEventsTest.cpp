/*
 * Follows system events and errors through a main module whose event database lies in throwaway
 * folders. Raising or clearing an error changes the list of current errors, fires a signal and
 * stores an event. Opening the database leaves a marker file in the settings folder, and the first
 * stored event removes it; a marker left by a program that has ended makes the next opening check
 * the database and keep or replace it. Several tests therefore end a module before they change its
 * files, write a marker by hand or run a second program in a child process.
 */
#include "LmdbPageDamage.h"
#include "TestMainModule.h"

#include <core/engine/ZqEngine.h>
#include <core/store/events/ZqEventLogger.h>
#include <modules/scheduler/ZqTaskScheduler.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqWallClock.h>
#include <zqf/value/ZqKeyValueList.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqStorageTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

namespace system_events_test {

namespace fs = std::filesystem;

namespace {

SystemEventHandler::SystemError MakeError(SystemEventSeverity severity, const std::string& key,
                                          const std::string& title, const std::string& message) {
  SystemEventHandler::SystemError error;
  error.severity = severity;
  error.key = key;
  // The title is a fixed array: at most one byte less than its size is copied, so a longer title
  // is cut.
  std::strncpy(error.title, title.c_str(), sizeof error.title - 1);
  error.message = message;
  return error;
}

// The store gives the newest event first and this keeps its order, so the expected lists in the
// tests read backwards in time.
std::vector<std::string> Subtypes(const std::vector<SystemEvent>& events) {
  std::vector<std::string> subtypes;
  for (const SystemEvent& event : events) subtypes.push_back(event.subtype);
  return subtypes;
}

// A main module with the event database, set up in fresh XDG folders; records both signals.
class SystemEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new module in new folders.
  void Fresh() {
    // The order matters: the connections go before the module whose signals they hold, and the
    // module goes before the folders in which its database is open. The recorded keys are emptied
    // too, so that a test can call this once per case and compare whole lists.
    mAdded = ZqScopedConnection();
    mCleared = ZqScopedConnection();
    mModule.reset();
    mXdg.reset();
    mXdg.emplace();
    mAddedKeys.clear();
    mClearedKeys.clear();
    mModule = std::make_unique<TestMainModule>("Test", 4, true);
    mModule->Setup(nullptr);
    // Connected only after Setup, so the lists hold what the test itself raises.
    mAdded = ZqScopedConnection::Create(mModule->SystemErrorAddedSignal.connect(
        [this](const SystemEventHandler::SystemError& error) { mAddedKeys.push_back(error.key); }));
    mCleared = ZqScopedConnection::Create(mModule->SystemErrorClearedSignal.connect(
        [this](const SystemEventHandler::SystemError& error) { mClearedKeys.push_back(error.key); }));
  }

  // Asked anew at each call, because Fresh moves the folders.
  static fs::path Settings() { return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings); }
  // The opening markers of every program in the settings folder, by name.
  static std::vector<std::string> Markers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Settings())) {
      const std::string name = entry.path().filename().string();
      // Searching backwards from position 0 can match only at the start of the name. This finds
      // both the bare marker name that tests write and the names that end in a process id.
      if (name.rfind("opening_loggingIndex_v2", 0) == 0) names.push_back(name);
    }
    // A directory is listed in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The process id is part of the name: process 4711 would own opening_loggingIndex_v2.4711.
  static std::string OwnMarker() { return "opening_loggingIndex_v2." + std::to_string(::getpid()); }

  // Members are destroyed in reverse order, so the connections end first, then the module, and the
  // folders last. Moving this one down would take the folders from under an open database.
  std::optional<ZqScopedXdgFolders> mXdg;
  std::unique_ptr<TestMainModule> mModule;
  std::vector<std::string> mAddedKeys;
  std::vector<std::string> mClearedKeys;
  ZqScopedConnection mAdded;
  ZqScopedConnection mCleared;
};

TEST_F(SystemEventsTest, RecordsAnErrorOnceButLogsEveryRaise) {
  struct Case {
    SystemEventSeverity severity;
    const char* subtype;
  };
  for (const Case& c : {Case{SystemEventSeverity::Error, "SystemErrorRaised"},
                        Case{SystemEventSeverity::Warning, "SystemWarningRaised"}}) {
    Fresh();
    const auto error = MakeError(c.severity, "com.brellix.test.Array.1", "Array connected with USB2", "Slow port");
    mModule->AddSystemError(error);
    // An identical error changes nothing in the list and fires no second signal, but it is stored
    // again: one key and two events.
    mModule->AddSystemError(error);
    EXPECT_EQ(mAddedKeys, std::vector<std::string>{"com.brellix.test.Array.1"}) << c.subtype;
    EXPECT_EQ(mModule->GetSystemErrors(), std::list<SystemEventHandler::SystemError>{error});
    const std::vector<SystemEvent> events = mModule->StoredEvents();
    ASSERT_EQ(events.size(), 2u);
    for (const SystemEvent& event : events) {
      EXPECT_EQ(event, SystemEvent("System", c.subtype, c.severity, "Array connected with USB2: Slow port",
                                   ZqKeyValueList({{"key", "com.brellix.test.Array.1"},
                                                   {"title", "Array connected with USB2"},
                                                   {"message", "Slow port"}})));
    }
  }
}

TEST_F(SystemEventsTest, ReplacesAnErrorWhoseContentChanged) {
  mModule->AddSystemError(MakeError(SystemEventSeverity::Error, "a.b", "Title", "first"));
  const auto changed = MakeError(SystemEventSeverity::Error, "a.b", "Title", "second");
  mModule->AddSystemError(changed);
  // The key says which error it is, the content whether it is news. A new message under the same
  // key takes the place of the old entry, so the list still has one, and the signal fires again.
  EXPECT_EQ(mAddedKeys, (std::vector<std::string>{"a.b", "a.b"}));
  EXPECT_EQ(mModule->GetSystemErrors(), std::list<SystemEventHandler::SystemError>{changed});
}

TEST_F(SystemEventsTest, KeepsATitleOfTwentyNineCharacters) {
  const std::string title = "Twenty-nine characters long!!";
  // With its terminator the title takes 30 bytes, so the array must hold at least that many for
  // the checks below to pass.
  ASSERT_EQ(title.size(), 29u);
  mModule->AddSystemError(MakeError(SystemEventSeverity::Warning, "k", title, "text"));
  EXPECT_EQ(std::string(mModule->GetSystemErrors().front().title), title);
  EXPECT_EQ(mModule->StoredEvents().front().message, title + ": text");
}

TEST_F(SystemEventsTest, RefusesErrorsThatAreNeitherWarningsNorErrors) {
  ZqLogCapture log;
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { mModule->AddSystemError(MakeError(SystemEventSeverity::Message, "k", "Title", "text")); }),
            "void ProductMainModule::AddError(const SystemEventHandler::SystemError &) Please use LogSystemEvent to "
            "events that are not warnings or errors");
  // The refusal comes before any effect: the list, the signal and the log are all untouched.
  EXPECT_TRUE(mModule->GetSystemErrors().empty());
  EXPECT_TRUE(mAddedKeys.empty());
  EXPECT_EQ(log.Count("SystemEvent:"), 0u);
}

TEST_F(SystemEventsTest, ClearsOneKeyOrEveryKeyOfAPrefix) {
  struct Case {
    std::string key;
    std::vector<std::string> cleared;
  };
  // A star at the end clears the keys that begin with the text before it; without a star the whole
  // key must match, so "a.b" clears nothing although a.b.1 exists. The errors are raised as a.b.2,
  // a.c, a.b.1 but cleared in the order of their keys.
  const std::vector<Case> cases = {
      {"a.b.*", {"a.b.1", "a.b.2"}}, {"*", {"a.b.1", "a.b.2", "a.c"}}, {"a.d", {}}, {"a.c", {"a.c"}}, {"a.b", {}},
  };
  for (const Case& c : cases) {
    Fresh();
    mModule->AddSystemError(MakeError(SystemEventSeverity::Error, "a.b.2", "Two", "second"));
    mModule->AddSystemError(MakeError(SystemEventSeverity::Error, "a.c", "C", "third"));
    mModule->AddSystemError(MakeError(SystemEventSeverity::Warning, "a.b.1", "One", "first"));
    const size_t eventsBefore = mModule->StoredEvents().size();
    mModule->ClearSystemError(c.key);
    EXPECT_EQ(mClearedKeys, c.cleared) << c.key;
    EXPECT_EQ(mModule->GetSystemErrors().size(), 3 - c.cleared.size()) << c.key;
    // Each cleared error adds one event. For "a.b.*", three raises and two clearings make five
    // events, and one error stays in the list.
    EXPECT_EQ(mModule->StoredEvents().size(), eventsBefore + c.cleared.size()) << c.key;
  }
}

TEST_F(SystemEventsTest, LogsAClearedWarningAsAMessage) {
  mModule->AddSystemError(MakeError(SystemEventSeverity::Warning, "w", "Warn", "w text"));
  mModule->AddSystemError(MakeError(SystemEventSeverity::Error, "x", "Err", "x text"));
  mModule->ClearSystemError("*");
  const std::vector<SystemEvent> events = mModule->StoredEvents();
  // Two raises and two clearings. Keys are cleared in order, w before x, and the newest event
  // comes first, so x's clearing is at 0 and w's at 1. The subtype still tells a warning from an
  // error, while the severity is Message for both.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], SystemEvent("System", "SystemWarningCleared", SystemEventSeverity::Message, "Warn: w text",
                                   ZqKeyValueList({{"key", "w"}, {"title", "Warn"}, {"message", "w text"}})));
  EXPECT_EQ(events[0], SystemEvent("System", "SystemErrorCleared", SystemEventSeverity::Message, "Err: x text",
                                   ZqKeyValueList({{"key", "x"}, {"title", "Err"}, {"message", "x text"}})));
}

TEST_F(SystemEventsTest, ClearsSystemEventsByCommand) {
  const std::string signature =
      "virtual ZqKeyValueList ProductMainModule::HandleCommand(const std::string &, const ZqKeyValueList &)";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mModule->HandleCommand("ClearSystemEvents", {}); }),
            signature + " Missing parameter 'clearingTimestamp' to command ClearSystemEvents");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mModule->HandleCommand("ClearSystemEvent", {}); }),
            signature + " Unknown command ClearSystemEvent");

  mModule->LogSystemEvent("System", "Old", SystemEventSeverity::Message, "before", {});
  // Taken between the two events, so that the command covers the first but not the second.
  const ZqTimestamp clearing = ZqTimestamp::Now();
  const ZqKeyValueList reply =
      mModule->HandleCommand("ClearSystemEvents", ZqKeyValueList({{"clearingTimestamp", clearing}}));
  EXPECT_EQ(reply, ZqKeyValueList({{"timestampOfLastClearEvent", clearing}}));
  ::usleep(2000);
  // The pause before this gives the event a time that is later than the clearing time; with equal
  // times it could count as cleared.
  mModule->LogSystemEvent("System", "New", SystemEventSeverity::Message, "after", {});

  // Clearing moves a limit and removes no entries: this listing leaves out what lies before the
  // limit, while StoredEvents still shows both events.
  const std::vector<SystemEvent> uncleared = mModule->GetDatabaseLogger()->ListLogEntries(
      ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture()), ZqEventLoggerQuery());
  EXPECT_EQ(Subtypes(uncleared), std::vector<std::string>{"New"});
  EXPECT_EQ(Subtypes(mModule->StoredEvents()), (std::vector<std::string>{"New", "Old"})) << "nothing is deleted";

  TestMainModule withoutDatabase("Test");
  withoutDatabase.Setup(nullptr);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              // The parameter is present and valid here, so what fails is the missing database.
              withoutDatabase.HandleCommand("ClearSystemEvents", ZqKeyValueList({{"clearingTimestamp", clearing}}));
            }),
            "No event logger database");
}

TEST_F(SystemEventsTest, CommandFailuresCarryTheirKinds) {
  // The kind lets a caller tell a bad argument, an unknown command and a missing database apart
  // without reading the text.
  EXPECT_EQ(ZqErrorKindText([&] { mModule->HandleCommand("ClearSystemEvents", {}); }), "InvalidInput");
  EXPECT_EQ(ZqErrorKindText([&] { mModule->HandleCommand("ClearSystemEvent", {}); }), "Unsupported");
  TestMainModule withoutDatabase("Test");
  withoutDatabase.Setup(nullptr);
  // The time itself does not matter, as the command fails for want of a database.
  const ZqKeyValueList arguments({{"clearingTimestamp", ZqTimestamp()}});
  EXPECT_EQ(ZqErrorKindText([&] { withoutDatabase.HandleCommand("ClearSystemEvents", arguments); }), "Unavailable");
}

TEST_F(SystemEventsTest, OpeningDeletesEarlierDatabasesAndMarksItselfUntilTheFirstEvent) {
  // Ends the fixture's module, so that the opening below is the one that finds the folders planted
  // here.
  mModule.reset();
  // A folder with a file in a subfolder, so that deleting it has to go all the way down.
  fs::create_directories(Settings() / "loggingIndex.leveldb" / "sub");
  fs::create_directories(Settings() / "loggingIndex_v2.leveldb");
  ZqTestTempFolder::WriteFile(Settings() / "loggingIndex.leveldb" / "sub" / "CURRENT", "x");

  TestMainModule module("Test", 4, true);
  module.Setup(nullptr);
  EXPECT_FALSE(fs::exists(Settings() / "loggingIndex.leveldb"));
  EXPECT_FALSE(fs::exists(Settings() / "loggingIndex_v2.leveldb"));
  EXPECT_TRUE(fs::is_directory(Settings() / "loggingIndex_v2.lmdb"));
  // Setup alone stores no event, so the marker is still there. The event logged next removes it,
  // even at Debug severity.
  EXPECT_EQ(Markers(), std::vector<std::string>{OwnMarker()});
  module.LogSystemEvent("System", "First", SystemEventSeverity::Debug, "first", {});
  EXPECT_TRUE(Markers().empty());
}

TEST_F(SystemEventsTest, ASecondSetupReopensTheSameDatabase) {
  mModule->LogSystemEvent("System", "First", SystemEventSeverity::Message, "", {});
  // The module still holds its first opening here. LMDB does not allow one environment to be open
  // twice in a process, so the new opening has to take the place of the old one. The event stored
  // before must still be listed afterwards.
  mModule->Setup(nullptr);
  mModule->LogSystemEvent("System", "Second", SystemEventSeverity::Message, "", {});
  EXPECT_EQ(Subtypes(mModule->StoredEvents()), (std::vector<std::string>{"Second", "First"}));
}

TEST_F(SystemEventsTest, KeepsAReadableDatabaseWhoseOpeningDidNotFinish) {
  mModule->LogSystemEvent("System", "Earlier", SystemEventSeverity::Message, "kept", {});
  mModule.reset();
  // The process ended between an opening and its first event.
  ZqTestTempFolder::WriteFile(Settings() / "opening_loggingIndex_v2", "");

  ZqLogCapture log;
  TestMainModule module("Test", 4, true);
  module.Setup(nullptr);
  // An unfinished opening is no reason to delete: the check reads the database through, and the
  // earlier event survives.
  EXPECT_EQ(Subtypes(module.StoredEvents()), std::vector<std::string>{"Earlier"});
  EXPECT_EQ(log.Count("The last opening of the event database did not finish; it reads completely and is kept"), 1u);
  // The marker written by hand has been taken up, and the one of this process stands in its place
  // until its first event.
  EXPECT_EQ(Markers(), std::vector<std::string>{OwnMarker()});
  module.LogSystemEvent("System", "Later", SystemEventSeverity::Message, "", {});
  EXPECT_TRUE(Markers().empty());
  EXPECT_EQ(Subtypes(module.StoredEvents()), (std::vector<std::string>{"Later", "Earlier"}));
}

TEST_F(SystemEventsTest, DeletesADatabaseLeftUnfinishedThatCannotBeReadOrFailedTwice) {
  struct Case {
    const char* name;
    bool damage;         // the pages of the events are destroyed
    const char* marker;  // content of the marker left behind
    const char* logged;  // the reason in the log
  };
  // Two ways to lose the database. In the first, the marker is empty but the events' pages cannot
  // be read. In the second, the pages are intact, but the marker says "kept once": an earlier
  // opening did not finish either and spared the database, so it is not spared again.
  for (const Case& c : {Case{"damaged", true, "", "The last opening of the event database did not finish and "},
                        Case{"kept before", false, "kept once",
                             "The last opening of the event database did not finish and the opening before the last "
                             "one did not finish either; deleting "}}) {
    Fresh();
    mModule->LogSystemEvent("System", "Earlier", SystemEventSeverity::Message, "MARKER-TEXT-OF-THE-EVENT", {});
    // The module has to be closed before its file is damaged and a marker is put beside it; the
    // opening below then meets both as a new start would.
    mModule.reset();
    if (c.damage) DamagePagesHolding(Settings() / "loggingIndex_v2.lmdb" / "data.mdb", "MARKER-TEXT-OF-THE-EVENT");
    ZqTestTempFolder::WriteFile(Settings() / "opening_loggingIndex_v2", c.marker);

    ZqLogCapture log;
    TestMainModule module("Test", 4, true);
    module.Setup(nullptr);
    EXPECT_EQ(log.Count(c.logged), 1u) << c.name;
    const std::vector<SystemEvent> events = module.StoredEvents();
    // The new database starts with one event, which reports the removal; the earlier event went
    // with the old database. The report is itself a stored event, so it also removes the marker,
    // and none is left although the test logs nothing.
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0],
              SystemEvent("System", "LogDatabaseCorrupt", SystemEventSeverity::Warning,
                          "It seems like last time opening the event database there was some form of corruption. It "
                          "is therefore removed to be able to make the software run again. The old database is "
                          "deleted.",
                          ZqKeyValueList()))
        << c.name;
    EXPECT_TRUE(Markers().empty()) << c.name;
  }
}

// LMDB may end the process that reads a damaged page. The check of a database left unfinished
// runs apart: whatever the damage, the opening survives it, and a database whose check died is
// replaced as one that cannot be read.
TEST_F(SystemEventsTest, SurvivesADamagedPageInADatabaseLeftUnfinished) {
  // Enough events to spread the database over many pages, so that different seeds can hit
  // different ones.
  for (int i = 0; i < 2000; ++i) {
    mModule->LogSystemEvent("System", "Filler", SystemEventSeverity::Message, "event " + std::to_string(i), {});
  }
  mModule.reset();
  const fs::path database = Settings() / "loggingIndex_v2.lmdb";
  const fs::path pristine = Settings() / "pristine.lmdb";
  // Copied after the module has closed the database, so that the seeds all start from the same
  // intact file.
  fs::copy(database, pristine);
  int crashes = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    fs::remove_all(database);
    fs::copy(pristine, database);
    storagetest::DamageBytesInOnePage(database / "data.mdb", seed, 16, 64);
    ZqTestTempFolder::WriteFile(Settings() / "opening_loggingIndex_v2", "");
    // The child cannot set a variable of this process, so it leaves a file to say that its check
    // died.
    const fs::path crashed = Settings() / ("check-crashed-" + std::to_string(seed));
    // The opening runs in a child because a damaged page could end the process that meets it, and
    // with it the whole test run.
    storagetest::RunInChild("seed " + std::to_string(seed), [&crashed] {
      ZqLogCapture log;
      TestMainModule module("Test", 4, true);
      module.Setup(nullptr);
      // The log names the signal when the process that checks the database was ended by one.
      if (log.Count("ended with signal") > 0) ZqTestTempFolder::WriteFile(crashed, "");
      // Whether the database was kept or replaced, it must take a new event and give it back as
      // the newest.
      module.LogSystemEvent("System", "After", SystemEventSeverity::Message, "", {});
      const std::vector<SystemEvent> events = module.StoredEvents();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front().subtype, "After");
    });
    EXPECT_TRUE(Markers().empty()) << "seed " << seed;
    crashes += fs::exists(crashed) ? 1 : 0;
  }
  // Damaged page headers make the reading itself crash for some seeds; those must have been among them.
  EXPECT_GT(crashes, 0);
}

TEST_F(SystemEventsTest, AFailedWriteKeepsTheDatabaseAndItsEvents) {
  mModule->LogSystemEvent("System", "Earlier", SystemEventSeverity::Message, "kept", {});
  ZqLogCapture log;
  // Larger than the database's memory map: the write fails however often it is tried.
  const ZqKeyValueList huge({{"blob", std::string(LmdbEventLogger::EstimateMapSize(10000) + (1 << 20), 'x')}});
  // The blob is one mebibyte larger than the size estimated for 10000 entries. A failed write
  // alone does not mean damage: the database is still readable, so it is kept and only this event
  // is lost. The next event is stored as usual.
  mModule->LogSystemEvent("System", "Huge", SystemEventSeverity::Message, "too large", huge);
  EXPECT_EQ(log.Count("Error adding entry to database: "), 1u);
  EXPECT_EQ(log.Count("System event System, Huge is not stored; the event database is kept: "), 1u);
  EXPECT_EQ(log.Count("deleting"), 0u);
  mModule->LogSystemEvent("System", "After", SystemEventSeverity::Message, "", {});
  EXPECT_EQ(Subtypes(mModule->StoredEvents()), (std::vector<std::string>{"After", "Earlier"}));
}

TEST_F(SystemEventsTest, ReplacesADatabaseThatCannotBeReadWhenAWriteFails) {
  for (int i = 0; i < 3; ++i) {
    mModule->LogSystemEvent("System", "Earlier", SystemEventSeverity::Message, "MARKER-TEXT-OF-THE-EVENT", {});
  }
  // The module still has the database open. LMDB reads through a memory map of this file, so the
  // zeros show up there without a new opening.
  DamagePagesHolding(Settings() / "loggingIndex_v2.lmdb" / "data.mdb", "MARKER-TEXT-OF-THE-EVENT");

  ZqLogCapture log;
  // The write fails, the check then finds the events unreadable, and the database is deleted and
  // opened anew. The event that met the failure is stored in the new one, so it is not lost.
  // Unlike a replacement at opening, this one adds no LogDatabaseCorrupt event, so "Next" stands
  // alone.
  mModule->LogSystemEvent("System", "Next", SystemEventSeverity::Message, "stored in the new database", {});
  EXPECT_EQ(log.Count("Error adding entry to database: "), 1u);
  EXPECT_EQ(log.Count("The event database cannot be read (Events cannot be read: "), 1u);
  EXPECT_EQ(log.Count("; deleting it and opening a new one"), 1u);
  EXPECT_EQ(Subtypes(mModule->StoredEvents()), std::vector<std::string>{"Next"});
  EXPECT_TRUE(Markers().empty());
}

// Two programs on one settings folder: a write of one that finds the database damaged leaves the
// database alone while the other has it open (deleting it took the other's events, and ended its
// store in LMDB), and goes on with it. Here the other program is this process, whose events lie on
// pages of their own (each larger than half a page), which the damage does not touch.
TEST_F(SystemEventsTest, ADamagedDatabaseIsKeptWhileAnotherProgramHasItOpen) {
  const std::string large(3000, 'o');
  for (int i = 0; i < 3; ++i) {
    mModule->LogSystemEvent("System", "Other", SystemEventSeverity::Message,
                            "OTHER-PROGRAM-EVENT-" + std::to_string(i) + large, {});
  }
  const fs::path data = Settings() / "loggingIndex_v2.lmdb" / "data.mdb";
  // Gives 0 for a missing file. The inode tells a kept file from a new one of the same name: this
  // process holds the old file open, so its number cannot be reused in the meantime.
  const auto inode = [](const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const auto held = inode(data);
  ASSERT_NE(held, 0u);
  // A real second process is needed, as the question is whether another program has the database
  // open.
  storagetest::RunInChild("the program whose write finds the database damaged", [&data] {
    ZqLogCapture log;
    TestMainModule module("Test", 4, true);
    module.Setup(nullptr);
    for (int i = 0; i < 3; ++i) {
      module.LogSystemEvent("System", "Earlier", SystemEventSeverity::Message, "MARKER-TEXT-OF-THE-EVENT", {});
    }
    // The text is in the child's own events alone, so the pages of the other program's events keep
    // their content.
    DamagePagesHolding(data, "MARKER-TEXT-OF-THE-EVENT");
    module.LogSystemEvent("System", "Next", SystemEventSeverity::Message, "", {});
    EXPECT_EQ(log.Count("The event database cannot be read (Events cannot be read: "), 1u);
    EXPECT_EQ(log.Count("Keeping the event database " + (Settings() / "loggingIndex_v2.lmdb").string() +
                        ": another program has it open"),
              1u);
    // Kept, it does not open here again; the next event tries once more, and keeps it again.
    module.LogSystemEvent("System", "Later", SystemEventSeverity::Message, "", {});
    // The log has been captured since the child began, so this counts both attempts: the one for
    // "Next" and the one for "Later".
    EXPECT_EQ(log.Count("Keeping the event database "), 2u);
  });
  EXPECT_EQ(inode(data), held) << "the database another program has open was replaced";
  // Searches the raw bytes of the file, because the damaged database can no longer be listed
  // through LMDB.
  const std::string content = ZqTestTempFolder::ReadFile(data);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(content.find("OTHER-PROGRAM-EVENT-" + std::to_string(i) + large), std::string::npos) << i;
  }
  // Once no other program has it open, a write that finds it damaged replaces it (and reports the
  // opening the other program never finished).
  ZqLogCapture log;
  // The child has ended, so this write may replace the database. The new one holds the report
  // first and then this event, which the list shows in reverse.
  mModule->LogSystemEvent("System", "After", SystemEventSeverity::Message, "", {});
  EXPECT_EQ(log.Count("Keeping the event database "), 0u);
  EXPECT_EQ(Subtypes(mModule->StoredEvents()), (std::vector<std::string>{"After", "LogDatabaseCorrupt"}));
}

// Each program marks its own opening: the first event of one removes its own marker alone, so that
// the marker of a program that ended before its first event is found by the next opening (one
// marker for every program was removed by whichever stored first), and a program still opening is
// not taken for one that ended.
TEST_F(SystemEventsTest, EachProgramMarksItsOwnOpening) {
  mModule->LogSystemEvent("System", "Earlier", SystemEventSeverity::Message, "", {});
  mModule.reset();
  // Set up but without an event, so its marker stays while this process runs on.
  TestMainModule first("Test", 4, true);
  first.Setup(nullptr);
  storagetest::RunInChild("a program that ends before its first event", [] {
    ZqLogCapture log;
    TestMainModule other("Test", 4, true);
    other.Setup(nullptr);
    // The marker of the parent is there, but its process is still running, so this opening must
    // not count it as unfinished. With its own marker added, there are two.
    EXPECT_EQ(log.Count("did not finish"), 0u) << "the opening of a running program was taken for an unfinished one";
    EXPECT_EQ(Markers().size(), 2u);
    // _exit runs no destructors and flushes no streams. The first leaves the marker behind, as a
    // program that is ended early would; the second makes this flush necessary to keep the output
    // of failed checks. The exit status tells the parent whether any check failed.
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(Markers().size(), 2u);
  first.LogSystemEvent("System", "First", SystemEventSeverity::Message, "", {});
  ASSERT_EQ(Markers().size(), 1u);
  // Only the marker of the child remains, under the child's process id.
  EXPECT_NE(Markers()[0], OwnMarker());

  ZqLogCapture log;
  // Opening again finds the marker of a process that no longer runs. The database reads
  // completely, so it is kept, and the leftover marker gives way to the one of this process.
  first.Setup(nullptr);
  EXPECT_EQ(log.Count("The last opening of the event database did not finish; it reads completely and is kept"), 1u);
  EXPECT_EQ(Markers(), std::vector<std::string>{OwnMarker()});
  EXPECT_EQ(Subtypes(first.StoredEvents()), (std::vector<std::string>{"First", "Earlier"}));
}

TEST_F(SystemEventsTest, StoresEventsAndErrorsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Each thread has a key of its own, so it replaces only its own error. The message changes
      // on each pass, so each raise counts as new and fires the signal.
      const std::string key = "com.brellix.test.Thread." + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        mModule->LogSystemEvent("Test", "Event", SystemEventSeverity::Debug, std::to_string(i), {});
        mModule->AddSystemError(MakeError(SystemEventSeverity::Warning, key, "Busy", std::to_string(i)));
        // The two getters are called for the sake of running beside the writers; their results are
        // not used.
        mModule->GetSystemErrors();
        mModule->GetDatabaseLogger();
      }
      mModule->ClearSystemError(key);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(mModule->GetSystemErrors().empty());
  // Per thread: its events, a raise per error and one clearing.
  EXPECT_EQ(mModule->StoredEvents().size(), static_cast<size_t>(kThreads * (2 * kEach + 1)));
  // The stored events come to 4 * (2 * 25 + 1) = 204, the raises signalled to 100 and the
  // clearings to 4. The lists of keys have no lock of their own, so the counts rely on the module
  // calling the handlers one at a time.
  EXPECT_EQ(mAddedKeys.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(mClearedKeys.size(), static_cast<size_t>(kThreads));
}

// A module that only carries an id (the task scheduler's dependency).
class StandInModule : public ZqEngineModule {
 public:
  explicit StandInModule(std::string id) : mId(std::move(id)) {}
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return mId; }
  std::string GetModuleName() override { return "Stand-in"; }

 private:
  std::string mId;
};

TEST_F(SystemEventsTest, CleansUpEventsOlderThanOneHundredTwentyDaysDaily) {
  // Closes the fixture's opening, since the module below opens the same database in this process.
  mModule.reset();
  const ZqWallClock::Reading start = ZqWallClock::Now();
  // Setting the clock back 121 days lets an event be stored that is already one day past the limit
  // of 120 days when the clock returns.
  ZqScopedWallClock clock(start.seconds - 121 * 86400, start.microseconds);
  {
    // The list makes the scheduler a dependency of this module, which hands it the daily cleanup.
    auto owned = std::make_unique<TestMainModule>("Test", 4, true, std::list<std::string>{ZqTaskScheduler::kModuleId});
    // The engine takes over the pointer below, so the module is reached through this reference for
    // as long as the engine lives.
    TestMainModule& module = *owned;
    module.Setup(nullptr);
    module.LogSystemEvent("System", "Ancient", SystemEventSeverity::Message, "", {});
    clock.Set(start.seconds, start.microseconds);
    module.LogSystemEvent("System", "Recent", SystemEventSeverity::Message, "", {});

    ZqLogCapture log;
    ZqEngine engine(std::move(owned), false);
    engine.RegisterModule(std::make_unique<ZqTaskScheduler>());
    // The scheduler has a dependency too; a module with the right id is enough to let it load.
    engine.RegisterModule(std::make_unique<StandInModule>(ZqTaskSchedulerHelper::GetModuleDependencies().front()));
    engine.LoadModules("");
    clock.Set(start.seconds + 31, start.microseconds);  // past the first run of the cleanup
    // The scheduler sleeps toward the task's start; a change of the schedule makes it look again.
    FindModule<ZqTaskScheduler>(engine)->ScheduleUpdated();
    // 10368000 seconds are 120 * 86400, or 120 days. The time is taken after the clock was moved,
    // so that the text matches the limit the cleanup reckons from.
    const std::string cutOff = (ZqTimestamp::Now() - 10368000.0).GetFormattedString(0, false, false);
    ASSERT_TRUE(
        log.WaitFor("SystemEvent: message System, LogDatabaseCleanup: Removing 1 entries older than " + cutOff));
    // The removal may still be running when its line appears in the log, so the count is waited
    // for. With the cleanup's own event there are three entries, and two remain once "Ancient" is
    // gone.
    EXPECT_TRUE(ZqWaitUntil([&] { return module.StoredEvents().size() == 2; }));
    EXPECT_EQ(Subtypes(module.StoredEvents()), (std::vector<std::string>{"LogDatabaseCleanup", "Recent"}));
  }
}

TEST_F(SystemEventsTest, WarnsWhenNoTaskSchedulerCanCleanUp) {
  ZqLogCapture log;
  // No dependency on the scheduler is named here, so the engine can load without one. The missing
  // cleanup shows only as one warning in the log.
  auto owned = std::make_unique<TestMainModule>("Test", 4, true);
  owned->Setup(nullptr);
  mModule.reset();
  ZqEngine engine(std::move(owned), false);
  engine.LoadModules("");
  EXPECT_EQ(log.Count("The task scheduler is not loaded: old system events are not removed"), 1u);
}

}  // namespace

}  // namespace system_events_test
