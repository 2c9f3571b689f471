#pragma once

#include <shell/listening/ZQLSpectrumPlotController.h>

#include <QPointer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ParametricEqualizerEffect;
class ZQLDecibelFrequencyPlotBox;
class ZQLDisclosureViewController;

// The listening beam's spectrum in the audio stack: the unweighted spectrum and, while the
// beam's equaliser is on, the same spectrum as the equaliser shapes it (drawn over the darkened
// plain one). Holding Shift over the plot turns the equaliser into a band-pass around the
// pointer (its width from the pointer's height), holding Control adds a peak filter at the
// pointer; releasing the key undoes the change, a click (Command-Shift for the band-pass) keeps
// it. It lives in a collapsible panel "Frequency spectrum" whose state is kept under the user
// default "SpectrumPlotExpanded". Main thread, but for the value sets.
class ZQLListeningSpectrumPlotController : public ZQLSpectrumPlotController {
 public:
  static constexpr const char* kExpandedKey = "SpectrumPlotExpanded";

  ZQLListeningSpectrumPlotController();
  ~ZQLListeningSpectrumPlotController() override;

  // The panel that holds the plot view (owned by whoever embeds it).
  ZQLDisclosureViewController* panel() const { return mPanel; }
  // Makes the panel and its view, installs the callbacks and opens or closes the panel as the
  // user default says.
  void awakeFromNib();

  // NoWeighting only; anything else throws std::runtime_error
  // "Unsupported weigting for ZQLListeningSpectrumPlotController".
  void setWeightingMode(uint64_t mode) override;
  void setEqConfigToTrack(std::shared_ptr<ParametricEqualizerConfig> config, AudioEndpoint* endpoint) override;
  void eqConfigChanged(std::shared_ptr<const ParametricEqualizerConfig> config) override;
  // Unlike the base, an empty set is posted too and never resets the view.
  void frequencyPlotDataUpdated(std::shared_ptr<const ValueSet> set) override;
  // Stores the panel's state under the user default; closed, the panel is hidden.
  void disclosureStateChanged(bool closed);
  // Opens (and shows) or closes the panel.
  void setExpanded(bool expanded);
  bool expanded() const;

  // The equaliser response drawn: frequencies in Hz and linear gains; empty while it is off.
  const std::pair<std::vector<float>, std::vector<float>>& responseCurve() const { return mResponseCurve; }

 protected:
  void UpdateOnMainThread(uint64_t generation) override;

 private:
  struct AuditionState;
  void Hover(AuditionState& state, uint64_t flags, double frequency, double value);
  void Commit(AuditionState& state);

  std::shared_ptr<ParametricEqualizerEffect> mResponsePlotEffect;
  std::pair<std::vector<float>, std::vector<float>> mResponseCurve;
  std::shared_ptr<ZQLDecibelFrequencyPlotBox> mPlotBox;
  QPointer<ZQLDisclosureViewController> mPanel;
  bool mAwake = false;
};
