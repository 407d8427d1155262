#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace tamrisk {

// A folder as the file system knows it, whatever path led to it.
struct FolderId {
    dev_t Device;
    ino_t Inode;

    static FolderId Of(const struct stat& Found) noexcept { return {Found.st_dev, Found.st_ino}; }
    bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
    std::size_t operator()(const FolderId& Id) const noexcept {
        return std::hash<ino_t>()(Id.Inode) ^ (std::hash<dev_t>()(Id.Device) * 0x9e3779b97f4a7c15u);
    }
};

} // namespace tamrisk
