#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrisk {

// The names of folders, each read once per run, for matching a path without regard to case.
// Only a path that misses asks it, so it holds few folders; should it ever hold more names than
// BudgetBytes it starts afresh, so memory stays bounded by the largest folder.
class FolderCache {
public:
    struct Names {
        std::unordered_set<std::string> Exact;
        std::unordered_map<std::string, std::vector<std::string>>
            Folded; // in the order readdir gave
    };

    static constexpr std::size_t DefaultBudgetBytes = 64 << 20;
    explicit FolderCache(std::size_t BudgetBytes = DefaultBudgetBytes) : Budget(BudgetBytes) {}

    // Folder is a prefix ending in "/", or "" for the current folder. Null when it cannot be read;
    // out of descriptors raises IoError.
    const Names* Get(const std::string& Folder);

private:
    std::size_t Budget;
    std::size_t Held = 0;
    std::unordered_map<std::string, Names> Folders;
    std::unordered_set<std::string> Unreadable;
};

// Where a path leads when its components are matched one by one, exactly where they can be and
// else without regard to case.
struct CaseMatch {
    enum class Kind { Exact, OtherCase, Missing };
    Kind What = Kind::Missing;
    std::string Actual; // the path reached, as spelled on disk (with the index page it names)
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
