/*
 * Measures the level of each beam and of its noise reference point and hands the results out as
 * texts. Every beam in the graph gets a Meter, whose two spectra are fed by an effect in the
 * beam's output and by a tap at the reference point; each spectrum passes through a value
 * transformer into a text generator. A new set of values runs the changed callback, and Snapshot
 * gathers the current texts. The graph's signals add and remove meters while mMutex guards the map
 * and the shared settings. The mutex is not recursive, so callbacks run and meters are destroyed
 * without it.
 */
#include <shell/mainview/ZQLBeamLevelTexts.h>

#include <shell/mainview/ZQLScopedNoiseFrameWatch.h>

#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/ProcessingBlock.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include <zqf/log/ZqLog.h>

#include <exception>

namespace {

// The spectrum of the sound heard: blocks marked as holding lost data (stretches the graph
// dropped while it fell behind, given as silence) are left out, and a frame joins the blocks
// around them. A marker's level is then that of the sound, whatever the processing's speed.
class HeardSoundSpectrum : public FFTCalculatorEffect {
 public:
  // The frames of the main view's spectrum: 125 ms, overlapping by 60 %.
  HeardSoundSpectrum() : FFTCalculatorEffect(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore) {}

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override {
    // The block is handed on unchanged without entering the spectrum. A null block has no event to
    // look at and goes to the base class.
    if (block && block->GetStreamEvent().code == BeamformerBuffer::kLostDataEvent) return block;
    return FFTCalculatorEffect::ProcessAudioData(std::move(block));
  }
};

std::shared_ptr<FFTCalculatorEffect> MakeSpectrumEffect() {
  auto effect = std::make_shared<HeardSoundSpectrum>();
  effect->SetEnabled(true);
  return effect;
}

}  // namespace

// One beam's spectra: of its output, and of what it hears at its noise reference point.
struct ZQLBeamLevelTexts::Meter {
  ~Meter() {
    // The slots hold a raw pointer to this meter, so they are cut before any member is destroyed.
    // The waits that follow then concern only a spectrum already being published. Such a slot may
    // want mMutex, which is why a meter must not be destroyed by a thread that holds it.
    connections.clear();
    // A spectrum on its way when the slots went is through before the transformers go.
    beamEffect->WaitUntilPublished();
    referenceEffect->WaitUntilPublished();
  }

  std::weak_ptr<ZqBeam> beam;
  std::shared_ptr<OutputEffectNode> output;
  std::shared_ptr<FFTCalculatorEffect> beamEffect = MakeSpectrumEffect();
  // Fed directly by the beam's reference tap, not by the output node.
  std::shared_ptr<FFTCalculatorEffect> referenceEffect = MakeSpectrumEffect();
  FFTValueTransformer beamValues;
  FFTValueTransformer referenceValues;
  SplTextGenerator beamText;
  SplTextGenerator referenceText;
  // Empty while the beam has no noise reference point.
  std::string referenceKey;
  std::list<ZqScopedConnection> connections;
};

ZQLBeamLevelTexts::ZQLBeamLevelTexts(std::shared_ptr<ZqSpatialProcessingGraph> graph,
                                     ZqWeightings::SoundWeighting weighting, ChangedFunction changed)
    : mGraph(std::move(graph)), mChanged(std::move(changed)), mWeighting(weighting) {
  if (!mGraph) return;
  // Connected before the present beams are listed, so that a beam added in between is not missed.
  mGraphConnections.push_back(ZqScopedConnection::Create(
      mGraph->ConnectToProcessingElementAddedSignal([this](std::shared_ptr<ZqBeam> beam) { Add(beam); })));
  mGraphConnections.push_back(ZqScopedConnection::Create(
      mGraph->ConnectToProcessingElementWillBeRemovedSignal([this](std::shared_ptr<ZqBeam> beam) { Remove(beam); })));
  const ZqSpatialProcessingGraph::BeamMap beams = mGraph->GetBeams();
  for (const auto& [key, beam] : beams) Add(beam);
}

