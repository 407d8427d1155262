#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tamrisk {

// The anchors of the pages read so far, most recently used first, within BudgetBytes (an
// estimate of what they hold); the least recently used go first to keep it.
class AnchorCache {
public:
    using Anchors = std::unordered_set<std::string>;

    static constexpr std::size_t DefaultBudgetBytes = 32 << 20;
    explicit AnchorCache(std::size_t BudgetBytes = DefaultBudgetBytes) : Budget(BudgetBytes) {}

    bool Contains(const std::string& Path) const { return Index.contains(Path); }

    // The page's anchors, now the most recently used, or null when they are not held.
    const Anchors* Find(const std::string& Path);

    // Keeps Found as the page's anchors unless they are held already; gives those held.
    const Anchors* Remember(const std::string& Path, Anchors Found);

private:
    static std::size_t BytesOf(const std::string& Path, const Anchors& Names);

    std::size_t Budget;
    std::size_t Held = 0;
    std::list<std::pair<std::string, Anchors>> Pages;
    std::unordered_map<std::string, decltype(Pages)::iterator> Index;
};

} // namespace tamrisk
