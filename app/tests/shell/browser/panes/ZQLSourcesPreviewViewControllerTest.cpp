// The preview of the selected recordings: which item is the main one, the header, the buttons
// for local, remote and grouped items, the scenes list, the delete question, the hidden hash
// controls, and the details of the main item (times, encrypted files, one picture per stream
// group).
#include <shell/browser/panes/ZQLSourceDetailsView.h>
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>
#include <shell/browser/panes/ZQLSourcesView.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/panels/ZQLSourcesPreviewViewControllerDelegate.h>

#include <core/recording/format/ZqSourceAttributes.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/scenemodel/SceneManager.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include "BrowserTestApplication.h"
#include "support/ZqTestTempFolder.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zqlsources_preview_view_controller_test {

namespace {

using Models = ZQLSourcesPreviewViewController::Models;

// Builds a model from given values without opening a file. The host name alone makes it local or
// remote, and the id is derived from the path. The end lies 1.25 seconds after the start, so the
// default start of 09:30:12.25 ends at 09:30:13.50. The archive pointer is empty.
std::shared_ptr<ZQLFileModel> Item(const std::string& path, bool local = true,
                                   ZqSourceType type = ZqSourceType::ZqlArrayRecording,
                                   ZqTimestamp start = ZqTimestamp(std::string("2024/05/17 09:30:12.25"))) {
  const std::string host = local ? ZqPlatform::GetInstance()->GetHostname() : "far-away-recorder";
  return std::make_shared<ZQLSingleSourceModel>(
      ZqSourceFile(type, host, path, "id-" + path, start, start.TimestampOffsetByNanoseconds(1'250'000'000),
                   ZqTimestamp()),
      std::weak_ptr<ZqRemoteSourceArchive>());
}

// Stands in for the browser: it notes what the preview asks of it and carries nothing out, so no
// file is opened, deleted or downloaded.
class RecordingDelegate : public ZQLSourcesPreviewViewControllerDelegate {
 public:
  void clearSelection() override { ++cleared; }
  void openItem(const std::shared_ptr<ZQLFileModel>& item) override { opened.push_back(item); }
  // An unset hash means that none is known yet; tests set the member to change the answer.
  std::optional<std::string> getCachedSHA(const std::shared_ptr<ZQLFileModel>&) override { return hash; }
  std::pair<std::string, std::string> getCachedSHAFile(const std::shared_ptr<ZQLFileModel>&) override {
    return {"sha1", hash ? *hash : ""};
  }
  // Neither calculates nor reports progress, so a hash appears only when a test sets one.
  void calculateSHA(const std::shared_ptr<ZQLFileModel>&, HashProgress) override {}
  // Notes each item it is asked about, so a test can see how often and for which item the preview
  // asks. A null item and one from the remote host are refused.
  bool mayMoveToTrash(const std::shared_ptr<ZQLFileModel>& item) override {
    asked.push_back(item);
    return item && item->hostname() != "far-away-recorder";
  }
  // Keeps just the number of items and whether the Trash was chosen: {2, true} stands for two
  // items moved to the Trash.
  void deleteItems(const Models& items, bool toTrash) override { deleted.emplace_back(items.size(), toTrash); }
  // Adds up items and not calls, so one request for two recordings counts as 2.
  void downloadItems(const Models& items) override { downloaded += static_cast<int>(items.size()); }

  int cleared = 0;
  Models opened;
  std::optional<std::string> hash;
  std::vector<std::pair<size_t, bool>> deleted;
  Models asked;
  int downloaded = 0;
};

class ZQLSourcesPreviewViewControllerTest : public browser_test::UsesApplication, public ::testing::Test {
 protected:
  // The preview is given the address of a member. The delegate is declared before the preview and
  // so outlives it.
  void SetUp() override { preview.setDelegate(&delegate); }
  ZQLSourceControlView& Controls() { return *preview.sourcesView()->controlView(); }
  std::string Header() { return preview.sourcesView()->viewHeader()->text().toStdString(); }

  // An empty file of that name in the test's folder: a local item's file is there.
  std::string Here(const std::string& name) const {
    const std::filesystem::path file = mFolder / name;
    // Closed at once, so the file exists on disk by the time the path is returned.
    std::ofstream(file).close();
    return file.string();
  }

  // Has to be declared before the items below, because their initialisers call Here, which writes
  // into this folder.
  ZqTestTempFolder mFolder;
  RecordingDelegate delegate;
  ZQLSourcesPreviewViewController preview;
  std::shared_ptr<ZQLFileModel> a = Item(Here("a.zql"));
  std::shared_ptr<ZQLFileModel> b = Item(Here("b.zql"));
  std::shared_ptr<ZQLFileModel> c = Item(Here("c.zql"));
};

TEST_F(ZQLSourcesPreviewViewControllerTest, TheItemAddedLastIsTheMainOne) {
  struct Case {
    Models before;
    Models after;
    std::shared_ptr<ZQLFileModel> main;
  };
  // The first item in the new selection that was not in the old one becomes the main item: {} to
  // {c, a} gives c, although a stands last. When nothing is added the main item stays: c was the
  // only addition to the case before, and it is kept when b is dropped.
  const std::vector<Case> cases = {
      {{a}, {a, b}, b},
      {{b}, {b, a}, a},
      {{a, b, c}, {a, c}, c},
      {{}, {c, a}, c},
  };
  for (size_t index = 0; index < cases.size(); ++index) {
    // Sets the selection that the next call is compared with; without it each case would depend on
    // the one before.
    preview.setSelectedItems(cases[index].before, false);
    preview.setSelectedItems(cases[index].after, false);
    EXPECT_EQ(preview.mainItem(), cases[index].main) << "case " << index;
  }
}

TEST_F(ZQLSourcesPreviewViewControllerTest, TheHeaderNamesTheMainItemAndCountsTheOthers) {
  const auto d = Item(Here("d.zql"));
  const auto e = Item(Here("e.zql"));
  struct Case {
    Models items;
    std::string header;
    std::string more;
  };
  // The main item is not part of the count: five items give "b.zql and 4 more files." The word
  // changes with the number in the header, whereas the text over the image says "files" even for
  // one.
  const std::vector<Case> cases = {
      {{a}, "a.zql", ""},
      {{a, b}, "b.zql and 1 more file.", "+1 more files"},
      {{a, b, c, d, e}, "b.zql and 4 more files.", "+4 more files"},
  };
  for (const Case& item : cases) {
    // Starting from a alone makes b the first added item, so it leads in both of the longer cases.
    // Selecting a again leaves a as the main item.
    preview.setSelectedItems({a}, false);
    preview.setSelectedItems(item.items, false);
    EXPECT_EQ(Header(), item.header);
    EXPECT_EQ(preview.sourcesView()->imagePreviewView()->textLabel()->text().toStdString(), item.more);
    EXPECT_TRUE(preview.centerView()->isHidden());
  }
  preview.setSelectedItems({}, false);
  EXPECT_EQ(Header(), "");
  EXPECT_FALSE(preview.centerView()->isHidden()) << "an empty selection shows the centre view";
  EXPECT_TRUE(preview.sourcesView()->isHidden());
}

TEST_F(ZQLSourcesPreviewViewControllerTest, ThePlayButtonOpensLocalItemsAndDownloadsRemoteOnes) {
  // A group counts as one selected item although it holds two recordings, which is why it can be
  // opened where two separately selected recordings cannot.
  auto group = std::make_shared<ZQLSourceGroupModel>(ZqSourceRange{});
  group->addSubmodel(a);
  group->addSubmodel(b);
  struct Case {
    const char* what;
    Models items;
    bool splitSupported;
    std::string text;
    bool shown;
    bool enabled;
    std::string feedback;
  };
  // Opening needs a single item whose file is here. Other items get the text "Download", and for
  // two local recordings the button is hidden. A remote .zqls or .zqld cannot be downloaded and
  // disables the button with a reason; for the .zqld case, split support lifts this.
  const std::vector<Case> cases = {
      {"one local recording", {a}, false, "Open", true, true, ""},
      {"two local recordings", {a, b}, false, "Download", false, true, ""},
      {"a local group", {group}, false, "Open multiple", true, true, ""},
      {"a remote recording", {Item("/far/x.zql", false)}, false, "Download", true, true, ""},
      // The same name text as a file of this machine that is not here.
      {"a recording of this machine that is not here",
       {Item((mFolder.Path() / "gone.zql").string())},
       false,
       "Download",
       true,
       true,
       ""},
      {"a remote sliced recording",
       {Item("/far/x.zqls", false)},
       false,
       "Download",
       true,
       false,
       "Download from external storage is not supported."},
      {"a remote bundle",
       {Item("/far/x.zqld", false)},
       false,
       "Download",
       true,
       false,
       "Download from external storage is not supported."},
      {"a remote bundle, split supported", {Item("/far/x.zqld", false)}, true, "Download", true, true, ""},
  };
  for (const Case& item : cases) {
    preview.setSelectedItems(item.items, item.splitSupported);
    EXPECT_EQ(Controls().playButton()->text().toStdString(), item.text) << item.what;
    EXPECT_EQ(!Controls().playButton()->isHidden(), item.shown) << item.what;
    EXPECT_EQ(Controls().playButton()->isEnabled(), item.enabled) << item.what;
    EXPECT_EQ(Controls().feedbackLabel()->text().toStdString(), item.feedback) << item.what;
    // Deleting is offered in every case, whatever the play button shows.
    EXPECT_FALSE(Controls().deleteButton()->isHidden()) << item.what;
  }
  preview.setSelectedItems({a}, false);
  EXPECT_EQ(Controls().playButton()->toolTip().toStdString(), "Opens the file");
  Controls().playButton()->click();
  ASSERT_EQ(delegate.opened.size(), 1u);
  EXPECT_EQ(delegate.opened.front(), a);
  // One button serves both purposes: with a local item it opened the file above, and with remote
  // ones the same click goes to the delegate's download.
  preview.setSelectedItems({Item("/far/y.zql", false), Item("/far/z.zql", false)}, false);
  EXPECT_EQ(Controls().playButton()->toolTip().toStdString(),
            "Download the file from the external WDU to your local computer.");
  Controls().playButton()->click();
  EXPECT_EQ(delegate.downloaded, 2) << "the whole selection is downloaded";
}

// Stores `count` scenes named "scene1", "scene2", ... with the recording at `recording`.
void StoreScenes(const std::filesystem::path& recording, int count) {
  SceneManager manager(recording.string());
  manager.LoadScenesInformation();
  for (int index = 1; index <= count; ++index) {
    const std::string name = "scene" + std::to_string(index);
    auto information = std::make_shared<ZqScene::ZqSceneInformation>(name, "", ZqTimestamp(), ZqTimestamp(), "");
    // The name is given twice, once to the information and once to the scene it carries, so the
    // two agree.
    information->scene = ZqScene::CreateEmpty();
    information->scene->SetName(name);
    manager.AddScene(information);
  }
}

TEST_F(ZQLSourcesPreviewViewControllerTest, ListsTenScenesAndCountsTheRest) {
  ZqTestTempFolder folder;
  // The files have to exist, so that the items are recordings present on this machine with their
  // scenes stored beside them.
  for (const char* name : {"twelve.zql", "ten.zql"}) std::ofstream(folder / name).close();
  StoreScenes(folder / "twelve.zql", 12);
  StoreScenes(folder / "ten.zql", 10);
  const auto twelve = Item((folder / "twelve.zql").string());
  const auto ten = Item((folder / "ten.zql").string());
  // The names listed, in the scenes folder's order.
  const auto listed = [](const std::shared_ptr<ZQLFileModel>& item) {
    // The order is taken from the item itself, so the expected text does not assume that the
    // scenes come back in the order they were added.
    const std::vector<std::string> names = item->loadedSceneInformation();
    std::string text = "Scenes: \t\t";
    // Each name is followed by a line break and three tabs, the last one too. With twelve scenes,
    // ten names are listed and "+ 2 more scenes" follows; with exactly ten nothing is added.
    for (size_t index = 0; index < names.size() && index < 10; ++index) text += names[index] + "\n\t\t\t";
    return text;
  };
  EXPECT_EQ(twelve->loadedSceneInformation().size(), 12u);
  preview.setSelectedItems({twelve}, false);
  EXPECT_EQ(preview.sceneInformation()->text().toStdString(), listed(twelve) + "+ 2 more scenes");
  preview.setSelectedItems({ten}, false);
  EXPECT_EQ(preview.sceneInformation()->text().toStdString(), listed(ten));
  // A recording without scenes shows no text at all, not even the "Scenes:" heading.
  preview.setSelectedItems({c}, false);
  EXPECT_EQ(preview.sceneInformation()->text().toStdString(), "");
  // A recording of another machine shows the scenes it was given.
  const auto remote = Item("/far/x.zql", false);
  remote->setLoadedSceneInformation({"far scene"});
  preview.setSelectedItems({remote}, false);
  EXPECT_EQ(preview.sceneInformation()->text().toStdString(), "Scenes: \t\tfar scene\n\t\t\t");
}

// The browser tells whether the main item may go to the Trash; the answer goes for the whole
// selection.
TEST_F(ZQLSourcesPreviewViewControllerTest, DeletingOffersTheTrashWhereTheBrowserAllowsIt) {
  const auto remote = Item("/far/x.zql", false);
  struct Case {
    std::shared_ptr<ZQLFileModel> main;
    std::string answer;
    std::string message;
    std::vector<std::string> buttons;
    std::vector<std::pair<size_t, bool>> deleted;
  };
  // The Trash is offered only when the delegate allows it for the main item. The answer then
  // covers both selected items: {2, true} for the Trash, {2, false} for good, and no call at all
  // after Cancel.
  const std::vector<Case> cases = {
      {a, "Move to Trash", "Move file(s) to Trash?", {"Move to Trash", "Cancel", "Delete"}, {{2, true}}},
      {a, "Delete", "Move file(s) to Trash?", {"Move to Trash", "Cancel", "Delete"}, {{2, false}}},
      {a, "Cancel", "Move file(s) to Trash?", {"Move to Trash", "Cancel", "Delete"}, {}},
      {remote, "Delete", "Delete selected file(s) permanently?", {"Delete", "Cancel"}, {{2, false}}},
  };
  for (const Case& item : cases) {
    ZQLSourcesPreviewViewController::Question asked;
    // Answers the question without a dialog and keeps a copy, so the message and the buttons can
    // be checked after the click.
    preview.setAsker([&](const ZQLSourcesPreviewViewController::Question& question) {
      asked = question;
      return item.answer;
    });
    delegate.deleted.clear();
    delegate.asked.clear();
    // With b selected first, the item added next is the main one, so the case decides which item
    // the delegate is asked about.
    preview.setSelectedItems({b}, false);
    preview.setSelectedItems({b, item.main}, false);
    Controls().deleteButton()->click();
    // Comparing the whole list also shows that the delegate was asked exactly once, and not for b.
    EXPECT_EQ(delegate.asked, ZQLSourcesPreviewViewController::Models{item.main}) << "asked of the main item";
    EXPECT_EQ(asked.message, item.message);
    EXPECT_EQ(asked.buttons, item.buttons);
    EXPECT_EQ(delegate.deleted, item.deleted) << item.answer;
  }
}

TEST_F(ZQLSourcesPreviewViewControllerTest, HashControlsStayHiddenUnlessTheProductShowsHashes) {
  // A hash is known from the start, so the controls are hidden by the setting and not for want of
  // a value.
  delegate.hash = "sha1: 0123abcd\n";
  preview.setSelectedItems({a}, false);
  for (QWidget* control : std::vector<QWidget*>{preview.shaCalcButton(), preview.downloadHashButton(),
                                                preview.shaCalcTextField(), preview.shaLabel()}) {
    EXPECT_TRUE(control->isHidden()) << control->objectName().toStdString();
  }
  preview.setFileHashesEnabled(true);
  // Selects another item after the setting has changed, so the controls are worked out afresh.
  preview.setSelectedItems({b}, false);
  EXPECT_EQ(preview.shaCalcTextField()->text().toStdString(), "sha1: 0123abcd\n");
  EXPECT_TRUE(preview.shaCalcButton()->isHidden()) << "a known hash needs no calculation";
  EXPECT_FALSE(preview.downloadHashButton()->isHidden()) << "a known hash file can be saved";
}

TEST_F(ZQLSourcesPreviewViewControllerTest, CloseClearsTheBrowsersSelection) {
  preview.setSelectedItems({a}, false);
  preview.closeView();
  // The preview does not own the selection: closing asks the delegate to clear it, once.
  EXPECT_EQ(delegate.cleared, 1);
}

// Uses the details view on its own, without a preview or a delegate. The paths under /rec need not
// exist, since the items carry their times with them.
class ZQLSourceDetailsViewTest : public browser_test::UsesApplication, public ::testing::Test {
 protected:
  std::string Text() { return view.detailsText()->text().toStdString(); }
  ZQLSourceDetailsView view;
};

TEST_F(ZQLSourceDetailsViewTest, ShowsStartAndEndTimeOrThatAFileIsEncrypted) {
  struct Case {
    std::shared_ptr<ZQLFileModel> item;
    std::string text;
  };
  // The end of the first item is its start plus 1.25 seconds: 12.25 becomes 13.50. An item with an
  // empty start time gives no text. The encrypted one has times as well, but the notice takes
  // their place.
  const std::vector<Case> cases = {
      {Item("/rec/a.zql"), "Start time:\t\t2024/05/17 09:30:12.25\nEnd time:\t\t2024/05/17 09:30:13.50"},
      {Item("/rec/zero.zql", true, ZqSourceType::ZqlArrayRecording, ZqTimestamp()), ""},
      {Item("/rec/secret.zql", true, ZqSourceType::EncryptedFile), "Encrypted file. No metadata available."},
  };
  for (const Case& item : cases) {
    view.setInfo(item.item);
    EXPECT_EQ(Text(), item.text) << item.item->path();
  }
}

TEST_F(ZQLSourceDetailsViewTest, ShowsOnePicturePerStreamGroupInGroupOrder) {
  // The cast is needed because the attributes are set on the single recording's own type, while
  // Item returns the general model.
  const auto item = std::dynamic_pointer_cast<ZQLSingleSourceModel>(Item("/rec/three.zql"));
  // Three stream groups, each with an empty list for its members. Because they are set before the
  // item is shown, the pictures are there without turning the event loop.
  item->setLoadedSourceAttributes(std::make_shared<ZqSourceAttributes>(
      ZqKeyValueList{},
      std::vector<ZqKeyValueList>{ZqKeyValueList{{"Type", std::string("MicrophoneArray")}},
                                  ZqKeyValueList{{"Type", std::string("ExternalVideoFeed")}},
                                  ZqKeyValueList{{"Type", std::string("OmniAudio")}}},
      std::vector<std::vector<ZqKeyValueList>>{{}, {}, {}}));
  view.setInfo(item);
  ASSERT_EQ(view.pictures().size(), 3u) << "loaded attributes are shown at once";
  for (int group = 0; group < 3; ++group) {
    // Pictures are 50 wide and start every 60, so they lie at 0, 60 and 120 with a gap of 10
    // between them.
    EXPECT_EQ(view.pictures()[static_cast<size_t>(group)]->geometry(), QRect(60 * group, 0, 50, 50));
  }
  EXPECT_EQ(view.arrayImageContainerHeight(), 80);
  // This item has no attributes loaded, which tells a row waiting for its pictures (height 0) from
  // one with nothing to show (height 80).
  view.setInfo(Item("/rec/other.zql"));
  EXPECT_TRUE(view.pictures().empty()) << "a new item drops the pictures of the last";
  EXPECT_EQ(view.arrayImageContainerHeight(), 0) << "and collapses the row until its own arrive";
  // Fills the view again first, so that passing null has pictures and text to remove.
  view.setInfo(item);
  view.setInfo(nullptr);
  EXPECT_TRUE(view.pictures().empty());
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(view.arrayImageContainerHeight(), 80) << "nothing shown keeps the row's height";
}

}  // namespace

}  // namespace zqlsources_preview_view_controller_test
