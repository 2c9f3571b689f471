/*
 * Drives the array browser view with fake sources and real mouse presses, and reads back its
 * pages, arrows and delegate calls. Setting a group tells the data delegate at once but only posts
 * the building of the strip, so the tests call Settle before they look at pages. Paging and
 * connecting act during the click itself. The fixture records both delegates' calls in one object,
 * and the last test compares a rendered picture with a stored one.
 */
#include <shell/arrays/ZQLArrayBrowserView.h>

#include "ArraysTestSupport.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTools.h"

#include <core/view/image/ZqImageUtil.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqlarray_browser_view_test {

namespace {

using arrays_test::SourceOf;

// Plays both delegates and keeps every call in order, so a test can check how often and with what
// the view called. The lists hold shared pointers, which keep the recorded groups and sources
// alive until the fixture is gone.
struct Delegates : ZQLArrayBrowserDataDelegate, ZQLArrayBrowserViewDelegate {
  void setSelectedArrayGroup(std::shared_ptr<const ArrayGroup> group,
                             std::shared_ptr<StreamGroupSource> source) override {
    selected.emplace_back(group, source);
  }
  void setPreviewedArrayGroup(std::shared_ptr<const ArrayGroup> group) override { previewed.push_back(group); }
  void connectToGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource> source) override {
    connects.emplace_back(group, source);
  }
  void selectedGroupChanged(std::shared_ptr<const ArrayGroup> group) override { changed.push_back(group); }

  std::vector<std::pair<std::shared_ptr<const ArrayGroup>, std::shared_ptr<StreamGroupSource>>> selected;
  std::vector<std::shared_ptr<const ArrayGroup>> previewed;
  std::vector<std::pair<std::shared_ptr<const ArrayGroup>, std::shared_ptr<StreamGroupSource>>> connects;
  std::vector<std::shared_ptr<const ArrayGroup>> changed;
};

class ZQLArrayBrowserViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arrays_test::Application();
    // Without the script's pictures no image folder is set. Tests that depend on pictures assert
    // that themselves.
    if (!arrays_test::Pictures().empty()) {
      images.emplace(arrays_test::Pictures());
    }
    view = std::make_unique<ZQLArrayBrowserView>();
    view->resize(400, 300);
    view->setDataDelegate(&delegates);
    view->setBrowserViewDelegate(&delegates);
  }

  // Runs the posted strip work.
  static void Settle() { QApplication::processEvents(); }

  // Sends only the press, with no release. sendEvent returns after the view has handled it, so
  // callers check the effect without Settle.
  void Click(QPointF widgetPoint) {
    QMouseEvent event(QEvent::MouseButtonPress, widgetPoint, widgetPoint, view->mapToGlobal(widgetPoint),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &event);
  }

  // A widget point of a layer point.
  QPointF ToWidget(QPointF layerPoint) const { return QPointF(layerPoint.x(), view->height() - layerPoint.y()); }

  // Members are destroyed in reverse order: the view goes first, while the delegates it was given
  // and the image folder still exist.
  std::optional<ZqImageUtil::ScopedImageFolder> images;
  Delegates delegates;
  std::unique_ptr<ZQLArrayBrowserView> view;
};

TEST_F(ZQLArrayBrowserViewTest, OneSourceGivesOnePageWithBothArrowsHidden) {
  auto source = SourceOf({{"A1"}});
  view->setSelectedArrayGroup(source->GetArrayGroup(), source);
  // The data delegate hears at once; the strip follows on the event loop.
  ASSERT_EQ(delegates.selected.size(), 1u);
  // Still empty, since the posted work has not run yet.
  EXPECT_TRUE(view->groupLayers().empty());
  Settle();
  ASSERT_EQ(view->groupLayers().size(), 1u);
  EXPECT_EQ(view->selectedGroupLayer(), view->groupLayers()[0].get());
  EXPECT_TRUE(view->nextArrow().hidden);
  EXPECT_TRUE(view->previousArrow().hidden);
  // A single page is both the first and the last, so both arrows are dimmed as well as hidden.
  EXPECT_EQ(view->nextArrow().opacity, 0.5);
  EXPECT_EQ(view->previousArrow().opacity, 0.5);
  EXPECT_EQ(delegates.previewed, std::vector<std::shared_ptr<const ArrayGroup>>{source->GetArrayGroup()});
  // Shown with its own group, the page is the connected one.
  EXPECT_TRUE(view->groupLayers()[0]->connected());
}

