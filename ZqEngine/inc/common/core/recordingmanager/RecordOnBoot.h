#pragma once

#include <zqf/platform/ZqUnitController.h>

#include <future>
#include <memory>

class RecordingManagerInterface;

// At start-up: every source when record-on-boot is supported and on (the unit controller's
// setting; controller may be null: not supported), otherwise the sources persisted as recording.
// The starts run on the Internal pool ("Record on boot loop"), tried up to four times 5 s apart
// until a source records; the task holds the manager weakly. With nothing to start the future is deferred and starts
// nothing.
std::future<void> StartRecordingIfRecordOnBootEnabled(std::shared_ptr<RecordingManagerInterface> manager,
                                                      const RecordOnBootController* controller);
// Every source, whatever the settings say.
std::future<void> StartRecordingAfterPowerLoss(std::shared_ptr<RecordingManagerInterface> manager);
