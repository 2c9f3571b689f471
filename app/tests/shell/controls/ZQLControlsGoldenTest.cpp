// Pictures of every control in the product theme's colours, with the pinned font, against
// golden images.
#include <shell/controls/ZQLAsyncImageView.h>
#include <shell/controls/ZQLDisclosureViewController.h>
#include <shell/controls/ZQLKnobView.h>
#include <shell/controls/ZQLMeterView.h>
#include <shell/controls/ZQLProgressCameraView.h>
#include <shell/controls/ZQLProgressView.h>
#include <shell/controls/ZQLRangedSlider.h>
#include <shell/controls/ZQLScroller.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/controls/ZQLSliderCell.h>
#include <shell/controls/ZQLTextLayer.h>
#include <shell/controls/ZQLValidatedTextAlertController.h>

#include "ControlsGolden.h"
#include "ControlsTestApplication.h"

#include "support/ZqWaitUntil.h"

#include <shell/theme/ZQLColor.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>

namespace zqlcontrols_golden_test {

namespace {

using controls_test::ExpectMatchesGolden;
using controls_test::Render;

// Builds a control in a known state, renders it to an image and hands that to the golden
// comparison under a name of its own. States that only the mouse can reach are made with simulated
// presses, drags and releases, and several pictures may come from one control, so a later picture
// inherits what the earlier steps left behind. Controls that settle over time are waited for
// through the event loop before they are drawn. The fixture adds no members; it brings in the
// shared application base that the widgets in the test bodies rely on.
class ZQLControlsGoldenTest : public controls_test::UsesApplication, public ::testing::Test {};

TEST_F(ZQLControlsGoldenTest, Knobs) {
  ZQLKnobView radial;
  radial.resize(60, 60);
  radial.setStyle(0);
  radial.setDoubleValue(0.5);
  ExpectMatchesGolden("knob_radial", Render(radial));
  // The same knob is used again, so this picture differs from the last only by the value and shows
  // the negative side.
  radial.setDoubleValue(-0.75);
  ExpectMatchesGolden("knob_radial_negative", Render(radial));
  ZQLKnobView linear;
  linear.resize(100, 20);
  linear.setDoubleValue(-0.5);
  ExpectMatchesGolden("knob_linear", Render(linear));
  // Dragged onto the neutral value: the darker inner dot.
  controls_test::Press(linear, {25, 10});
  // The sum leaves -0.012, close enough to neutral for the knob to snap. The assertion below
  // proves the snap before the picture is taken, so a changed drag scale fails there and not as a
  // puzzling image difference.
  controls_test::Drag(linear, {129, 10});  // -0.532 + 0.52
  ASSERT_TRUE(linear.snappedToNeutralValue());
  ExpectMatchesGolden("knob_linear_snapped", Render(linear));
}

TEST_F(ZQLControlsGoldenTest, RangedSliders) {
  ZQLRangedSlider slider;
  slider.resize(300, 20);
  slider.setStrokeWidth(3);
  slider.setMinValue(20);
  slider.setMaxValue(20000);
  // From 20 to 20000 is three decades, so on this scale 300 lies at about log10(15) / 3 = 0.39 of
  // the range and 5000 at about 0.80. On a linear scale 300 would lie at about 0.014, almost on
  // the left end.
  slider.setLogarithmic(true);
  slider.setLowerBoundValue(300);
  slider.setUpperBoundValue(5000);
  ExpectMatchesGolden("ranged_slider_band", Render(slider));
  slider.setEnabled(false);
  ExpectMatchesGolden("ranged_slider_disabled", Render(slider));
  ZQLSliderCell bar(Qt::Horizontal);
  bar.resize(160, 22);
  bar.setRange(0, 100);
  bar.setValue(40);
  ExpectMatchesGolden("slider_bar", Render(bar));
}

TEST_F(ZQLControlsGoldenTest, Meters) {
  // The meters read this fixed time instead of the real clock. It never advances, so nothing that
  // depends on elapsed time can change the picture, however slowly the test runs. It is declared
  // outside the loop because the clock lambda holds it by reference.
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  for (const bool vertical : {true, false}) {
    // A new meter for each orientation, so no peak carries over from the previous round.
    ZQLMeterView meter;
    meter.setClock([&now] { return now; });
    meter.resize(vertical ? QSize(12, 80) : QSize(120, 12));
    meter.setFloatValue(-2);  // the peak: critical
    // Both later values are lower than -2 and arrive at the same clock time, so the peak stays
    // where the first value put it while the bar drops.
    meter.setFloatValue(-12);
    meter.setFloatValue(-16);  // the bar: into the warning zone
    ExpectMatchesGolden(vertical ? "meter_vertical" : "meter_horizontal", Render(meter));
  }
}

TEST_F(ZQLControlsGoldenTest, ScrollersAndProgress) {
  ZQLScroller horizontal;
  horizontal.resize(204, 12);
  horizontal.setContentSize(1000);
  horizontal.changeSelectionToStartAt(0.3);
  ExpectMatchesGolden("scroller_horizontal", Render(horizontal));
  ZQLScroller vertical;
  vertical.resize(12, 104);
  vertical.setContentSize(400);
  vertical.changeSelectionToStartAt(0.1);
  ExpectMatchesGolden("scroller_vertical", Render(vertical));
  ZQLProgressView progress;
  progress.resize(104, 10);
  progress.setProgress(0.4, false);
  // The fill reaches its width only while events are processed, so the picture has to wait for it.
  // The expected 40 is 0.4 of 100 pixels, four less than the width of the view.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return progress.fillWidth() == 40;
  }));
  ExpectMatchesGolden("progress_view", Render(progress));
}