ZQLBeamLevelTexts::~ZQLBeamLevelTexts() {
  // With the graph's signals cut first, no beam is added or removed while the meters are taken
  // down.
  mGraphConnections.clear();
  std::map<std::string, std::shared_ptr<Meter>> meters;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The meters are moved out under the lock and destroyed after it, since their destructor may
    // wait for a slot that needs the mutex.
    meters.swap(mMeters);
  }
  for (const auto& [key, meter] : meters) {
    // The meter holds its beam weakly, so the beam may be gone already; the output node is held
    // firmly and can still give the effect back.
    if (const std::shared_ptr<ZqBeam> beam = meter->beam.lock()) beam->SetReferenceTap({});
    if (meter->output) meter->output->RemoveAudioEffect(meter->beamEffect);
  }
}

std::string ZQLBeamLevelTexts::ReferenceKeyOf(const ZqBeam& beam) {
  const std::shared_ptr<SpatialController> controller = beam.GetSpatialController();
  if (!controller || !controller->HasMainControllable()) return {};
  const std::string main = controller->GetMainControllable()->GetKey();
  // The reference point is the first controllable whose key differs from the main one's: with main
  // "a" and the list "a", "b" the result is "b". With the main one alone it is empty.
  for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
    if (controllable->GetKey() != main) return controllable->GetKey();
  }
  return {};
}

void ZQLBeamLevelTexts::Add(const std::shared_ptr<ZqBeam>& beam) {
  auto meter = std::make_shared<Meter>();
  meter->beam = beam;
  meter->output = beam->GetOutputEffectNode();
  meter->referenceKey = ReferenceKeyOf(*beam);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    meter->beamText.SetWeighting(mWeighting);
    meter->referenceText.SetWeighting(mWeighting);
    // The omni value belongs to the beam's text only; the reference point shows just a level line.
    meter->beamText.SetOmniValue(mOmniValue);
  }
  // A shared pointer captured in the slots would be held by the meter's own connections and keep
  // the meter alive for good.
  Meter* const raw = meter.get();
  // The meter owns the effects, the transformers and these connections: it outlives every slot.
  meter->connections.push_back(ZqScopedConnection::Create(meter->beamEffect->mOutputDataSignal.connect(
      [raw](const FFTCalculatorEffect::OutputData& data) { raw->beamValues.AddFFTData(data); })));
  meter->connections.push_back(ZqScopedConnection::Create(meter->referenceEffect->mOutputDataSignal.connect(
      [raw](const FFTCalculatorEffect::OutputData& data) { raw->referenceValues.AddFFTData(data); })));
  meter->connections.push_back(ZqScopedConnection::Create(
      meter->beamValues.ConnectToFFTValueSetUpdated([this, raw](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
        raw->beamText.SetFFTValueSet(std::move(set));
        // A single plain beam shows the main view's text, which this frame does not change.
        if (!SinglePlainBeam()) Changed();
      })));
  meter->connections.push_back(ZqScopedConnection::Create(meter->referenceValues.ConnectToFFTValueSetUpdated(
      [this, raw, key = beam->Key()](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
        // Read before the set is moved into the text generator on the next line.
        const ZqTimestamp frameEnd = set->GetTimestamp();
        raw->referenceText.SetFFTValueSet(std::move(set));
        if (mChanged) mChanged(*this);
        const Texts texts = Snapshot();
        for (const auto& [point, text] : texts.points) {
          if (point.first == key) ZQLScopedNoiseFrameWatch::Notify(key, frameEnd, text);
        }
      })));
  if (const std::shared_ptr<SpatialController> controller = beam->GetSpatialController()) {
    const std::weak_ptr<ZqBeam> weak = beam;
    // A change of the listening method adds or takes away the noise reference point.
    meter->connections.push_back(
        ZqScopedConnection::Create(controller->mControllablesChanged.connect([this, raw, weak](SpatialController*) {
          const std::shared_ptr<ZqBeam> changedBeam = weak.lock();
          if (!changedBeam) return;
          const std::string key = ReferenceKeyOf(*changedBeam);
          {
            std::lock_guard<std::mutex> lock(mMutex);
            // A change that leaves the reference point as it was needs no new texts.
            if (key == raw->referenceKey) return;
            raw->referenceKey = key;
            raw->referenceText.SetWeighting(mWeighting);
          }
          // Called after the lock has ended, because the receiver may ask for a Snapshot, which
          // takes the same mutex.
          Changed();
        })));
  }
  // The tap belongs to the beam and may be called after the meter has gone; the weak pointer makes
  // such a block do nothing.
  const std::weak_ptr<FFTCalculatorEffect> reference = meter->referenceEffect;
  beam->SetReferenceTap([reference](const std::shared_ptr<const ProcessingBlock>& block) {
    // The effect only reads the samples.
    if (const std::shared_ptr<FFTCalculatorEffect> effect = reference.lock()) {
      effect->ProcessAudioData(std::const_pointer_cast<ProcessingBlock>(block));
    }
  });
  // Put ahead of the output's other effects, so the level is measured before they change the
  // sound.
  if (meter->output) meter->output->PrependAudioEffect(meter->beamEffect);
  std::shared_ptr<Meter> replaced;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    std::shared_ptr<Meter>& slot = mMeters[beam->Key()];
    // A meter already stored under this key is moved out here and destroyed once the lock has
    // ended.
    replaced = std::move(slot);
    slot = std::move(meter);
  }
}

