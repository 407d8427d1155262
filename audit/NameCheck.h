#pragma once

#include "audit/FindingQueue.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamrisk {

// The name checks over the listing as it streams: two names of one folder equal but for case,
// and names not in NFC. It keeps the folded names of each folder on the current path only, so
// memory is bounded by the depth times the largest folder; its findings go to Out.
class NameCheck {
public:
    explicit NameCheck(FindingQueue& Out) : Findings(Out) {}

    // One listed entry's path, a folder's ending in "/". Entries come depth-first, each folder's
    // line before its contents.
    void Listed(std::string_view Path);

private:
    struct Level {
        std::string Prefix; // ends in "/"
        std::unordered_map<std::string, std::string>
            Names; // folded -> the first name ("/" ending a folder's)
    };

    FindingQueue& Findings;
    std::vector<Level> Levels; // the folders on the current path, the top first
    std::string Other;
    std::string Text;
};

// The line text of a name finding that names another path (printed as paths are).
std::string CollisionText(std::string_view Other);

} // namespace tamrisk
