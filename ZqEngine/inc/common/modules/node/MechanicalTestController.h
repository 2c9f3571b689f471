#pragma once

#include <modules/node/WduState.h>
#include <zqf/handheld/ZqViewController.h>
#include <zqf/image/ZqImgTypes.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// The answers of the unit's mechanical test.
struct MechanicalTestResult {
  struct ButtonResult {
    std::string name;
    bool working = false;
  };
  struct ScreenColorResult {
    std::string name;
    bool correct = false;
  };
  std::vector<ButtonResult> buttonResults;  // in the order of the button sequence
  std::vector<ScreenColorResult> screenColorResults;
  bool buzzerWorking = false;
  bool buttonsAligned = false;
  bool edgesVisible = false;
};

// The operator-guided mechanical test: every button in a fixed order, the buzzer, five plain
// screen colours, lines next to the buttons and a stippled line along the edges, then a closing
// page. Leaving the closing page sends the answers once and closes the screen.
template <typename Hardware>
class MechanicalTestController : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;
  using Button = typename Hardware::Button;

  enum class Step : int32_t {
    ButtonPress = 0,
    Buzzer = 1,
    ScreenColor = 2,
    ButtonAlignment = 3,
    ScreenEdgeAlignment = 4,
    Completed = 5,
  };
  struct NoProgress {};
  struct ButtonPressProgress {
    uint64_t position = 0;
  };
  struct ScreenColorProgress {
    uint64_t position = 0;
    bool answersLocked = true;
    bool interfaceHidden = false;
  };
  using StepProgress = std::variant<NoProgress, ButtonPressProgress, ScreenColorProgress>;
  struct NamedColor {
    std::string name;
    ZqImg::Color color;
  };

  explicit MechanicalTestController(std::shared_ptr<WduState> state);
  ~MechanicalTestController() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  ZqConnection ConnectToResult(const ZqSlot<void(MechanicalTestResult)>& slot);
  void HandleEvent(ZqDisplayDevice& display, Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;
  bool InterceptsAllEvents() const override { return true; }
  bool IsTemporary() const override { return false; }

  // Plays the pattern even while vibration is switched off.
  void EnableAndRunBuzzer(typename Hardware::BuzzerPattern pattern);
  void Redraw();

  Step CurrentStep() const { return step_; }
  const StepProgress& Progress() const { return progress_; }
  const MechanicalTestResult& Result() const { return result_; }

 private:
  void HandleEventButtonPress(Button button);
  void HandleEventBuzzer(Button button);
  void HandleEventScreenColor(Button button);
  void HandleEventButtonAlignment(Button button);
  void HandleEventScreenEdgeAlignment(Button button);
  void HandleEventCompleted(Button button);

  void RenderButtonPress(Frame& frame);
  void RenderBuzzer(Frame& frame);
  void RenderScreenColor(Frame& frame);
  void RenderButtonAligment(Frame& frame);
  void RenderScreenEdgeAligment(Frame& frame);
  void RenderCompleted(Frame& frame);

  BuzzerFunction buzzer_;
  std::function<void()> close_;
  std::function<void()> redraw_;
  std::shared_ptr<WduState> state_;
  std::vector<Button> buttonSequence_;
  std::vector<NamedColor> colors_;
  Step step_ = Step::ButtonPress;
  StepProgress progress_ = ButtonPressProgress{0};
  MechanicalTestResult result_;
  bool resultSent_ = false;
  ZqSignal<void(MechanicalTestResult)> resultSignal_;
};
