#pragma once

class ZqBeam;

// Switches on the high-pass and the low-pass filter of the beam's equaliser; the equaliser as a
// whole, its pass-band filters and the frequencies stay as they are.
void SwitchOnBandFilters(ZqBeam& beam);
