/*
 * Checks how a stored query result turns the recordings of a fake archive into one source per
 * identifier and keeps that list current. Each test fills the archive, creates the result over a
 * closed or an open-ended time range, then changes the archive and looks at the sources, their
 * files and the number of list updates. Deletions and truncations are expected to reach a closed
 * range, while added files are expected to reach an open-ended one alone. The last test does the
 * same from several threads and compares the result with the archive's own listing.
 */
#include "stream/block/CompoundTestFakes.h"
#include "support/ZqErrorText.h"

#include <core/source/stored/StoredSourceQueryResult.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// The host and the last timestamp are the same for all files, so two calls that differ just in the
// end time describe one recording before and after a truncation.
ZqSourceFile File(const std::string& path, const std::string& identifier, double startSeconds, double endSeconds,
                  ZqSourceType type = ZqSourceType::ZqlArrayRecording) {
  return ZqSourceFile(type, "host", path, identifier, AtSeconds(startSeconds), AtSeconds(endSeconds), ZqTimestamp());
}

// Sorted, so that a comparison checks which files are present and not the order in which the
// archive or a source lists them.
std::vector<std::string> Paths(std::vector<ZqSourceFile> files) {
  std::vector<std::string> paths;
  for (const auto& file : files) {
    paths.push_back(file.filePath);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Left in the result's own order and with repeats kept, because tests compare that order and the
// threaded test looks for duplicates.
std::vector<std::string> Identifiers(const SourceQueryResult& result) {
  std::vector<std::string> identifiers;
  for (const auto& source : result.GetStreamGroupSources()) {
    identifiers.push_back(source->GetUniqueIdentifier());
  }
  return identifiers;
}

// An identifier without a source makes the lookup throw, so a missing source fails the test
// instead of looking like a source without files.
std::vector<std::string> PathsOf(const SourceQueryResult& result, const std::string& identifier) {
  auto source = std::dynamic_pointer_cast<CompoundStreamGroupSource>(result.GetStreamGroupSourceWithId(identifier));
  return Paths(source->GetSourceFiles());
}

const ZqTimeRange kClosed(AtSeconds(0), AtSeconds(100));
// The end at DistantFuture is what makes this range open-ended. With any nearer end, such as that
// of kClosed, the result is not expected to follow the archive's updates.
const ZqTimeRange kOpenEnded(AtSeconds(0), ZqTimestamp::DistantFuture());

// The fakes of the compound source with playback groups that carry the files' identifier, and
// a counter of list updates.
struct StoredFixture {
  StoredFixture() { compound.world.identifierPrefix = ""; }

  std::shared_ptr<StoredSourceQueryResult> Create(ZqTimeRange range, const std::vector<ZqSourceFile>& files) {
    // The files go in before the result exists, so they are found by its first listing and not
    // through a notice.
    for (const auto& file : files) {
      compound.archive->AddFile(file, false);
    }
    auto result = StoredSourceQueryResult::Create(range, compound.archive);
    // Connected after creation, so the counter starts at 0 and leaves the first listing out.
    connection = result->ConnectToListUpdated([this] { ++updates; });
    return result;
  }
  FakeSourceArchive& Archive() { return *compound.archive; }

  CompoundFixture compound;
  // Atomic because the slot can run on the archive threads of the last test.
  std::atomic<int> updates{0};
  // Declared after the counter and therefore destroyed before it, which ends the connection while
  // the counter that its slot writes to still exists.
  ZqScopedConnection connection;
};

}  // namespace

// The key set, the source list and the file map must agree for each type: a recording of a type
// that takes no part may not leave an empty source or a bare key behind.
TEST(StoredSourceQueryResultTest, OnlyRecordingsOfTheArrayAudioAndCameraTypesTakePart) {
  struct Case {
    ZqSourceType type;
    bool takesPart;
  };
  const Case cases[] = {
      {ZqSourceType::ZqlArrayRecording, true},     {ZqSourceType::ZqlArrayRecordingAudioOnly, true},
      {ZqSourceType::ZqlOmniAudioRecording, true}, {ZqSourceType::ZqlCameraRecording, true},
      {ZqSourceType::OtherVideoFile, false},       {ZqSourceType::OtherAudioFile, false},
      {ZqSourceType::BrokenOrUnknownFile, false},  {ZqSourceType::EncryptedFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // A new archive for each case, so that a file of an earlier type cannot supply the "dev"
    // source.
    StoredFixture fixture;
    auto result = fixture.Create(kClosed, {File("/r/1", "dev", 10, 20, c.type)});
    EXPECT_EQ(result->GetSourceKeys(), c.takesPart ? std::set<std::string>{"dev"} : std::set<std::string>{});
    EXPECT_EQ(result->GetStreamGroupSources().size(), c.takesPart ? 1u : 0u);
    EXPECT_EQ(result->GetSourceFiles().size(), c.takesPart ? 1u : 0u);
  }
}

// The files are added as b1, a2, a1 to tell two orders apart: sources come sorted by identifier, A
// before B, while the files within A keep the archive's order, a2 before a1. The video file shares
// identifier A and the time of a1, so its type alone keeps it out.
TEST(StoredSourceQueryResultTest, GroupsTheFilesOfOneIdentifierIntoOneSource) {
  StoredFixture fixture;
  auto result =
      fixture.Create(kClosed, {File("/r/b1", "B", 10, 20), File("/r/a2", "A", 30, 40), File("/r/a1", "A", 10, 20),
                               File("/r/a-video", "A", 10, 20, ZqSourceType::OtherVideoFile)});

  EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"A", "B"})) << "in identifier order";
  EXPECT_EQ(result->GetSourceKeys(), (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(PathsOf(*result, "A"), (std::vector<std::string>{"/r/a1", "/r/a2"}));
  EXPECT_EQ(PathsOf(*result, "B"), (std::vector<std::string>{"/r/b1"}));
  const auto files = result->GetSourceFiles();
  ASSERT_EQ(files.count("A"), 1u);
  EXPECT_EQ(files.at("A").front().filePath, "/r/a2") << "the archive's order";
  // The bounds of the query reach the archive unchanged, so it is the archive's listing that
  // narrows the files by time.
  EXPECT_EQ(fixture.Archive().ListedRanges().back(), std::make_pair(kClosed.GetStart(), kClosed.GetEnd()));
  EXPECT_EQ(result->GetTimeRange().GetStart(), kClosed.GetStart());
  EXPECT_EQ(result->GetTimeRange().GetEnd(), kClosed.GetEnd());
  // The expected text holds the full signature of the method that throws, so renaming that method
  // or changing its parameters changes this text too.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { result->GetStreamGroupSourceWithId("C"); }),
            "std::shared_ptr<StreamGroupSource> StoredSourceQueryResult::GetStreamGroupSourceWithIdInternal(const "
            "StreamGroupSourceIdentifier&) const no source with id C");
}

