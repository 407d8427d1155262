#pragma once

#include "audit/FolderCache.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// Where a path leads when its components are matched one by one, exactly where they can be and
// else without regard to case.
struct CaseMatch {
    enum class Kind { Exact, OtherCase, Missing };
    Kind What = Kind::Missing;
    std::string Actual;  // the path reached, as spelled on disk (with the index page it names)
    bool Folder = false; // the last component named a folder, without a "/", and its index page
    // Two names of one folder that both matched a component, equal but for case (full paths; a
    // folder's ends in "/"). Empty when there were none.
    std::string Collision, CollidesWith;
};

struct MatchRequest {
    std::string_view Prefix;           // "" or ending in "/": taken as it is
    std::vector<std::string> Segments; // below Prefix; "." and ".." are taken as they are on disk
    bool Index = false;                // the path names a folder's index page
    bool FolderMeansIndex = false;     // a folder at the end names its index page
    const std::vector<std::string>* IndexNames = nullptr; // in order of preference
};

// Exact first (one stat), then component by component through the cache.
CaseMatch MatchPath(FolderCache& Cache, const MatchRequest& Request);

} // namespace tamrisk
