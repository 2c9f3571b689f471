// The source browser's panel over a temporary recording folder of 5.1 recordings with int16 array
// audio, on Qt's offscreen platform: the rename rule, Shift range selection, in-place rename of a
// recording, the folder watch following cp, mv and rm (and the folder's own removal), the single
// click that previews after 350 ms unless a double click came first, and deleting from the
// preview.
#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/FileReportController.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLFileRecoverySheet.h>
#include <shell/browser/panes/ZQLFileSelectionView.h>
#include <shell/browser/panes/ZQLLocalFolderWatch.h>
#include <shell/browser/panes/ZQLReportExport.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/browser/panes/ZQLSourceDetailsView.h>
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>
#include <shell/browser/panes/ZQLSourcesView.h>
#include <shell/browser/panes/ZQLTimeRangeExportPanel.h>
#include <shell/controls/ZQLProgressCameraView.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLFileModel.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include "BrowserTestApplication.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zqlsource_browser_pane_test {

namespace {

namespace fs = std::filesystem;
using archive_test::FixedLocations;

using browser_test::Application;
using browser_test::UsesApplication;

// Hands tasks that the shell posts to its main queue over to Qt's event loop. Their effects
// therefore show only while a test turns that loop through TurnUntil or Turn.
class QtMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    // The queued connection makes Post return before the task runs, even when it is called on the
    // main thread. The task then runs on the application object's thread when that thread next
    // handles events.
    QMetaObject::invokeMethod(&Application(), std::move(task), Qt::QueuedConnection);
  }
};

// Handles events before each check, so queued tasks, timers and folder notifications can bring
// about the awaited state; merely sleeping on this thread would hold them back. The 20 seconds are
// a limit and not a delay: the wait ends once the condition holds.
template <typename Condition>
bool TurnUntil(Condition condition, std::chrono::seconds guard = std::chrono::seconds(20)) {
  return ZqWaitUntil(
      [&] {
        // The 10 ms bound one pass, so a steady stream of events cannot keep the condition from
        // being checked.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
      },
      guard);
}

// Turns the loop for the whole time without looking for a result. Tests use it to show that
// something does not happen, for example 500 ms to outlast the 350 ms of the single click.
void Turn(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Returns the status of std::system, which the tests compare with 0 for success. It blocks until
// the command is done, and no Qt event is handled meanwhile. The change comes from another
// process, so the panel has to notice it by itself.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep spaces and special characters literal for the shell. The path itself must not
// hold a single quote.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(ZQLFileSelectionViewTest, RenamingKeepsTheExtension) {
  struct Case {
    const char* oldName;
    const char* entered;
    const char* result;
  };
  // The part after the old name's last dot is kept and the suffix entered is dropped: "a.b.zql"
  // with "c.txt" gives "c.zql", not "c.b.zql". An old name without a dot counts as a suffix as a
  // whole, so "noextension" with "other" gives "other.noextension".
  const Case cases[] = {
      {"take1.zql", "take2.wav", "take2.zql"},
      {"take1.zql", "take2", "take2.zql"},
      {"a.b.zql", "c", "c.zql"},
      {"a.b.zql", "c.txt", "c.zql"},
      {"a.b.zql", "c.zql", "c.zql"},
      {"noextension", "other", "other.noextension"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZQLFileSelectionView::nameKeepingExtension(c.oldName, c.entered), c.result)
        << c.oldName << " -> " << c.entered;
  }
}

