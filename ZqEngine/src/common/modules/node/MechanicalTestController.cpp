#include <modules/node/MechanicalTestController.h>

#include <modules/node/HapticTestController.h>

#include <zqf/image/ZqImgDrawing.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

constexpr ZqImg::FontHeight kFont = 13;
constexpr ZqImg::Color kBlack{0, 0, 0};
constexpr ZqImg::Color kWhite{255, 255, 255};
constexpr ZqImg::Color kBlue{0, 0, 255};
constexpr ZqImg::Color kHeaderGrey{95, 95, 95};

// The geometry and buttons of one hardware type.
struct TestGeometry {
  int32_t width;
  int32_t height;
  int32_t headerLineY;
  int32_t titleX;
  int32_t headerCentre;
  int32_t boxPad;
  int32_t alignmentShift;
  std::vector<int32_t> buttonCentreY;
  int32_t minimumLabelY;
  int32_t labelLeftX;
  int32_t labelRightEdge;
  int32_t labelPad;
  int32_t yes;
  int32_t no;
  int32_t extra;
  int32_t pattern;
  std::vector<int32_t> sequence;
  std::vector<const char*> buttonNames;
  std::vector<int32_t> alignmentLines;
  int32_t yesAlignmentShift;
  int32_t noAlignmentShift;
  const char* unknownButton;
};

template <typename Hardware>
const TestGeometry& Geometry() {
  if constexpr (std::is_same_v<Hardware, uWDU>) {
    static const TestGeometry geometry{160,       128,
                                       19,        4,
                                       9,         2,
                                       12,        {35, 98, 37},
                                       23,        5,
                                       150,       2,
                                       2,         0,
                                       1,         2,
                                       {1, 0, 2}, {"Upper left", "Lower left", "Upper right"},
                                       {28, 98},  12,
                                       12,        "Unknown button name for uWDU mechanical test"};
    return geometry;
  } else {
    static const TestGeometry geometry{
        320,
        240,
        25,
        8,
        12,
        4,
        13,
        {19, 106, 164, 218, 0},
        33,
        7,
        304,
        4,
        1,
        2,
        3,
        17,
        {0, 1, 2, 3, 4},
        {"Upper right", "Mid-upper right", "Mid lower-right", "Lower right", "Upper left"},
        {19, 106, 164, 218},
        13,
        -14,
        "Unknown button name for FNU-7 mechanical test"};
    return geometry;
  }
}

template <typename Hardware>
bool IsLeftButton(int32_t button) {
  if constexpr (std::is_same_v<Hardware, uWDU>) {
    return button == 0 || button == 1;
  } else {
    return button == 4;
  }
}

void DrawHeader(ZqImg::BasicImageView<unsigned char> view, const TestGeometry& geometry, const std::string& title,
                ZqImg::Color titleColor) {
  ZqImg::DrawLine(view, {0, geometry.headerLineY, geometry.width - 1, geometry.headerLineY}, kHeaderGrey);
  const int32_t h = int32_t(ZqImg::MeasureHeight(title, kFont));
  ZqImg::DrawText(view, {geometry.titleX, geometry.headerCentre - h / 2}, title, titleColor, kFont, 1.0f);
}

void DrawQuestion(ZqImg::BasicImageView<unsigned char> view, const TestGeometry& geometry, const std::string& question,
                  int32_t shift) {
  const int32_t w = int32_t(ZqImg::MeasureWidth(question, kFont));
  const int32_t h = int32_t(ZqImg::MeasureHeight(question, kFont));
  const int32_t pad = geometry.boxPad;
  const int32_t x = ((geometry.width - 2 * pad) - w) / 2;
  const int32_t y = ((geometry.height - 2 * pad) - h) / 2 + shift;
  ZqImg::DrawRectangle(view, {x, y, x + w + 2 * pad, y + h + 2 * pad}, kBlue, 1.0f);
  ZqImg::DrawText(view, {x + pad, y + pad}, question, kWhite, kFont, 1.0f);
}

