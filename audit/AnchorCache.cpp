/*
 * Pages lie in a list ordered by use, and an index of iterators into it spares a search of that
 * list. Find and Remember both bring the page to the front, and Remember evicts from the back. A
 * pointer they return lasts until a later Remember evicts its page.
 */
#include "audit/AnchorCache.h"

namespace tamrisk {

// Held grows and shrinks by this figure, so it must come out the same at eviction as at insertion.
std::size_t AnchorCache::BytesOf(const std::string& Path, const Anchors& Names) {
    std::size_t Bytes = Path.size() + 64;
    for (const std::string& Name : Names)
        Bytes += Name.size() + 48;
    return Bytes;
}

const AnchorCache::Anchors* AnchorCache::Find(const std::string& Path) {
    const auto Known = Index.find(Path);
    if (Known == Index.end())
        return nullptr;
    // splice relinks the node without copying it, so the iterator in Index stays valid.
    Pages.splice(Pages.begin(), Pages, Known->second);
    return &Known->second->second;
}

const AnchorCache::Anchors* AnchorCache::Remember(const std::string& Path, Anchors Found) {
    if (const Anchors* Known = Find(Path))
        return Known;
    const std::size_t Bytes = BytesOf(Path, Found);
    // Stops at an empty list too: a page estimated above the whole budget is still kept, alone.
    while (!Pages.empty() && Held + Bytes > Budget) {
        Held -= BytesOf(Pages.back().first, Pages.back().second);
        // Before pop_back, which destroys the key read here.
        Index.erase(Pages.back().first);
        Pages.pop_back();
    }
    Pages.emplace_front(Path, std::move(Found));
    Index.emplace(Path, Pages.begin());
    Held += Bytes;
    return &Pages.front().second;
}

} // namespace tamrisk
