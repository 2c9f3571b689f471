#pragma once

#include <core/visualization/spectrum/SplTextGenerator.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class FFTCalculatorEffect;
class FFTValueTransformer;
class ZqBeam;
class ZqSpatialProcessingGraph;

// The levels of every listening beam, each measured on its own: a spectrum effect put first in
// each beam's output effects, and for a beam with a noise reference point a second one fed with
// what the beam hears there. Their texts go beside the beams' markers when more than one plain
// beam is listened to (a single plain beam shows the main view's own text): each beam's marker
// reads "Beam: <level> <unit>" over the array's omni level ("Omni: ..."), its noise reference
// marker "Noise: <level> <unit>", in the map's weighting. A level is made of the sound heard
// only: the spectra leave out blocks marked as holding lost data.
//
// Threads: beams come and go on the thread that edits the graph; the spectra arrive on the
// effects' queues, where `changed` is called with this object after each, to take its Snapshot
// (it must not drop the last hold of this object there); the setters and Snapshot may be called
// from any thread. The lock guards the meters.
class ZQLBeamLevelTexts {
 public:
  using PointKey = std::pair<std::string, std::string>;  // beam key, point key

  struct Texts {
    // The graph holds one beam and it has no noise reference point: its own text is the main
    // view's.
    bool singlePlainBeam = false;
    std::string singleBeamKey;
    std::map<std::string, std::string> beams;
    std::map<PointKey, std::string> points;
  };

  using ChangedFunction = std::function<void(const ZQLBeamLevelTexts&)>;

  // Measures the beams the graph holds and every beam added later.
  ZQLBeamLevelTexts(std::shared_ptr<ZqSpatialProcessingGraph> graph, ZqWeightings::SoundWeighting weighting,
                    ChangedFunction changed);
  // Takes the effects out of the beams that are still up and the taps away.
  ~ZQLBeamLevelTexts();
  ZQLBeamLevelTexts(const ZQLBeamLevelTexts&) = delete;
  ZQLBeamLevelTexts& operator=(const ZQLBeamLevelTexts&) = delete;

  // Both lines wait for new values ("Recalculating...").
  void SetWeighting(ZqWeightings::SoundWeighting weighting);
  // The array's omni level (dB, or Pa for the pascal weighting).
  void SetOmniValue(float value);
  // The texts as they are now; a text that cannot be made is left out.
  Texts Snapshot() const;

 private:
  struct Meter;

  void Changed() const;
  // The graph holds one beam and it has no noise reference point (Texts::singlePlainBeam).
  bool SinglePlainBeam() const;
  bool SinglePlainBeamLocked() const;
  void Add(const std::shared_ptr<ZqBeam>& beam);
  void Remove(const std::shared_ptr<ZqBeam>& beam);
  // The key of the beam's first point other than its main one; empty when it has only one.
  static std::string ReferenceKeyOf(const ZqBeam& beam);

  std::shared_ptr<ZqSpatialProcessingGraph> mGraph;
  ChangedFunction mChanged;
  mutable std::mutex mMutex;
  ZqWeightings::SoundWeighting mWeighting;
  float mOmniValue = SplTextGenerator::kNoValue;
  std::map<std::string, std::shared_ptr<Meter>> mMeters;
  std::list<ZqScopedConnection> mGraphConnections;
};