template <typename Hardware>
void DrawButtonLabel(ZqImg::BasicImageView<unsigned char> view, const TestGeometry& geometry, int32_t button,
                     const std::string& label, int32_t yShift = 0) {
  const bool left = IsLeftButton<Hardware>(button);
  const std::string text = left ? "< " + label : label + " >";
  const int32_t w = int32_t(ZqImg::MeasureWidth(text, kFont));
  const int32_t h = int32_t(ZqImg::MeasureHeight(text, kFont));
  const int32_t centre = geometry.buttonCentreY.at(size_t(button));
  const int32_t y = yShift + std::max(centre - h / 2, geometry.minimumLabelY);
  const int32_t x = left ? geometry.labelLeftX : geometry.labelRightEdge - w;
  const int32_t pad = geometry.labelPad;
  ZqImg::DrawRectangle(view, {x, y - pad, x + w + 2 * pad, y + h + pad}, kBlack, 1.0f);
  ZqImg::DrawText(view, {x + pad, y}, text, kWhite, kFont, 1.0f);
}

template <typename Frame>
void Fill(Frame& frame, ZqImg::Color color, const TestGeometry& geometry) {
  ZqImg::DrawRectangle(frame.View(), {0, 0, geometry.width - 1, geometry.height - 1}, color, 1.0f);
}

}  // namespace

template <typename Hardware>
MechanicalTestController<Hardware>::MechanicalTestController(std::shared_ptr<WduState> state)
    : state_(std::move(state)),
      colors_{{"black", {0, 0, 0}},
              {"red", {255, 0, 0}},
              {"blue", {0, 0, 255}},
              {"green", {0, 255, 0}},
              {"white", {255, 255, 255}}} {
  for (int32_t button : Geometry<Hardware>().sequence) buttonSequence_.push_back(Button{button});
}

template <typename Hardware>
MechanicalTestController<Hardware>::~MechanicalTestController() = default;

template <typename Hardware>
void MechanicalTestController<Hardware>::Init(ZqDisplayDevice&, BuzzerFunction buzzer, std::function<void()> close,
                                              std::function<void()> redraw) {
  buzzer_ = std::move(buzzer);
  close_ = std::move(close);
  redraw_ = std::move(redraw);
}

template <typename Hardware>
ZqConnection MechanicalTestController<Hardware>::ConnectToResult(const ZqSlot<void(MechanicalTestResult)>& slot) {
  return resultSignal_.connect(slot, boost::signals2::at_back);
}

template <typename Hardware>
void MechanicalTestController<Hardware>::Redraw() {
  if (redraw_) redraw_();
}

template <typename Hardware>
void MechanicalTestController<Hardware>::HandleEvent(ZqDisplayDevice&, Button button, ZqHardwareEvent event) {
  if (event != ZqHardwareEvent::Press) return;
  switch (step_) {
    case Step::ButtonPress:
      HandleEventButtonPress(button);
      break;
    case Step::Buzzer:
      HandleEventBuzzer(button);
      break;
    case Step::ScreenColor:
      HandleEventScreenColor(button);
      break;
    case Step::ButtonAlignment:
      HandleEventButtonAlignment(button);
      break;
    case Step::ScreenEdgeAlignment:
      HandleEventScreenEdgeAlignment(button);
      break;
    case Step::Completed:
      // May close (and free) this screen: nothing of it is touched afterwards.
      HandleEventCompleted(button);
      return;
    default:
      return;
  }
  Redraw();
}

template <typename Hardware>
void MechanicalTestController<Hardware>::HandleEventButtonPress(Button button) {
  auto* progress = std::get_if<ButtonPressProgress>(&progress_);
  if (!progress || progress->position >= buttonSequence_.size()) return;
  if (button != buttonSequence_[progress->position]) return;
  const auto& names = Geometry<Hardware>().buttonNames;
  const auto index = size_t(static_cast<int32_t>(button));
  if (index >= names.size()) throw std::runtime_error(Geometry<Hardware>().unknownButton);
  result_.buttonResults.push_back({names[index], true});
  if (progress->position + 1 < buttonSequence_.size()) {
    ++progress->position;
  } else {
    step_ = Step::Buzzer;
    progress_ = NoProgress{};
  }
}

