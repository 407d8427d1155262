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

} // namespace tamrisk
