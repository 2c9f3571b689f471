#pragma once

// The frequency-range and distance panel of the sound map. This form has no controls yet.
class ZQLPlotterController {};
