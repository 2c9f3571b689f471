#pragma once

#include <core/graph/node/ZqProcessingNode.h>

#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class AudioEffect;
class ProcessingBlock;

// An ordered chain of shared effects (the same effect may stand in it more than once), with
// observers of its changes. Every operation on the chain holds the list's recursive mutex, so
// effects may be changed, added and removed while another thread runs the chain; a processing
// pass always sees one chain.
//
// Observers are told after Clear and CloneEffectsFrom and on TellObserversAboutChange, under the
// observer mutex (taken after the list's); adding, prepending and removing effects tell nobody.
// An observer must stay registered only while it lives, and must not add or remove observers
// nor call TellObserversAboutChange from ListChanged.
class AudioEffectsList {
 public:
  class ListObserver {
   public:
    virtual ~ListObserver() = default;
    virtual void ListChanged() = 0;
  };

  AudioEffectsList() = default;
  // Clears the chain (the observers still registered are told).
  ~AudioEffectsList();
  AudioEffectsList(const AudioEffectsList&) = delete;
  AudioEffectsList& operator=(const AudioEffectsList&) = delete;

  void AppendAudioEffect(std::shared_ptr<AudioEffect> effect);
  void PrependAudioEffect(std::shared_ptr<AudioEffect> effect);
  // Removes every entry of the effect; nothing when it is not in the list.
  void RemoveAudioEffect(std::shared_ptr<AudioEffect> effect);
  // Removes every effect, then tells the observers once.
  void Clear();
  size_t Length() const;

  // Makes this chain hold clones of the source's effects, in order: clears it (observers told),
  // appends a Clone of each, then tells the observers again. A source effect that cannot be
  // cloned ends it with that effect's error, leaving the clones made before it.
  void CloneEffectsFrom(const AudioEffectsList& source);
  // Gives each effect the settings (AsList) of the source's effect at the same position when
  // both chains are equally long, without comparing their kinds or telling the observers;
  // otherwise CloneEffectsFrom. An effect that refuses a setting ends it with its error, the
  // positions before it updated.
  void UpdateEffectsFrom(const AudioEffectsList& source);

  // The delays of all effects, in list order.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays();
  // Runs every effect in list order: sampleCount becomes each effect's output count, the block
  // its output block. The given block for an empty list.
  std::shared_ptr<ProcessingBlock> ProcessEffects(std::shared_ptr<ProcessingBlock> block, int& sampleCount);

  // Multiplies the count values in place by the response of every effect in list order (the
  // disabled ones too) at the frequencies, given as fractions of the sample rate.
  void GetEffectiveTransferFunction(float* frequencies, float* values, int count);
  // The chain's response on numberOfPoints logarithmic frequencies (fractions of the sample
  // rate) from 0.001, each the previous times 2^(8.965784 / numberOfPoints), ending just below
  // 0.5: (frequencies, levels in dB). Throws std::invalid_argument "std::pair<std::vector<float>,
  // std::vector<float>> AudioEffectsList::CalculateFrequencyResponseCurve(int) numberOfPoints < 2.
  // This does not make sense." for fewer than 2 points.
  std::pair<std::vector<float>, std::vector<float>> CalculateFrequencyResponseCurve(int numberOfPoints);

  // Observers by reference, in the order added; RemoveObserver removes every entry of one.
  void AddObserver(ListObserver& observer);
  void RemoveObserver(ListObserver& observer);
  void TellObserversAboutChange();

  std::vector<std::shared_ptr<AudioEffect>> GetAudioEffects() const;

 private:
  mutable std::recursive_mutex mMutex;
  std::list<std::shared_ptr<AudioEffect>> mEffects;
  std::mutex mObserverMutex;
  std::vector<ListObserver*> mObservers;
};