template <typename Hardware>
void MechanicalTestController<Hardware>::HandleEventBuzzer(Button button) {
  const TestGeometry& geometry = Geometry<Hardware>();
  const int32_t value = static_cast<int32_t>(button);
  if (value == geometry.yes || value == geometry.no) {
    result_.buzzerWorking = value == geometry.yes;
    step_ = Step::ScreenColor;
    progress_ = ScreenColorProgress{0, true, false};
  } else if (value == geometry.extra) {
    EnableAndRunBuzzer(typename Hardware::BuzzerPattern{geometry.pattern});
  }
}

template <typename Hardware>
void MechanicalTestController<Hardware>::EnableAndRunBuzzer(typename Hardware::BuzzerPattern pattern) {
  if (!state_) {
    buzzer_(pattern);
    return;
  }
  RunWithVibrationEnabled(*state_, [this, pattern] { buzzer_(pattern); });
}

template <typename Hardware>
void MechanicalTestController<Hardware>::HandleEventScreenColor(Button button) {
  auto* progress = std::get_if<ScreenColorProgress>(&progress_);
  if (!progress) return;
  const TestGeometry& geometry = Geometry<Hardware>();
  const int32_t value = static_cast<int32_t>(button);
  if (progress->interfaceHidden) {
    progress->interfaceHidden = false;
  } else if (value == geometry.extra) {
    progress->interfaceHidden = true;
    progress->answersLocked = false;
  } else if (progress->answersLocked) {
    return;
  } else if (value == geometry.yes || value == geometry.no) {
    if (progress->position >= colors_.size()) return;
    result_.screenColorResults.push_back({colors_[progress->position].name, value == geometry.yes});
    if (progress->position + 1 < colors_.size()) {
      ++progress->position;
      progress->answersLocked = true;
    } else {
      step_ = Step::ButtonAlignment;
      progress_ = NoProgress{};
    }
  }
}

template <typename Hardware>
void MechanicalTestController<Hardware>::HandleEventButtonAlignment(Button button) {
  const TestGeometry& geometry = Geometry<Hardware>();
  const int32_t value = static_cast<int32_t>(button);
  if (value != geometry.yes && value != geometry.no) return;
  result_.buttonsAligned = value == geometry.yes;
  step_ = Step::ScreenEdgeAlignment;
}

template <typename Hardware>
void MechanicalTestController<Hardware>::HandleEventScreenEdgeAlignment(Button button) {
  const TestGeometry& geometry = Geometry<Hardware>();
  const int32_t value = static_cast<int32_t>(button);
  if (value != geometry.yes && value != geometry.no) return;
  result_.edgesVisible = value == geometry.yes;
  step_ = Step::Completed;
}

template <typename Hardware>
void MechanicalTestController<Hardware>::HandleEventCompleted(Button) {
  // The result goes out once; presses that reach the page after it (before the pop has taken
  // effect) do nothing.
  if (std::exchange(resultSent_, true)) return;
  resultSignal_(result_);
  // Closing may release this screen: keep what is needed afterwards on the stack.
  const std::function<void()> redraw = redraw_;
  close_();
  if (redraw) redraw();
}

template <typename Hardware>
void MechanicalTestController<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice&) {
  switch (step_) {
    case Step::ButtonPress:
      RenderButtonPress(frame);
      break;
    case Step::Buzzer:
      RenderBuzzer(frame);
      break;
    case Step::ScreenColor:
      RenderScreenColor(frame);
      break;
    case Step::ButtonAlignment:
      RenderButtonAligment(frame);
      break;
    case Step::ScreenEdgeAlignment:
      RenderScreenEdgeAligment(frame);
      break;
    case Step::Completed:
      RenderCompleted(frame);
      break;
    default:
      break;
  }
}