TEST_F(ZQLControlsGoldenTest, SegmentedControls) {
  ZQLSegmentedControl control;
  control.resize(182, 24);
  control.setSegmentCount(3);
  control.setLabel("List", 0);
  control.setLabel("Grid", 1);
  control.setLabel("Map", 2);
  control.setSelectedSegment(1);
  control.setBadgeCount(3, 0);
  control.setBadgeCount(-1, 2);
  control.show();
  // Makes the control the active window and delivers the resulting events, so that the picture
  // does not depend on which window happened to be active before.
  QApplication::setActiveWindow(&control);
  QApplication::processEvents();
  ExpectMatchesGolden("segmented", Render(control));
  // Press without release: the picture catches the segment while the mouse button is still down.
  controls_test::Press(control, control.segmentFrame(2).center());
  ExpectMatchesGolden("segmented_pressed", Render(control));
  // Releasing over the same segment completes the click, so the last picture shows the control
  // after that click as well as with the new badges.
  controls_test::Release(control, control.segmentFrame(2).center());
  control.setBadgeCount(120, 0);
  control.setBadgeCount(0, 2);
  ExpectMatchesGolden("segmented_wide_badge", Render(control));
}

// A template icon: an opaque triangle pointing right on a clear ground.
QImage PlayIcon() {
  QImage icon(14, 14, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so the ground must be cleared before the triangle is drawn.
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawPolygon(QPolygonF({QPointF(2, 1), QPointF(13, 7), QPointF(2, 13)}));
  return icon;
}

TEST_F(ZQLControlsGoldenTest, SegmentedTemplateIconsGlowWhenSelected) {
  ZQLSegmentedControl control;
  control.resize(122, 28);
  control.setSegmentCount(2);
  control.setImage(PlayIcon(), "play", true, 0);
  // Mirrored left to right, the tip moves from x = 13 to x = 1. With only segment 0 selected, one
  // picture holds a selected and an unselected template icon.
  control.setImage(PlayIcon().mirrored(true, false), "back", true, 1);
  control.setSelectedSegment(0);
  control.show();
  QApplication::setActiveWindow(&control);
  QApplication::processEvents();
  ExpectMatchesGolden("segmented_icons", Render(control));
}

TEST_F(ZQLControlsGoldenTest, DisclosurePanelOpenAndFolded) {
  ZQLDisclosureViewController panel;
  auto* content = new QLabel("Delay and sum");
  content->setMinimumHeight(60);
  content->setAlignment(Qt::AlignCenter);
  panel.setDisclosedView(content);
  panel.setTitle("Beam type");
  // Exactly the header plus the minimum height of the content, so the open panel has no spare
  // room.
  panel.resize(200, ZQLDisclosureViewController::kHeaderHeight + 60);
  panel.show();
  QApplication::processEvents();
  ExpectMatchesGolden("disclosure_open", Render(panel));
  // Set from the signal that ends the folding. Rendering right after the toggle would catch the
  // panel somewhere in its animation.
  bool folded = false;
  QObject::connect(&panel, &ZQLDisclosureViewController::stateChanged,
                   [&folded](ZQLDisclosureViewController*, bool closed) { folded = closed; });
  panel.toggleDisclosure();
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return folded;
  }));
  ExpectMatchesGolden("disclosure_folded", Render(panel));
}

