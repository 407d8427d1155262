#pragma once

#include "listing/FolderId.h"
#include "listing/ListAllFiles.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tamrisk {

// Entries of ListingOptions::Skip, left out of the listing.
class SkipList {
public:
    explicit SkipList(const std::vector<ListingSkip>& Skip) : Entries(Skip) {}

    // Whether the folder Id holds any of them.
    bool AnyIn(const FolderId& Id) const {
        return std::any_of(Entries.begin(), Entries.end(), [&](const ListingSkip& Entry) {
            return Entry.Device == Id.Device && Entry.Inode == Id.Inode;
        });
    }
    bool Holds(const FolderId& Id, std::string_view Name) const {
        return std::any_of(Entries.begin(), Entries.end(), [&](const ListingSkip& Entry) {
            return Entry.Device == Id.Device && Entry.Inode == Id.Inode && Entry.Name == Name;
        });
    }

private:
    const std::vector<ListingSkip>& Entries;
};

} // namespace tamrisk
