#pragma once

#include <string>

// The text that names one detector; it begins the identifiers of the detector's candidates.
using DetectorIdentifier = std::string;
// The text that names one target candidate: "<detector>-<creation time, ISO 8601 UTC with nine
// fraction digits>-<number>"; compared and hashed as text.
using CandidateIdentifier = std::string;
