#pragma once

class ZqKeyValueList;

// The names of the small integer codes that a USB array's firmware understands, each table a
// key-value list from a name (case-sensitive) to its code as an integer value, in the order the
// firmware documentation lists them. Several names may share one code.
//
// Both tables are built when the library loads and never change: any thread may read them, and
// every caller sees the same list.
class ZqMorvaneConstants {
 public:
  // Task operations and camera modes (37 pairs), sent to the device as 16-bit operation codes;
  // "NOOP" is 0, "SET_MIC_COUNT" 320 (0x140).
  static const ZqKeyValueList& GetTaskOperations();
  // Sensor channels (12 pairs), codes 1 ("x-axis accelerometer") to 12 ("external input 2"),
  // sent to the device as the 8-bit channel of an RPM input.
  static const ZqKeyValueList& GetSensorChannels();
};
