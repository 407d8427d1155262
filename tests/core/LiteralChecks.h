#pragma once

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

} // namespace tamrisk::test
