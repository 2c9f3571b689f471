#pragma once

// True while the process has an engine (between the end of its construction and the start of
// its destruction). Any thread.
bool ZqEngineExists();