// The panel over a recording folder with a controller that opens into a session of its own.
class ZQLSourceBrowserPaneTest : public UsesApplication, public ::testing::Test {
 protected:
  // The recordings are written before the archive is built, so its first rebuild finds them. The
  // controller gets its session and the archive before the pane is made on top of it.
  void SetUp() override {
    mDescription = ZqSpiral64Resources::MakeBinaryForm();
    ZQ_REQUIRE_PROVIDED(mDescription, ZqSpiral64Resources::kNotWritten);
    fs::create_directories(recordings);
    fs::create_directories(outside);
    // The start values 10, 20 and 30 give each recording a time of its own, so the order of the
    // list is definite.
    for (int i = 1; i <= 3; ++i) Write(recordings / ("take" + std::to_string(i) + ".vel"), i * 10.0);
    locations = std::make_shared<FixedLocations>(
        std::vector<StoragePartition>{{recordings.string(), ZqStorageType::InternalDrive}});
    RecordingArchive::Environment environment;
    // The archive asks this callback which recordings are in progress. The lock allows the call to
    // come from a thread other than the one that changes the list.
    environment.activeRecordings = [this] {
      std::lock_guard<std::mutex> lock(activeMutex);
      return active;
    };
    archive = RecordingArchive::Create(locations, environment);
    archive_test::Rebuild(*archive);
    controller->setErrorDisplay(
        [this](const std::string& title, const std::string& text) { errors.push_back(title + " / " + text); });
    // Counts only selections of the file resource, which makes the counter the tests' measure of
    // how often a recording was opened.
    controller->setResourceSelection([this](const std::string& resource, const std::string&) {
      if (resource == FileSessionResource::kResourceKey) ++opened;
    });
    session->AddSessionResource(file);
    controller->setSession(session, nullptr);
    controller->setLocalRecordingArchive(archive, locations);
    pane = std::make_unique<ZQLSourceBrowserPane>(controller);
    pane->resize(260, 600);
    pane->show();
    // The rows arrive through the event loop, so the tests must not start before all three are
    // listed. A failure here is fatal, and the test body is then not run.
    ASSERT_TRUE(TurnUntil([&] { return Model().rowCount() == 3; }));
  }
  // Takes things down from the top: playback sources first, then the pane that uses the
  // controller, then the controller's session, and the archive last.
  void TearDown() override {
    // An opening still under way is given time to finish, so that the sources it brings are there
    // to be stopped below.
    TurnUntil([&] { return !controller->openFileInProgress(); });
    // The pointer is null when there is no synchronizer, as it may be in a test that opens
    // nothing. Sources that are not seekable fail the cast and are passed over.
    if (const auto synchronizer = file->GetStreamDataSynchronizer()) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
        if (const auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.source)) seekable->Stop();
      }
    }
    pane.reset();
    controller->clearSession();
    archive->ShutdownRecordingArchive();
  }
  // Writes a recording that runs from the given start to 1.0 after it, using the description made
  // in SetUp.
  void Write(const fs::path& path, double start) {
    archive_test::WriteRecording(path, mDescription, start, start + 1.0, false);
  }
  ZQLFileBrowserView& View() { return *pane->fileBrowserView(); }
  ZQLFileListModel& Model() { return *View().fileListModel(); }
  // Keeps the order of the rows, so comparing the result checks the sorting as well as the
  // content.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int row = 0; row < Model().rowCount(); ++row) names.push_back(Model().modelAt(row)->name());
    return names;
  }
  // Returns -1 for a name that is not listed, which the waits use as the sign that a file has
  // gone. A row number holds only until the list changes, so tests look it up again after each
  // change.
  int RowNamed(const std::string& name) {
    for (int row = 0; row < Model().rowCount(); ++row) {
      if (Model().modelAt(row)->name() == name) return row;
    }
    return -1;
  }
  // Sends the event to the viewport, where an item view receives its mouse input. It is delivered
  // before the call returns, so direct effects such as the selection can be checked at once, while
  // delayed ones need the loop turned.
  void Mouse(QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* viewport = View().viewport();
    // Qt's buttons argument gives the state after the event: the left button is still down for a
    // press or a double click, but no button is down for a release.
    QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton),
                      modifiers);
    QApplication::sendEvent(viewport, &event);
  }
  // A point 20 to the right and 10 down from the row's corner, meant to hit the row beside its
  // name. A double click here opens the recording, whereas one on the name edits it.
  QPoint IconOf(int row) { return View().visualRect(Model().index(row)).topLeft() + QPoint(20, 10); }
  QPoint NameOf(int row) { return View().nameRect(row).center(); }
  void Click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonPress, at, modifiers);
    Mouse(QEvent::MouseButtonRelease, at, modifiers);
  }
  // Follows the order Qt delivers for a real double click: press, release, double click, release.
  // The leading single click matters, because it starts the delayed preview that the double click
  // has to overtake.
  void DoubleClick(QPoint at) {
    Click(at);
    Mouse(QEvent::MouseButtonDblClick, at);
    Mouse(QEvent::MouseButtonRelease, at);
  }

  // Members are made in this order and destroyed in reverse. The queue has to come before the
  // scope that installs it, and both before the controller and pane, so that a task posted while
  // those are destroyed still finds a queue.
  QtMainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  // Both paths are initialised from the temporary folder, so that member has to be declared before
  // them.
  fs::path recordings = folder.Path() / "recordings";
  // Lies beside the recording folder and is not the one the pane lists. Files are completed here
  // first and then copied in, so the watch sees one short change.
  fs::path outside = folder.Path() / "outside";
  std::shared_ptr<const ZqDataBlock> mDescription;
  std::shared_ptr<FixedLocations> locations;
  std::shared_ptr<RecordingArchive> archive;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLSourceBrowserViewController> controller = std::make_shared<ZQLSourceBrowserViewController>();
  std::unique_ptr<ZQLSourceBrowserPane> pane;
  std::vector<std::string> errors;
  int opened = 0;
  // The recordings being written, as the recording manager would name them to the archive.
  std::mutex activeMutex;
  // Holds full paths and is read by the archive's callback, so it is touched only with activeMutex
  // held.
  std::vector<std::string> active;
};