template <typename Hardware>
void MechanicalTestController<Hardware>::RenderButtonPress(Frame& frame) {
  const auto* progress = std::get_if<ButtonPressProgress>(&progress_);
  if (!progress || progress->position >= buttonSequence_.size()) return;
  const TestGeometry& geometry = Geometry<Hardware>();
  DrawHeader(frame.View(), geometry, "Button test", kWhite);
  DrawButtonLabel<Hardware>(frame.View(), geometry, static_cast<int32_t>(buttonSequence_[progress->position]),
                            "Press this button");
}

template <typename Hardware>
void MechanicalTestController<Hardware>::RenderBuzzer(Frame& frame) {
  const TestGeometry& geometry = Geometry<Hardware>();
  DrawHeader(frame.View(), geometry, "Buzzer test", kWhite);
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.extra, "Run the buzzer");
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.yes, "Yes");
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.no, "No");
  DrawQuestion(frame.View(), geometry, "Is the buzzer working?", 0);
}

template <typename Hardware>
void MechanicalTestController<Hardware>::RenderScreenColor(Frame& frame) {
  const auto* progress = std::get_if<ScreenColorProgress>(&progress_);
  if (!progress || progress->position >= colors_.size()) return;
  const TestGeometry& geometry = Geometry<Hardware>();
  const NamedColor& current = colors_[progress->position];
  Fill(frame, current.color, geometry);
  if (progress->interfaceHidden) return;
  DrawHeader(frame.View(), geometry, "Screen test", current.name == "white" ? kBlack : kWhite);
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.extra, "Hide the UI");
  if (!progress->answersLocked) {
    DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.yes, "Yes");
    DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.no, "No");
  }
  DrawQuestion(frame.View(), geometry, "Are all pixels " + current.name + "?", 0);
}

template <typename Hardware>
void MechanicalTestController<Hardware>::RenderButtonAligment(Frame& frame) {
  const TestGeometry& geometry = Geometry<Hardware>();
  Fill(frame, kWhite, geometry);
  for (int32_t y : geometry.alignmentLines) ZqImg::DrawLine(frame.View(), {0, y, geometry.width - 1, y}, kBlack);
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.yes, "Yes", geometry.yesAlignmentShift);
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.no, "No", geometry.noAlignmentShift);
  DrawQuestion(frame.View(), geometry, "Lines aligned with buttons?", geometry.alignmentShift);
}

template <typename Hardware>
void MechanicalTestController<Hardware>::RenderScreenEdgeAligment(Frame& frame) {
  const TestGeometry& geometry = Geometry<Hardware>();
  Fill(frame, kWhite, geometry);
  const int32_t right = geometry.width - 1;
  const int32_t bottom = geometry.height - 1;
  for (int32_t a = 0; a < geometry.width; a += 7) {
    ZqImg::DrawLine(frame.View(), {a, 0, a + 4, 0}, kBlack);
    ZqImg::DrawLine(frame.View(), {a, bottom, a + 4, bottom}, kBlack);
  }
  for (int32_t a = 0; a < geometry.height; a += 7) {
    ZqImg::DrawLine(frame.View(), {0, a, 0, a + 4}, kBlack);
    ZqImg::DrawLine(frame.View(), {right, a, right, a + 4}, kBlack);
  }
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.yes, "Yes");
  DrawButtonLabel<Hardware>(frame.View(), geometry, geometry.no, "No");
  DrawQuestion(frame.View(), geometry, "Stippled edge lines visible?", 0);
}

template <typename Hardware>
void MechanicalTestController<Hardware>::RenderCompleted(Frame& frame) {
  const TestGeometry& geometry = Geometry<Hardware>();
  DrawHeader(frame.View(), geometry, "Mechanical test completed", kWhite);
  DrawQuestion(frame.View(), geometry, "Press any button to continue", 0);
}

template class MechanicalTestController<uWDU>;
template class MechanicalTestController<Fendral>;
