#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>
#include <mutex>
#include <unordered_map>

class OutputEffectNode;
class ZqBeam;

// Keeps the beams of one listening graph aligned in time: noise suppression delays a beam's
// output, so while at least one registered beam has it enabled, every other registered beam
// switches on the delay compensation of its output effect node; with none enabled, nobody
// compensates. Re-evaluates on registration, removal and every noise-suppression change of a
// registered beam.
//
// Threads: any; one mutex serialises registration and re-evaluation. The noise-suppression
// signal calls back on the thread that changed the setting, which may hold the beam's own lock
// (ZqBeam::SetStates): so the beam is asked for its output effect node once, before the mutex is
// taken, and re-evaluation works on the nodes alone, never taking a beam's lock under the
// mutex. Beams and their nodes are held by shared pointer until removed.
class BeamDelayCompensator {
 public:
  BeamDelayCompensator();
  ~BeamDelayCompensator();
  BeamDelayCompensator(const BeamDelayCompensator&) = delete;
  BeamDelayCompensator& operator=(const BeamDelayCompensator&) = delete;

  // Registers the beam with its current output effect node (again: one entry, a fresh
  // connection) and re-evaluates. A beam that is not set up has no output effect node: it is
  // registered without a connection and counts as without noise suppression until registered
  // again.
  void AddBeamToCompensation(std::shared_ptr<ZqBeam> beam);
  // Unregisters the beam, whose compensation stays as it was, and re-evaluates.
  void RemoveBeamFromCompensation(std::shared_ptr<ZqBeam> beam);
  void CompensateDelays();

 private:
  struct Entry {
    std::shared_ptr<OutputEffectNode> node;  // null for a beam that was not set up
    ZqScopedConnection connection;
  };
  std::mutex mMutex;
  std::unordered_map<std::shared_ptr<ZqBeam>, Entry> mBeams;
};