TEST_F(ZQLSourceBrowserPaneTest, ShiftWidensTheSelectionToARange) {
  // Five more recordings make eight rows, enough for a range with rows between its ends.
  for (int i = 4; i <= 8; ++i) Write(recordings / ("take" + std::to_string(i) + ".vel"), i * 10.0);
  // Asks for the new listing directly, so the test does not depend on the folder watch.
  controller->doFileListUpdate();
  ASSERT_TRUE(TurnUntil([&] { return Model().rowCount() == 8; }));
  struct Case {
    std::vector<int> rows;
    bool shift;
    std::vector<int> selected;
  };
  // With Shift, the rows between the given ones are filled in: {2, 7} becomes the six rows 2 to 7.
  // Without it, the rows are taken as they are. An empty selection stays empty, and a single row
  // is its own range.
  const std::vector<Case> cases = {
      {{2, 7}, true, {2, 3, 4, 5, 6, 7}},
      {{2, 7}, false, {2, 7}},
      {{}, true, {}},
      {{5}, true, {5}},
  };
  for (const Case& c : cases) {
    View().setSelectionIndexes(c.rows, c.shift);
    EXPECT_EQ(View().selectedRows(), c.selected);
    // The controller's selection has to keep step with the view's, since actions on files work
    // from the former.
    EXPECT_EQ(controller->selectedFiles().size(), c.selected.size());
  }
  // Row 1 is the anchor here, so a Shift click on row 4 has to give rows 1 to 4 through the real
  // mouse path.
  View().setSelectionIndexes({1}, false);
  Click(IconOf(4), Qt::ShiftModifier);
  EXPECT_EQ(View().selectedRows(), (std::vector<int>{1, 2, 3, 4})) << "a Shift click";
}

TEST_F(ZQLSourceBrowserPaneTest, RenamesARecordingInPlaceKeepingItsExtension) {
  const int row = RowNamed("take1.vel");
  ASSERT_GE(row, 0);
  View().setSelectionIndexes({row}, false);
  // The point lies on the name, which decides between editing and opening.
  DoubleClick(NameOf(row));
  auto* editor = View().viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "a double click on the name edits it";
  // The entered suffix differs on purpose: "take9.wav" has to become "take9.vel", as the name rule
  // demands.
  editor->setText("take9.wav");
  // Commits the text through the delegate directly, with no need to imitate the Enter key or a
  // loss of focus. The file is renamed before the call returns, as the next two checks need.
  View().itemDelegate()->setModelData(editor, &Model(), Model().index(row));
  EXPECT_TRUE(fs::exists(recordings / "take9.vel"));
  EXPECT_FALSE(fs::exists(recordings / "take1.vel"));
  // Longer than the 350 ms of a single click, so an opening wrongly left pending by the double
  // click would have shown by now.
  Turn(500);
  EXPECT_EQ(opened, 0) << "renaming does not open the recording";
  // Both conditions belong together: the new name alone would also be satisfied by a list that
  // still shows the old one.
  EXPECT_TRUE(TurnUntil([&] { return RowNamed("take9.vel") >= 0 && RowNamed("take1.vel") < 0; }))
      << "the folder watch lists the renamed file";
  EXPECT_TRUE(errors.empty());
}

TEST_F(ZQLSourceBrowserPaneTest, FollowsCpMvAndRmInTheFolder) {
  // Kept to compare pointers at the end: the list has to hold on to the same model object and not
  // merely an equal one.
  const auto kept = Model().modelAt(RowNamed("take2.vel"));
  View().setSelectionIndexes({RowNamed("take2.vel")}, false);
  // Selecting a row also leads to a preview after a delay. Cancelling it leaves only the selection
  // itself to be followed through the changes.
  controller->cancelSingleClick();
  Write(outside / "take7.vel", 70.0);

  ASSERT_EQ(Shell("cp " + Quoted(outside / "take7.vel") + " " + Quoted(recordings / "take7.vel")), 0);
  // The clock starts after cp has returned, so the copying itself is not measured.
  const auto copied = std::chrono::steady_clock::now();
  ASSERT_TRUE(TurnUntil([&] { return RowNamed("take7.vel") >= 0; }));
  const auto latency = std::chrono::steady_clock::now() - copied;
  EXPECT_LT(latency, std::chrono::milliseconds(1500)) << "a copied recording appears within 1.5 s";
  // The lower bound is 900 ms and not 1000 because the change happened slightly before the clock
  // was read, which takes a little off the quiet second as measured here.
  EXPECT_GE(latency, std::chrono::milliseconds(900)) << "changes are reported after a quiet second";

  // A rename has to be seen as one file leaving and another arriving, so the wait asks for both in
  // the same listing.
  ASSERT_EQ(Shell("mv " + Quoted(recordings / "take3.vel") + " " + Quoted(recordings / "take5.vel")), 0);
  ASSERT_TRUE(TurnUntil([&] { return RowNamed("take5.vel") >= 0 && RowNamed("take3.vel") < 0; }));

  ASSERT_EQ(Shell("rm " + Quoted(recordings / "take1.vel")), 0);
  ASSERT_TRUE(TurnUntil([&] { return RowNamed("take1.vel") < 0; }));

  // The latest start comes first: take7 starts at 70, take5 is the former take3 with 30, and take2
  // has 20. Renaming a file does not change its place.
  EXPECT_EQ(Names(), (std::vector<std::string>{"take7.vel", "take5.vel", "take2.vel"}));
  EXPECT_EQ(Model().modelAt(RowNamed("take2.vel")), kept) << "an unchanged file keeps its model";
  // The selection follows the file and not the row number. Sorted by start, take2 stood in row 1
  // below take3; with take7 added on top it is now in row 2 and still selected.
  EXPECT_EQ(View().selectedRows(), (std::vector<int>{RowNamed("take2.vel")})) << "and its selection";
  ASSERT_EQ(controller->selectedFiles().size(), 1u);
  EXPECT_EQ(controller->selectedFiles().front(), kept);
}

