#pragma once

#include <memory>
#include <vector>

class InputStreamGroup;
class LiveStreamGroupSource;

// Turns the live input stream groups of a live query result into live sources.
class LiveStreamGroupSourceProvider {
 public:
  virtual ~LiveStreamGroupSourceProvider() = default;

  // The sources for `groups`. `currentSources` are the sources the caller holds now: an
  // implementation may hand one back in place of a new source with the same unique identifier,
  // so that a source that stays remains the same object.
  virtual std::vector<std::shared_ptr<LiveStreamGroupSource>> SetupSources(
      const std::vector<std::shared_ptr<InputStreamGroup>>& groups,
      const std::vector<std::shared_ptr<LiveStreamGroupSource>>& currentSources) const = 0;
};
