#pragma once

#include <core/classifier/ZqClassifier.h>
#include <core/classifier/ZqClassifierConfigName.h>

#include <zqf/time/ZqTimeInterval.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Makes independent classifiers of one loaded classifier configuration. Fixed once made: any
// thread may use it, and classifiers made by it outlive it.
class ZqClassifierFactory {
 public:
  // Told the time span of data a threaded classifier dropped.
  using DropCallback = std::function<void(ZqTimeInterval)>;

  virtual ~ZqClassifierFactory();

  // The configuration the factory was loaded from.
  virtual ZqClassifierConfigName GetConfigName() const = 0;
  // A new classifier with processing chains of its own. A threaded classifier tells
  // onInputDropped of dropped sample blocks and onPreProcessedDropped of dropped model inputs;
  // a synchronous one drops nothing and calls neither. Either may be empty.
  virtual std::unique_ptr<ZqClassifier> CreateClassifier(DropCallback onInputDropped,
                                                         DropCallback onPreProcessedDropped) const = 0;
  // One label per score of the classifiers' records, in their order.
  virtual std::vector<std::string> GetOutputLabels() const = 0;

 protected:
  ZqClassifierFactory() = default;
};