TEST_F(ZQLSourceBrowserPaneTest, ARemovedRecordingFolderIsMadeAgainAndStillWatched) {
  ASSERT_EQ(Shell("rm -r " + Quoted(recordings)), 0);
  // Waits for two effects of the removal: the folder is there again, and the list has dropped its
  // three recordings.
  ASSERT_TRUE(TurnUntil([&] { return fs::is_directory(recordings) && Model().rowCount() == 0; }));
  // That the folder exists does not yet mean that it is watched. Without this second wait the copy
  // below could come too early to be noticed.
  ASSERT_TRUE(TurnUntil([&] {
    return pane->folderWatch()->watched().contains(QString::fromStdString(recordings.string()));
  })) << "the watch moved to the new folder";
  Write(outside / "take4.vel", 40.0);
  // The target is a folder, so cp keeps the name take4.vel.
  ASSERT_EQ(Shell("cp " + Quoted(outside / "take4.vel") + " " + Quoted(recordings)), 0);
  EXPECT_TRUE(TurnUntil([&] { return RowNamed("take4.vel") >= 0; }));
}

TEST_F(ZQLSourceBrowserPaneTest, TheWatchRefusesADoubleStartOrStop) {
  ZQLLocalFolderWatch watch;
  watch.start(QString::fromStdString(outside.string()));
  // Starting twice is refused even for the same folder, and so is stopping twice below. Every
  // start therefore has to be paired with exactly one stop.
  EXPECT_THROW(watch.start(QString::fromStdString(outside.string())), std::exception);
  watch.stop();
  EXPECT_THROW(watch.stop(), std::exception);
}

TEST_F(ZQLSourceBrowserPaneTest, ASingleClickPreviewsAfter350MsAndOpenPlays) {
  const int row = RowNamed("take2.vel");
  ZQLSourcesPreviewViewController& preview = *pane->previewController();
  EXPECT_TRUE(preview.sourcesView()->isHidden()) << "nothing selected";
  // Read before the click, so the measured time can only be longer than the real delay and the
  // lower bound holds.
  const auto clicked = std::chrono::steady_clock::now();
  Click(IconOf(row));
  // The selection changes at once, before any event is handled; only the preview is delayed.
  EXPECT_EQ(View().selectedRows(), (std::vector<int>{row}));
  ASSERT_TRUE(TurnUntil([&] { return preview.mainItem() != nullptr; }));
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(350));
  EXPECT_EQ(preview.sourcesView()->viewHeader()->text().toStdString(), "take2.vel");
  EXPECT_FALSE(preview.sourcesView()->isHidden());
  EXPECT_EQ(opened, 0) << "a single click only previews";
  const ZQLSourceDetailsView& details = *preview.sourcesView()->detailsView();
  EXPECT_EQ(details.detailsText()->text().left(11).toStdString(), "Start time:");
  // The pictures come later than the text, because they need the recording's attributes, so they
  // get a wait of their own.
  ASSERT_TRUE(TurnUntil([&] { return !details.pictures().empty(); })) << "the recording's array group";
  EXPECT_EQ(details.pictures().front()->geometry(), QRect(0, 0, 50, 50));
  // The row is 80 high although a picture takes only 50 of it.
  EXPECT_EQ(details.arrayImageContainerHeight(), 80);
  QPushButton* open = preview.sourcesView()->controlView()->playButton();
  EXPECT_EQ(open->text().toStdString(), "Open");
  open->click();
  // The click only starts the opening; the counter rises once events have been handled.
  ASSERT_TRUE(TurnUntil([&] { return opened == 1; }));
  EXPECT_EQ(controller->openedFile(), (recordings / "take2.vel").string());
}