TEST_F(ZQLArrayBrowserViewTest, TwoQuickSourcesEndShowingTheSecond) {
  auto first = SourceOf({{"A1"}});
  auto second = SourceOf({{"B1"}, {"B2", {1.0f, 0.0f, 0.0f}}});
  view->setSelectedArrayGroup(first->GetArrayGroup(), first);
  // Both calls come before the event loop runs, so the posted work for the first source must not
  // leave a page behind or replace the second's.
  view->setSelectedArrayGroup(second->GetArrayGroup(), second);
  Settle();
  ASSERT_EQ(view->groupLayers().size(), 1u);
  EXPECT_EQ(view->groupLayers()[0]->arrayGroup(), second->GetArrayGroup());
  // One frame for each of B1 and B2; the first source would have given one.
  EXPECT_EQ(view->groupLayers()[0]->frames().size(), 2u);
}

TEST_F(ZQLArrayBrowserViewTest, GoneOrEmptySourceLeavesTheStripEmpty) {
  auto gone = SourceOf({{"A1"}});
  auto group = gone->GetArrayGroup();
  view->setSelectedArrayGroup(group, gone);
  gone.reset();
  auto empty = std::make_shared<FakeStreamGroupSource>("empty");
  // This source has no array group and no input stream groups, so there is nothing to make a page
  // from.
  view->setSelectedArrayGroup(group, empty);
  Settle();
  EXPECT_TRUE(view->groupLayers().empty());
  // The connected group is the one passed in, not one looked up in the source, so it is kept even
  // when no page is shown.
  EXPECT_EQ(view->connectedGroup(), group);
  EXPECT_EQ(view->nextArrow().opacity, 1.0);
}

TEST_F(ZQLArrayBrowserViewTest, ArrayWithoutOutlineGivesNoPageInsteadOfEndingTheProgram) {
  ArrayDescription description;
  description.SetElementCount(1);
  // Unlike RectangularArray, this description gets no SetupArrayOutline call, which is the case
  // under test.
  description.InitiateElement(0, ArrayDescription::MicrophoneName("M0"), 0, 0, 0, {});
  auto group = std::make_shared<FakeArrayStreamGroup>(
      "A1", std::make_shared<const ArrayConfiguration>(description, 44100.0, 1024));
  group->SetGroupIndex(0);
  auto source = std::make_shared<FakeStreamGroupSource>("no-outline");
  source->AddInputStreamGroup(group);
  source->SetArrayGroup(MakeArrayGroup({{"A1"}}));
  ZqLogCapture log;
  view->setSelectedArrayGroup(source->GetArrayGroup(), source);
  Settle();
  EXPECT_TRUE(view->groupLayers().empty());
  EXPECT_EQ(view->selectedGroupLayer(), nullptr);
  // The capture starts before the source is set, so exactly one message means that the outline was
  // tried once and the array then skipped.
  EXPECT_EQ(log.Count("No Array Outline parsed"), 1u);
}