// The file ends at 20 s and the range starts at 50 s, so they do not overlap. Finding nothing is a
// valid result and not an error.
TEST(StoredSourceQueryResultTest, ARangeWithoutRecordingsGivesNoSources) {
  StoredFixture fixture;
  auto result = fixture.Create(ZqTimeRange(AtSeconds(50), AtSeconds(60)), {File("/r/a1", "A", 10, 20)});
  EXPECT_TRUE(result->GetStreamGroupSources().empty());
  EXPECT_TRUE(result->GetSourceKeys().empty());
}

TEST(StoredSourceQueryResultTest, AClosedRangeIgnoresArchiveUpdatesButFollowsDeletions) {
  StoredFixture fixture;
  auto result = fixture.Create(kClosed, {File("/r/a1", "A", 10, 20), File("/r/a2", "A", 20, 30)});
  // No slot on the archive's update signal at all: the closed result does not subscribe, rather
  // than receiving updates and dropping them.
  EXPECT_EQ(fixture.Archive().UpdateSlotCount(), 0u);

  // The new file lies at 10 to 20 s, inside the range of 0 to 100 s, so its absence below comes
  // from the range being closed and not from its time.
  fixture.Archive().AddFile(File("/r/b1", "B", 10, 20));
  EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"A"}));
  EXPECT_EQ(fixture.updates, 0);

  // A deletion has its own notice, which a closed range does follow. Source A stays, since a2 is
  // left in it.
  fixture.Archive().DeleteFile(File("/r/a1", "A", 10, 20));
  EXPECT_EQ(PathsOf(*result, "A"), (std::vector<std::string>{"/r/a2"}));
  EXPECT_EQ(fixture.updates, 1);
}

