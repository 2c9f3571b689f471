#pragma once

// Looks for a crash of an earlier run of the application and reports it. This form knows no
// crash reports yet and finds none; its own failures would be logged ("Could not investigate
// past crashes: %s"), never thrown.
void ZQLCheckForPastCrashes();