TEST_F(ZQLArrayBrowserViewTest, ClearAllDropsTheSelectionAtOnce) {
  auto source = SourceOf({{"A1"}});
  view->setSelectedArrayGroup(source->GetArrayGroup(), source);
  Settle();
  view->clearAll();
  EXPECT_EQ(view->selectedGroupLayer(), nullptr);
  // Called before the posted work runs: with no selection, paging either way must do nothing and
  // tell no delegate.
  view->selectNext();
  view->selectPrevious();
  EXPECT_TRUE(delegates.changed.empty());
  Settle();
  EXPECT_TRUE(view->groupLayers().empty());
  // The first entry is from setting the source, the second is clearAll reporting a null group and
  // a null source.
  ASSERT_EQ(delegates.selected.size(), 2u);
  EXPECT_EQ(delegates.selected[1].first, nullptr);
  EXPECT_EQ(delegates.selected[1].second, nullptr);
}

TEST_F(ZQLArrayBrowserViewTest, ArrowsPageThroughGroups) {
  std::vector<std::shared_ptr<FakeStreamGroupSource>> sources;
  for (const char* serial : {"A1", "B1", "C1"}) {
    sources.push_back(SourceOf({{serial}}));
    // Pages are added directly, without setSelectedArrayGroup and its posted work, so three
    // sources can stand side by side in the strip.
    view->appendGroupLayerForTesting(
        std::make_unique<ZQLArrayGroupLayer>(sources.back()->GetArrayGroup(), sources.back()));
  }
  // Adding pages this way is followed by an explicit refresh of the arrows, which shows them once
  // there is more than one page.
  view->updateArrowLayersVisibily();
  EXPECT_FALSE(view->nextArrow().hidden);
  struct Step {
    const char* what;
    bool next;
    int page;
    double nextOpacity;
    double previousOpacity;
    size_t changes;
  };
  // Opacities change only when the page does. The first row stays on page 0 and leaves the
  // previous arrow at 1.0, while the last row arrives at page 0 and dims it to 0.5. Refused steps
  // also leave the count of changes as it was, as in the fourth row, which stays at 2.
  const std::vector<Step> steps = {
      {"previous on the first page", false, 0, 1.0, 1.0, 0},
      {"next", true, 1, 1.0, 1.0, 1},
      {"next to the last", true, 2, 0.5, 1.0, 2},
      {"next on the last page", true, 2, 0.5, 1.0, 2},
      {"previous", false, 1, 1.0, 1.0, 3},
      {"previous to the first", false, 0, 1.0, 0.5, 4},
  };
  for (const Step& step : steps) {
    // Clicks on the arrows' centres (they sit at the middle of either edge).
    const QRectF arrow = step.next ? view->nextArrow().frame : view->previousArrow().frame;
    // The arrows' frames depend on their pictures; with an empty frame the click would hit no
    // arrow and the row would fail for the wrong reason.
    ASSERT_FALSE(arrow.isEmpty()) << "the arrow pictures were not drawn";
    Click(ToWidget(arrow.center()));
    EXPECT_EQ(view->selectedGroupLayer(), view->groupLayers()[static_cast<size_t>(step.page)].get()) << step.what;
    EXPECT_EQ(delegates.changed.size(), step.changes) << step.what;
    EXPECT_EQ(view->nextArrow().opacity, step.nextOpacity) << step.what;
    EXPECT_EQ(view->previousArrow().opacity, step.previousOpacity) << step.what;
    // Page i lies at (i - k) widths.
    for (size_t i = 0; i < 3; ++i) {
      // With page 2 selected and a width of 400, the pages lie at -800, -400 and 0.
      EXPECT_EQ(view->groupLayerFrame(i).x(), (static_cast<double>(i) - step.page) * view->width()) << step.what;
    }
  }
  // Not editable: back to the connected group's page, arrows hidden, clicks on them page nothing.
  view->setConnectedGroup(sources[1]->GetArrayGroup());
  // The steps ended on page 0, so finding page 1 selected shows that the view went back to the
  // connected group.
  view->setArrayGroupIsEditable(false);
  EXPECT_EQ(view->selectedGroupLayer(), view->groupLayers()[1].get());
  EXPECT_TRUE(view->nextArrow().hidden);
  // Page 1 has a page after it, so a click that still worked would select page 2.
  Click(ToWidget(view->nextArrow().frame.center()));
  EXPECT_EQ(view->selectedGroupLayer(), view->groupLayers()[1].get());
}