// Runs for both kinds of range because they differ after the deletion: the open-ended result lists
// the archive again at FireUpdate, while the closed one has no slot there and must be right from
// the deletion notice alone.
TEST(StoredSourceQueryResultTest, ASourceWhoseFilesAreAllDeletedLeavesTheList) {
  for (const auto& range : {kClosed, kOpenEnded}) {
    SCOPED_TRACE(range.GetEnd() == ZqTimestamp::DistantFuture() ? "open-ended" : "closed");
    StoredFixture fixture;
    auto result = fixture.Create(range, {File("/r/a1", "A", 10, 20), File("/r/b1", "B", 10, 20)});
    fixture.Archive().DeleteFile(File("/r/a1", "A", 10, 20));

    EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"B"}));
    EXPECT_EQ(result->GetSourceKeys(), (std::set<std::string>{"B"}));
    // A lower bound, so the check holds for both ranges whether a deletion leads to one list
    // update or to more.
    EXPECT_GE(fixture.updates, 1);
    EXPECT_EQ(fixture.Archive().deleteSlotFailures, 0);
    // Later updates neither bring it back nor trip over its listing.
    fixture.Archive().FireUpdate();
    EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"B"}));
  }
}

// Z never had a source here. Its deletion and truncation must neither throw, nor create a source,
// nor announce a list that stayed the same.
TEST(StoredSourceQueryResultTest, NoticesForAnUnknownIdentifierChangeNothing) {
  StoredFixture fixture;
  auto result = fixture.Create(kClosed, {File("/r/a1", "A", 10, 20)});
  fixture.Archive().DeleteFile(File("/r/z1", "Z", 10, 20));
  fixture.Archive().TruncateFile(File("/r/z1", "Z", 10, 15));
  EXPECT_EQ(fixture.updates, 0);
  EXPECT_EQ(fixture.Archive().deleteSlotFailures, 0);
  EXPECT_EQ(PathsOf(*result, "A"), (std::vector<std::string>{"/r/a1"}));
}

TEST(StoredSourceQueryResultTest, ATruncationUpdatesTheFileInItsSource) {
  StoredFixture fixture;
  auto result = fixture.Create(kClosed, {File("/r/a1", "A", 10, 20)});
  // Same path and start with the end moved from 20 to 15 s. The source must replace its entry,
  // hence one file and not two, and the closed range shows that truncations do not depend on the
  // update signal.
  fixture.Archive().TruncateFile(File("/r/a1", "A", 10, 15));
  auto source = std::dynamic_pointer_cast<CompoundStreamGroupSource>(result->GetStreamGroupSourceWithId("A"));
  ASSERT_EQ(source->GetSourceFiles().size(), 1u);
  EXPECT_EQ(source->GetSourceFiles().front().end, AtSeconds(15));
  EXPECT_EQ(fixture.updates, 1);
}

TEST(StoredSourceQueryResultTest, AnOpenEndedRangeFollowsEveryArchiveUpdate) {
  StoredFixture fixture;
  auto result = fixture.Create(kOpenEnded, {File("/r/b1", "B", 10, 20), File("/r/c1", "C", 10, 20)});
  auto sourceB = result->GetStreamGroupSourceWithId("B");

  fixture.Archive().AddFile(File("/r/a1", "A", 30, 40));
  // Identifier order holds for the first listing. Later arrivals are appended, so A follows B and
  // C here although it sorts before them.
  EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"B", "C", "A"})) << "new sources come after kept ones";
  EXPECT_EQ(result->GetStreamGroupSourceWithId("B"), sourceB) << "a kept source stays the same object";
  EXPECT_EQ(fixture.updates, 1);

  fixture.Archive().AddFile(File("/r/b2", "B", 30, 40));
  EXPECT_EQ(PathsOf(*result, "B"), (std::vector<std::string>{"/r/b1", "/r/b2"}));
  fixture.Archive().FireUpdate();
  EXPECT_EQ(fixture.updates, 3) << "notified once per update, changed or not";

  // Forgetting a file raises one list update per call, which takes the count from 3 to 5 over the
  // two calls. C loses its last file and goes, while B keeps b2 and stays.
  fixture.Archive().ForgetFile(File("/r/c1", "C", 10, 20));
  EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"B", "A"}));
  fixture.Archive().ForgetFile(File("/r/b1", "B", 10, 20));
  EXPECT_EQ(PathsOf(*result, "B"), (std::vector<std::string>{"/r/b2"}));
  EXPECT_EQ(fixture.updates, 5);
}