// Opening shows the file details in place of the lists; the file's selection hands them the
// session, and no selected source brings the lists back.
TEST_F(ZQLSourceBrowserPaneTest, AnOpenedRecordingShowsItsDetailsUntilNoSourceIsSelected) {
  std::vector<std::string> selected;
  controller->setResourceSelection([&](const std::string& resource, const std::string&) {
    selected.push_back(resource);
    if (resource == FileSessionResource::kResourceKey) ++opened;
  });
  EXPECT_EQ(pane->fileDetailsPane(), nullptr) << "made when first shown";
  // The details pane is made and shown during this call, before the recording has been loaded, so
  // the checks up to the next wait see the state while it opens.
  controller->openFile((recordings / "take2.vel").string());
  ASSERT_NE(pane->fileDetailsPane(), nullptr);
  ZQLFileDetailsPane& details = *pane->fileDetailsPane();
  EXPECT_TRUE(details.isVisible()) << "while the file opens";
  // A QPointer turns null when its widget is destroyed. This lets the later check tell an
  // indicator that was deleted from one that was merely hidden.
  const QPointer<ZQLProgressCameraView> indicator = pane->openingIndicator();
  ASSERT_NE(indicator, nullptr) << "the opening's progress over the details";
  EXPECT_EQ(indicator->prefixText().toStdString(), "Opening file:");
  EXPECT_TRUE(indicator->isVisible());
  EXPECT_EQ(indicator->parentWidget(), pane->detailsViewPlaceholder());
  EXPECT_FALSE(pane->fileBrowserContainerView()->isVisible());
  // The signal path deselects before the file; that does not hide the details of the file
  // being opened.
  controller->sourceChanged(ZqKeyValueList{{"selectedsource", std::string(SignalPathSessionResource::kSourceNone)}});
  EXPECT_TRUE(details.isVisible());
  ASSERT_TRUE(TurnUntil([&] { return opened == 1; }));
  EXPECT_TRUE(indicator.isNull()) << "gone once the recording is open";
  EXPECT_EQ(pane->openingIndicator(), nullptr);
  // Reports the file as the selected source, which is what fills in the name and the details text.
  // Before this the pane is visible but has not been handed the session.
  controller->sourceChanged(ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
  EXPECT_EQ(details.fileName()->text().toStdString(), "take2.vel");
  EXPECT_FALSE(details.detailsField()->text().isEmpty());
  EXPECT_TRUE(details.isVisible());

  // Closing empties the file name straight away. The lists come back with the report below that no
  // source is selected.
  details.closeButton()->click();
  EXPECT_TRUE(details.fileName()->text().isEmpty()) << "closing forgets the file";
  controller->sourceChanged(ZqKeyValueList{{"selectedsource", std::string(SignalPathSessionResource::kSourceNone)}});
  EXPECT_FALSE(details.isVisible());
  EXPECT_FALSE(controller->detailsViewIsShown());
  EXPECT_TRUE(pane->fileBrowserContainerView()->isVisible());
  EXPECT_TRUE(pane->fileBrowserView()->isVisible());
}

TEST_F(ZQLSourceBrowserPaneTest, DeletesTheSelectionPermanentlyOrToTheTrash) {
  // Only take1 gets a side file, so the last case can show that it goes to the Trash along with
  // its recording.
  std::ofstream(recordings / "take1.metadata.txt") << "hash";
  ZQLSourcesPreviewViewController& preview = *pane->previewController();
  struct Case {
    const char* name;
    const char* answer;
    bool gone;
  };
  // The order matters: take3 is first cancelled and has to survive, because the next case deletes
  // the same file.
  const Case cases[] = {
      {"take3.vel", "Cancel", false}, {"take3.vel", "Delete", true}, {"take1.vel", "Move to Trash", true}};
  for (const Case& c : cases) {
    std::string asked;
    // Answers in place of a dialog, so deleteFiles runs through without waiting for a user. The
    // question's text is kept for the check below.
    preview.setAsker([&](const ZQLSourcesPreviewViewController::Question& question) {
      asked = question.message;
      return std::string(c.answer);
    });
    View().setSelectionIndexes({RowNamed(c.name)}, false);
    // deleteFiles works on the items of the preview, which follows the selection with a delay.
    // Without this wait it could act on the file of the case before.
    ASSERT_TRUE(TurnUntil([&] { return preview.mainItem() && preview.mainItem()->name() == c.name; }));
    preview.deleteFiles();
    EXPECT_EQ(asked, "Move file(s) to Trash?") << "a local recording may go to the Trash";
    // The file itself is gone when deleteFiles returns; the list learns of it later and is waited
    // for separately.
    EXPECT_EQ(fs::exists(recordings / c.name), !c.gone) << c.name << " " << c.answer;
    if (c.gone) {
      EXPECT_TRUE(View().selectedRows().empty()) << "deleting clears the selection";
      EXPECT_TRUE(TurnUntil([&] { return RowNamed(c.name) < 0; })) << "and the list follows";
    }
  }
  EXPECT_FALSE(fs::exists(recordings / "take1.metadata.txt")) << "the side file goes with its recording";
  // The message is evaluated only when the check fails, which is when there is an error to show,
  // so front() is not called on an empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// The archive refuses to delete a recording that is still being written, for good or to the Trash;
// the refusal is said with its reason and the recording keeps its side file.
TEST_F(ZQLSourceBrowserPaneTest, ARecordingBeingWrittenIsNotDeletedAndTheReasonIsSaid) {
  const fs::path take = recordings / "take2.vel";
  std::ofstream(recordings / "take2.metadata.txt") << "hash";
  {
    // The lock is held for this block only. Deleting may make the archive call back for the active
    // recordings, and that callback takes the same mutex, which cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> lock(activeMutex);
    active = {take.string()};
  }
  ZQLSourcesPreviewViewController& preview = *pane->previewController();
  struct Case {
    const char* answer;
    std::string said;
  };
  // Both ways of deleting are refused, but each with a reason of its own, so both texts are
  // compared in full.
  const Case cases[] = {
      {"Delete", "Delete failed / Not deleted\n'" + take.string() + "': Cannot delete an ongoing recording."},
      {"Move to Trash", "Delete failed / Not deleted\n'" + take.string() + "': It is still being recorded."},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the comparison below also proves that a refusal is reported
    // exactly once.
    errors.clear();
    preview.setAsker([&](const ZQLSourcesPreviewViewController::Question&) { return std::string(c.answer); });
    View().setSelectionIndexes({RowNamed("take2.vel")}, false);
    ASSERT_TRUE(TurnUntil([&] {
      return preview.selectedItems().size() == 1 && preview.mainItem() && preview.mainItem()->name() == "take2.vel";
    }));
    preview.deleteFiles();
    EXPECT_EQ(errors, std::vector<std::string>{c.said}) << c.answer;
    EXPECT_TRUE(fs::exists(take)) << c.answer;
    EXPECT_TRUE(fs::exists(recordings / "take2.metadata.txt")) << c.answer;
    Turn(100);
    EXPECT_GE(RowNamed("take2.vel"), 0) << "still listed";
  }
}

TEST_F(ZQLSourceBrowserPaneTest, ADoubleClickOpensAtOnceAndOnlyOnce) {
  const int row = RowNamed("take3.vel");
  DoubleClick(IconOf(row));
  // Checked before any event is handled, which shows that the opening does not wait for the single
  // click's delay.
  EXPECT_TRUE(controller->openFileInProgress()) << "the double click opens at once";
  ASSERT_TRUE(TurnUntil([&] { return opened == 1; }));
  // Outlasts the 350 ms of the first click, so a timer left running would have opened the
  // recording a second time.
  Turn(600);
  EXPECT_EQ(opened, 1) << "the single click of the double click does not open again";
  EXPECT_EQ(controller->openedFile(), (recordings / "take3.vel").string());
}

TEST_F(ZQLSourceBrowserPaneTest, AChosenFolderIsListedAndWatched) {
  const fs::path other = folder.Path() / "other";
  fs::create_directories(other);
  Write(other / "take7.vel", 70.0);
  std::string title;
  // Takes the place of running the dialog: it receives the panel already set up and returns the
  // chosen path. The check inside makes sure that only folders are asked for.
  pane->setPanelRunner([&](QFileDialog& panel) {
    title = panel.windowTitle().toStdString();
    EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
    return QString::fromStdString(other.string());
  });
  pane->chooseFolderAction();
  EXPECT_EQ(title, "Select active recording directory");
  // Comparing the whole list shows that the recordings of the former folder are gone and not just
  // joined by the new one.
  ASSERT_TRUE(TurnUntil([&] { return Names() == std::vector<std::string>{"take7.vel"}; }));
  EXPECT_EQ(pane->selectedFolderControl()->text().toStdString(), "other");
  Write(outside / "take8.vel", 80.0);
  ASSERT_EQ(Shell("cp " + Quoted(outside / "take8.vel") + " " + Quoted(other)), 0);
  EXPECT_TRUE(TurnUntil([&] { return RowNamed("take8.vel") >= 0; })) << "the chosen folder is watched";

  // The path of a file is turned down, and the folder stays as it was. A null string, as returned
  // next, stands for a cancelled dialog and has the same result.
  pane->setPanelRunner([&](QFileDialog&) { return QString::fromStdString((other / "take7.vel").string()); });
  pane->chooseFolderAction();
  EXPECT_EQ(pane->folder().toStdString(), other.string()) << "a file is no folder to browse";
  pane->setPanelRunner([&](QFileDialog&) { return QString(); });
  pane->chooseFolderAction();
  EXPECT_EQ(pane->folder().toStdString(), other.string()) << "cancelled";

  pane->setPanelRunner([&](QFileDialog&) { return QString::fromStdString(recordings.string()); });
  pane->chooseFolderAction();
  // The other folder holds two recordings by now, so three rows together with take1 can only be
  // the recording folder.
  EXPECT_TRUE(TurnUntil([&] { return Model().rowCount() == 3 && RowNamed("take1.vel") >= 0; }))
      << "back in the recording folder";
}

// While the local recordings are indexed the progress takes the header's place: the folder control
// and the list stay where the pointer found them.
TEST_F(ZQLSourceBrowserPaneTest, IndexingShowsItsProgressInTheHeadersPlaceAndNothingMoves) {
  QLabel* header = pane->filesHeaderLabel();
  QProgressBar* progress = pane->filesRefreshProgress();
  // Maps each position into the pane's coordinates, so widgets with different parents can be
  // compared.
  const auto placeOf = [&](const QWidget* widget) { return widget->mapTo(pane.get(), QPoint(0, 0)); };
  // Indexing from SetUp may still be showing its progress. The places are measured only once the
  // header is back.
  ASSERT_TRUE(TurnUntil([&] { return header->isVisible() && !progress->isVisible(); }));
  const QPoint headerPlace = placeOf(header);
  const QPoint listPlace = placeOf(&View());
  const QPoint controlPlace = placeOf(pane->selectedFolderControl());
  // A value below 1.0 means that indexing is under way, and 1.0 means that it is done, so the two
  // rounds swap the header out and in again.
  for (const double shown : {0.5, 1.0}) {
    controller->indexProgressChanged(shown);
    ASSERT_TRUE(TurnUntil([&] {
      return progress->isVisible() == (shown < 1.0) && header->isVisible() == (shown == 1.0);
    })) << shown;
    // Lets layout work that is still queued take effect before the places are measured.
    QApplication::processEvents();
    if (shown < 1.0) {
      // Half done is shown as 500, so the bar counts in thousandths.
      EXPECT_EQ(progress->value(), 500);
      EXPECT_EQ(placeOf(progress), headerPlace);
    }
    EXPECT_EQ(placeOf(&View()), listPlace) << shown;
    EXPECT_EQ(placeOf(pane->selectedFolderControl()), controlPlace) << shown;
  }
}

TEST_F(ZQLSourceBrowserPaneTest, ThePathControlsMenuChoosesOrShowsTheFolder) {
  pane->pathControlWillPopUpMenu();
  const QList<QAction*> actions = pane->pathControlMenu()->actions();
  // At least four entries, so the loop over the disabled ones further down has something to check.
  ASSERT_GE(actions.size(), 4);
  EXPECT_EQ(actions[0]->text().toStdString(), "Choose recording directory...");
  EXPECT_EQ(actions[1]->text().toStdString(), "Show in File Manager");
  EXPECT_EQ(actions[2]->text().toStdString(), "recordings");
  EXPECT_TRUE(actions[0]->isEnabled() && actions[1]->isEnabled() && actions[2]->isEnabled());
  for (int index = 3; index < actions.size(); ++index) EXPECT_FALSE(actions[index]->isEnabled()) << index;
  // Opening the menu a second time has to give the same number of entries; filling it without
  // clearing would have doubled them.
  pane->pathControlWillPopUpMenu();
  EXPECT_EQ(pane->pathControlMenu()->actions().size(), actions.size()) << "filled anew each time";
}

TEST_F(ZQLSourceBrowserPaneTest, TheOpenPanelOffersTheRecordingTypesAndOpensTheChoice) {
  Write(outside / "take6.vel", 60.0);
  // This is a folder, not a file: a sliced recording is a directory with a recording's suffix.
  fs::create_directories(outside / "sliced.vels");
  std::vector<std::string> filters;
  std::string title;
  QString package;
  pane->setPanelRunner([&](QFileDialog& panel) {
    title = panel.windowTitle().toStdString();
    for (const QString& filter : panel.nameFilters()) filters.push_back(filter.toStdString());
    EXPECT_EQ(panel.fileMode(), QFileDialog::ExistingFile);
    // Sends the signal that the dialog would give when a user enters the folder. The pane's
    // handler then notes the folder as the chosen package, in a property read right after.
    emit panel.directoryEntered(QString::fromStdString((outside / "sliced.vels").string()));
    package = panel.property("chosenPackage").toString();
    return QString::fromStdString((outside / "take6.vel").string());
  });
  pane->openFileDialog();
  EXPECT_EQ(title, "Select file to open");
  EXPECT_EQ(filters, std::vector<std::string>{"Recordings (*.zql *.zqls *.zqld *.vel *.vels *.zqlint16 *.zqbundle)"});
  EXPECT_EQ(package.toStdString(), (outside / "sliced.vels").string()) << "a sliced recording is chosen whole";
  ASSERT_TRUE(TurnUntil([&] { return opened == 1; }));
  EXPECT_EQ(controller->openedFile(), (outside / "take6.vel").string());

  RecordingSourceState recording;
  recording.recordingState = StorageRecordingStatus::Recording();
  controller->recordingChanged(recording, {recording});
  // Emptied so that an unchanged title proves that the panel was not run at all.
  title.clear();
  pane->openFileDialog();
  EXPECT_EQ(title, "") << "no panel while recording";
  EXPECT_EQ(errors, std::vector<std::string>{"Recording in progress / File selection is not possible when recording"});
  // Hands the controller a default state in place of the recording one, so the fixture is not
  // taken down in the middle of a recording.
  const RecordingSourceState stopped;
  controller->recordingChanged(stopped, {stopped});
}

TEST_F(ZQLSourceBrowserPaneTest, TheRecoverySheetShowsTheOfferAndCancelCloses) {
  ZQLFileRecoverySheet& sheet = *pane->fileRecoverySheet();
  EXPECT_FALSE(sheet.isVisible());
  // The offer is made by hand with a reason of the test's own, which has to turn up in brackets in
  // the message. The recording itself has no damage.
  controller->offerRecoverySheet(ZQLSourceBrowserViewController::RecoveryOffer::PlaybackError,
                                 (recordings / "take1.vel").string(), "a block is missing");
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_TRUE(sheet.isModal()) << "window-modal";
  EXPECT_EQ(sheet.fileRecoveryTitle()->text().toStdString(), "This file appears to be corrupt");
  EXPECT_EQ(sheet.fileRecoveryMessage()->text().toStdString(),
            "Do you want to try to recover by copying data to a new file? (Error description: a block is missing)");
  EXPECT_EQ(sheet.fileRecoveryPerformButton()->text().toStdString(), "Attempt data recovery");
  EXPECT_TRUE(sheet.fileRecoveryProgressIndicator()->isHidden());
  // A 5.1 recording has no recovery: the sheet says so and keeps only its Close button.
  sheet.fileRecoveryPerformButton()->click();
  EXPECT_EQ(sheet.fileRecoveryTitle()->text().toStdString(), "Data recovery not supported");
  EXPECT_TRUE(sheet.fileRecoveryPerformButton()->isHidden());
  EXPECT_EQ(sheet.fileRecoveryCancelButton()->text().toStdString(), "Close");
  sheet.fileRecoveryCancelButton()->click();
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(ZQLSourceBrowserPaneTest, ExportsATimeRangeAndReportsOnTheOpenRecording) {
  EXPECT_FALSE(pane->exportTimeRangeMenuItem()->isEnabled()) << "nothing open";
  EXPECT_FALSE(pane->fileReportMenuItem()->isEnabled());
  // Without an open recording the call does nothing, so the window pointer stays null.
  pane->openFileReport();
  EXPECT_EQ(pane->fileReportWindow(), nullptr) << "no window without a recording";
  controller->openFile((recordings / "take2.vel").string());
  ASSERT_TRUE(TurnUntil([&] { return !controller->openFileInProgress(); }));
  ASSERT_EQ(opened, 1);
  EXPECT_TRUE(pane->exportTimeRangeMenuItem()->isEnabled());
  EXPECT_TRUE(pane->fileReportMenuItem()->isEnabled());

  pane->openFileReport();
  EXPECT_TRUE(pane->fileReportWindow()->isVisible());
  pane->fileReportWindow()->startButton()->click();
  // The inspection goes on after the click, so the loop is turned until the window says that it
  // has finished.
  ASSERT_TRUE(TurnUntil([&] { return pane->fileReportWindow()->finished(); }));
  EXPECT_NE(pane->fileReportWindow()->summaryLabel()->text().toStdString().find("Total file length"),
            std::string::npos);
  {
    // The report of the real inspection, saved where the save dialog says.
    const fs::path saved = recordings / "report.txt";
    // Replaces the save dialog until the end of this block and leaves the other two seams null.
    // The proposed name comes from the recording: take2.vel gives report-take2.txt.
    const ZQLReportExport::ScopedSeams seams(nullptr, nullptr, [&](QWidget*, const QString& proposed, const QString&) {
      EXPECT_EQ(proposed, "report-take2.txt");
      return std::optional<QString>(QString::fromStdString(saved.string()));
    });
    pane->fileReportWindow()->downloadButton()->click();
    // Opened as binary, so the line breaks are compared exactly as they were written.
    std::ifstream in(saved, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A search backwards that may start only at position 0 finds the text there or not at all, so
    // this tests the beginning of the report.
    EXPECT_EQ(text.rfind("Report for faulty file: " + (recordings / "take2.vel").string() + ":\n\n", 0), 0u) << text;
    EXPECT_NE(text.find(":\n\n\nArrayAudio 0.0: 11 blocks, 0 issues"), std::string::npos)
        << "no findings: an empty line, then the summary\n"
        << text;
    EXPECT_NE(text.find("Total file length"), std::string::npos) << text;
  }
  pane->fileReportWindow()->close();

  pane->exportTimeRange();
  ZQLTimeRangeExportPanel& panel = *pane->timeRangeExportPanel();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.textArea()->text().toStdString().find("NOT be encrypted"), std::string::npos);
  const fs::path exports = folder.Path() / "exports";
  fs::create_directories(exports);
  std::string title;
  pane->setPanelRunner([&](QFileDialog& chooser) {
    title = chooser.windowTitle().toStdString();
    return QString::fromStdString(exports.string());
  });
  panel.exportButton()->click();
  EXPECT_EQ(title, "Select a directory to export to.");
  ASSERT_NE(pane->timeRangeExportProgress(), nullptr);
  // The export runs on after the click; its progress being hidden again is the sign that it is
  // over.
  ASSERT_TRUE(TurnUntil([&] { return pane->timeRangeExportProgress()->isHidden(); }));
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(exports)) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  // The source is a 5.1 recording, but the exported range is written in the 4.0 format, as exactly
  // one file.
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(written.front().string()), FileVersion::Storage_Version_4_0);
}

}  // namespace

}  // namespace zqlsource_browser_pane_test
