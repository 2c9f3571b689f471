#pragma once

class ZqKeyValueList;

// The names of the controller's task vocabulary, each a constant list of name -> integer in the
// firmware's order. Built when the library loads and never changed; safe to read from any thread.

// The memory sections a task data descriptor names as its medium ("FLASH_ABSOLUTE" 1 to
// "DEVICE_CONFIG_SECTION" 9, "EEPROM" 32, "RAM" 33).
const ZqKeyValueList& MvMemorySectionNames();
// The task operations (37 names; one number may serve different parts under different names).
const ZqKeyValueList& MvTaskOperationNames();
// The channels of the sensor stream ("x-axis accelerometer" 1 to "external input 2" 12).
const ZqKeyValueList& MvSensorChannelNames();