void ZQLBeamLevelTexts::Remove(const std::shared_ptr<ZqBeam>& beam) {
  std::shared_ptr<Meter> meter;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mMeters.find(beam->Key());
    if (found == mMeters.end()) return;
    // Kept beyond the lock: the tap and the effect are taken away, and the meter destroyed, with
    // the mutex free.
    meter = std::move(found->second);
    mMeters.erase(found);
  }
  beam->SetReferenceTap({});
  if (meter->output) meter->output->RemoveAudioEffect(meter->beamEffect);
}

void ZQLBeamLevelTexts::SetWeighting(ZqWeightings::SoundWeighting weighting) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWeighting = weighting;
  // The last value was estimated in the old weighting, so a beam added from now on starts without
  // one until SetOmniValue brings the next.
  mOmniValue = SplTextGenerator::kNoValue;
  for (const auto& [key, meter] : mMeters) {
    meter->beamText.SetWeighting(weighting);
    meter->referenceText.SetWeighting(weighting);
  }
}

void ZQLBeamLevelTexts::SetOmniValue(float value) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOmniValue = value;
  for (const auto& [key, meter] : mMeters) meter->beamText.SetOmniValue(value);
}

void ZQLBeamLevelTexts::Changed() const {
  if (mChanged) mChanged(*this);
}

bool ZQLBeamLevelTexts::SinglePlainBeam() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return SinglePlainBeamLocked();
}

bool ZQLBeamLevelTexts::SinglePlainBeamLocked() const {
  // The caller holds mMutex. The size is tested first because an empty map has no first entry to
  // look at. One beam without a reference point gives true; one with such a point, or two beams,
  // give false.
  return mMeters.size() == 1 && mMeters.begin()->second->referenceKey.empty();
}

ZQLBeamLevelTexts::Texts ZQLBeamLevelTexts::Snapshot() const {
  std::lock_guard<std::mutex> lock(mMutex);
  Texts texts;
  // Only the key is given here, without texts, because the main view's own text serves a single
  // plain beam.
  if (SinglePlainBeamLocked()) {
    texts.singlePlainBeam = true;
    texts.singleBeamKey = mMeters.begin()->first;
    return texts;
  }
  for (const auto& [key, meter] : mMeters) {
    // Caught for each beam, so one whose text fails is logged and the others still get theirs.
    try {
      texts.beams[key] = meter->beamText.GenerateText();
      if (!meter->referenceKey.empty()) {
        texts.points[PointKey(key, meter->referenceKey)] = meter->referenceText.GenerateLevelLine("Noise");
      }
    } catch (const std::exception& error) {
      ZqPrintError("ZQLBeamLevelTexts: %s", error.what());
    }
  }
  return texts;
}