// One update brings both C and D. The source of C is made first, then D throws, so the list stops
// at M and C and the notice to listeners is not reached. What was done before the failure stays,
// and the next update must continue from there.
TEST(StoredSourceQueryResultTest, AFailedUpdateKeepsTheSourcesAndTheirListingInStep) {
  StoredFixture fixture;
  auto result = fixture.Create(kOpenEnded, {File("/r/m1", "M", 10, 20)});
  fixture.Archive().MakeUnreadable("/r/d1");
  fixture.Archive().AddFile(File("/r/c1", "C", 10, 20), false);
  fixture.Archive().AddFile(File("/r/d1", "D", 10, 20), false);

  // The error passes through the result's handler and out of the archive's FireUpdate to the
  // caller.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { fixture.Archive().FireUpdate(); }),
            "FakeSourceArchive: unreadable /r/d1");
  EXPECT_EQ(fixture.updates, 0);
  EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"M", "C"}));

  // The next update must not make the source of C a second time.
  fixture.Archive().ForgetFile(File("/r/d1", "D", 10, 20));
  EXPECT_EQ(Identifiers(*result), (std::vector<std::string>{"M", "C"}));
  EXPECT_EQ(fixture.updates, 1);
}

TEST(StoredSourceQueryResultTest, NoHandlerRunsOnceTheResultIsGone) {
  StoredFixture fixture;
  auto result = fixture.Create(kOpenEnded, {File("/r/a1", "A", 10, 20)});
  result.reset();
  // Read after the reset, so listings made while the result lived are not counted. A handler still
  // connected would add a listing or an update below.
  const size_t listed = fixture.Archive().ListedRanges().size();
  fixture.Archive().AddFile(File("/r/a2", "A", 20, 30));
  fixture.Archive().DeleteFile(File("/r/a1", "A", 10, 20));
  EXPECT_EQ(fixture.Archive().ListedRanges().size(), listed);
  EXPECT_EQ(fixture.updates, 0);
}

// Two archive threads add, truncate and delete recordings of their own identifiers while a
// reader lists the sources. Every listing stays free of duplicates, and once the archive is
// quiet each source holds exactly the files that the archive lists for its identifier.
TEST(StoredSourceQueryResultTest, StaysConsistentUnderNotificationsFromArchiveThreads) {
  StoredFixture fixture;
  auto result = fixture.Create(kOpenEnded, {});
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};

  auto mutate = [&](const std::string& prefix) {
    try {
      std::vector<ZqSourceFile> alive;
      // Each thread spreads 150 files over three identifiers, for instance p0, p1 and p2. Every
      // third step deletes the oldest file, 50 in all, so files 50 to 149 stay and each identifier
      // still has some at the end.
      for (int i = 0; i < 150; ++i) {
        const std::string identifier = prefix + std::to_string(i % 3);
        auto file = File("/r/" + prefix + std::to_string(i), identifier, i, i + 1);
        fixture.Archive().AddFile(file);
        alive.push_back(file);
        if (i % 2 == 0) {
          auto truncated = alive.front();
          truncated.end = truncated.start + ZqTimeInterval(500'000'000);
          fixture.Archive().TruncateFile(truncated);
          // The shortened copy must replace the old one, so that the later deletion names the
          // recording as the archive now holds it.
          alive.front() = truncated;
        }
        if (i % 3 == 2) {
          fixture.Archive().DeleteFile(alive.front());
          alive.erase(alive.begin());
        }
      }
    } catch (const std::exception&) {
      ++failures;
    }
  };
  std::thread reader([&] {
    while (!done) {
      const auto identifiers = Identifiers(*result);
      const std::set<std::string> unique(identifiers.begin(), identifiers.end());
      if (unique.size() != identifiers.size()) {
        ++failures;
      }
    }
  });
  std::thread first(mutate, "p");
  std::thread second(mutate, "q");
  first.join();
  second.join();
  // Set once both writers have finished, so the reader overlaps all their changes, and before its
  // join, which would otherwise wait forever.
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fixture.Archive().deleteSlotFailures, 0);
  // A last update on the quiet archive gives the result one listing that no other thread disturbs
  // before the comparison.
  fixture.Archive().FireUpdate();
  std::map<std::string, std::vector<ZqSourceFile>> listed;
  for (const auto& file : fixture.Archive().ListSourceFiles(kOpenEnded.GetStart(), kOpenEnded.GetEnd())) {
    listed[file.uniqueIdentifier].push_back(file);
  }
  // The equal count rules out extra sources, and the loop below rules out missing ones and wrong
  // files.
  EXPECT_EQ(result->GetSourceKeys().size(), listed.size());
  for (const auto& [identifier, files] : listed) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(PathsOf(*result, identifier), Paths(files));
  }
}
