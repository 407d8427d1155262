#pragma once

#include "analysis/PageScan.h"

#include <string>

namespace tamrisk::test {

// Everything a scan reports, and the state behind it, as text to compare. The place of the
// opening met at balance 0 is reported only while a row is left open, and only then kept by a
// scan in parts.
std::string Describe(const PageScan& S);

// Where two descriptions part: empty when they are the same, else the line of each there.
std::string Difference(const std::string& Got, const std::string& Want);

} // namespace tamrisk::test