TEST_F(ZQLArrayBrowserViewTest, ActivateOnAnUnconnectedGroupAsksToConnect) {
  auto source = SourceOf({{"A1"}});
  auto other = SourceOf({{"B1"}});
  // The group comes from one source and the pages from another, so the page's own group differs
  // from the connected one.
  view->setSelectedArrayGroup(other->GetArrayGroup(), source);
  Settle();
  ASSERT_EQ(view->groupLayers().size(), 1u);
  // This reference is used again after setConnectedGroup, so it relies on that call keeping the
  // layer instead of rebuilding the strip.
  const ZQLArrayGroupLayer& layer = *view->groupLayers()[0];
  EXPECT_FALSE(layer.connected());
  Click(ToWidget(layer.connectButtonFrame().center()));
  ASSERT_EQ(delegates.connects.size(), 1u);
  // The request names the group of the page that was clicked, not the group that was passed in as
  // connected.
  EXPECT_EQ(delegates.connects[0].first, source->GetArrayGroup());
  EXPECT_EQ(delegates.connects[0].second, source);
  // Connected, the button is gone and the click does nothing.
  view->setConnectedGroup(source->GetArrayGroup());
  // The count below stays at 1 because a second request would have been appended to the same list.
  Click(ToWidget(layer.connectButtonFrame().center()));
  EXPECT_EQ(delegates.connects.size(), 1u);
}

std::filesystem::path OutputFolder() {
  // The path starts from the running program, not the working directory: a program at
  // build/bin/test writes to build/test-output/arrays.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::path folder = program.parent_path().parent_path() / "test-output" / "arrays";
  std::filesystem::create_directories(folder);
  return folder;
}

TEST_F(ZQLArrayBrowserViewTest, DrawsTwoArraysWithReflectionsAsTheGoldenImage) {
  ZQ_REQUIRE_TOOL("compare");
  ASSERT_FALSE(arrays_test::Pictures().empty()) << "scripts/make-array-images.py did not run";
  auto source = SourceOf({{"A1", {-0.5f, 0.0f, 0.0f}}, {"A2", {0.5f, 0.0f, 0.0f}, 15.0f}});
  view->setSelectedArrayGroup(nullptr, source);
  Settle();
  QImage picture(view->size(), QImage::Format_RGB32);
  view->render(&picture);
  const std::filesystem::path written = OutputFolder() / "group-layer-two-arrays.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(written.string()), "PNG"));
  const std::filesystem::path golden =
      std::filesystem::path(ZQ_TEST_DATA_DIR) / "arrays" / "golden" / "group-layer-two-arrays.png";
  const char* update = std::getenv("ZQ_UPDATE_GOLDEN");
  // Update mode replaces the golden picture with the one just drawn and returns before any
  // comparison.
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(golden.parent_path());
    std::filesystem::copy_file(written, golden, std::filesystem::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << "review " << written << " and run with ZQ_UPDATE_GOLDEN=1";
  // compare prints the count of differing pixels on standard error and exits 1 when they differ.
  const zqtest::CommandResult result = zqtest::Run("compare -metric AE -fuzz 6% " + zqtest::Quoted(golden.string()) +
                                                   " " + zqtest::Quoted(written.string()) + " null:");
  // Exit code 2 means that compare itself failed, for example on pictures it cannot read. Its
  // output is then a message, not a count, and std::stod would throw on it.
  ASSERT_NE(result.exitCode, 2) << result.output;
  // Colours within the 6% fuzz count as equal; beyond that, 20 of the 400 x 300 = 120000 pixels
  // may differ.
  EXPECT_LE(std::stod(result.output), 20.0) << "picture written to " << written;
}

}  // namespace

}  // namespace zqlarray_browser_view_test
