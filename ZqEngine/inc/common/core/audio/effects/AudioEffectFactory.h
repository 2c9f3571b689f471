#pragma once

#include <memory>

class CoefficientLookupFilter;
class CoefficientLookupTable;

// What the audio endpoint hands to effects for building coefficient lookup filters (its
// FilterEffectProvider): the built-in filters by id. Not owned by its users; it outlives the
// effects it serves.
class AudioEffectFactory {
 public:
  // The built-in filters, each tied to the name of its coefficient table.
  enum FilterId : int {
    Highpass = 0,   // "Highpass Filter"
    Lowpass = 1,    // "Lowpass Filter"
    Highshelf = 2,  // "Highshelf Filter"
    Lowshelf = 3,   // "Lowshelf Filter"
    Peak = 4,       // "Peak Filter"
  };

  virtual ~AudioEffectFactory() = default;

  // The shared table of the filter, read on first use.
  virtual std::shared_ptr<const CoefficientLookupTable> GetCoefficientLookupTable(FilterId id) = 0;
  // A new lookup filter over that table for the sample rate, with cascading factor 1.
  virtual std::unique_ptr<CoefficientLookupFilter> CreateCoefficientLookupFilter(FilterId id, double sampleRateHz) = 0;
};
