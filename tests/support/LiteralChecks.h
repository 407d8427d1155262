#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::test {

// The text-reading rules done the slow, obvious way: the whole file in memory, byte by byte.
std::vector<std::string> SplitLinesLiterally(std::string_view Bytes);

// The tag balance check and the frame check done literally: for each row, read the lines anew and
// search each line again from its start after replacing every occurrence found by "0". Quadratic
// on long lines; a reference for tests only.
std::vector<std::string> CheckTagBalanceLiterally(const std::vector<std::string>& PageLines);
std::vector<std::string> CheckFrameTagsLiterally(const std::vector<std::string>& PageLines);

// A path as a printed line shows it, escaped byte by byte.
std::string PrintedPathLiterally(std::string_view Path);

// A line of the literal checks and the place its finding stands at: a misuse stands at the last
// line (column 0), an unopened closing at the closing that first took the balance below 0, an
// open count at the last opening that raised the balance from 0 to 1, a frame at itself.
struct LiteralFinding {
    std::string Text;
    std::int64_t Line = 0;
    std::int64_t Column = 0;
    bool operator==(const LiteralFinding&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const LiteralFinding& F) {
    return Out << "{" << F.Text << " @" << F.Line << ":" << F.Column << "}";
}

// Both checks, balance lines first, each line with its place.
std::vector<LiteralFinding> CheckPageLiterally(const std::vector<std::string>& PageLines);

} // namespace tamrisk::test