TEST_F(ZQLControlsGoldenTest, TextLayerAndProgressOverlay) {
  ZQLTextLayer layer;
  layer.setString(QString("Track 1"));
  layer.setBackgroundGradient(
      ZQLGradient{ZQLColor::Calibrated(0.2, 0.4, 0.7, 1), ZQLColor::Calibrated(0.1, 0.2, 0.35, 1)});
  layer.setGradientAngle(90);
  layer.setCornerRadius(4);
  // Takes the size from the text, so it comes after the string is set; the test gives the layer no
  // other size.
  layer.sizeBoundsToText(6, 2);
  ExpectMatchesGolden("text_layer", Render(layer));
  ZQLProgressCameraView overlay(QRect(0, 0, 200, 80), nullptr);
  overlay.setPrefixText("Loading");
  overlay.setProgress(0.5);
  QApplication::processEvents();
  ExpectMatchesGolden("progress_overlay", Render(overlay));
}

// Accepts names of three letters or more and says why otherwise.
class NameRule : public ZQLValidatedTextAlertDelegate {
 public:
  bool isTextInputValid(const QString& text) override { return text.size() >= 3; }
  // Supplies the texts of the alert. "Ro" has two characters, so isTextInputValid() refuses it and
  // the picture can show the disabled button.
  void alertDidLoad(ZQLValidatedTextAlertController& alert) override {
    alert.titleLabel()->setText("Save preset");
    alert.descriptionLabel()->setText("Name of the new user preset:");
    alert.textField()->setText("Ro");
    alert.errorLabel()->setText("At least three letters");
    alert.setButtonText("Save");
  }
};

TEST_F(ZQLControlsGoldenTest, ValidatedAlertWithARejectedText) {
  QWidget window;
  window.resize(420, 240);
  window.show();
  ZQLValidatedTextAlertController alert;
  NameRule rule;
  alert.setDelegate(&rule);
  alert.beginSheet(&window);
  // Resized once the sheet is up, so this is the last size asked for before the picture.
  alert.resize(380, 150);
  QApplication::processEvents();
  ASSERT_FALSE(alert.okButton()->isEnabled());
  alert.textField()->setCursorPosition(2);
  alert.textField()->clearFocus();  // no blinking cursor in the picture
  ExpectMatchesGolden("validated_alert", Render(alert));
  // Ends the sheet while its window and its delegate still exist.
  alert.cancelButtonAction();
}

TEST_F(ZQLControlsGoldenTest, ImageViewScalesItsPictureDownToFit) {
  QImage picture(80, 40, QImage::Format_RGB32);
  // The two rectangles cover all 80 columns, so no uninitialised pixel is left. Their different
  // colours make a cropped or flipped picture visible.
  QPainter painter(&picture);
  painter.fillRect(0, 0, 40, 40, QColor(200, 40, 40));
  painter.fillRect(40, 0, 40, 40, QColor(40, 80, 200));
  // Finishes painting before the image is handed to the view.
  painter.end();
  ZQLAsyncImageView view;
  view.resize(40, 40);
  view.setImage(picture);
  ExpectMatchesGolden("image_view", Render(view));
}

}  // namespace

}  // namespace zqlcontrols_golden_test
