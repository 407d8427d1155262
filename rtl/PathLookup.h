#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk {

// What an exact lookup of one path finds. Size is the true size in bytes; a folder's is 0.
struct PathInfo {
    bool IsFolder = false;
    bool IsRegular = false; // a regular file, as opposed to a folder, device, FIFO or socket
    std::int64_t Size = 0;
};

// Looks up exactly this path, following links; "*" and "?" are plain name characters. Empty when
// nothing is there or the lookup fails for any reason (a missing or unreadable folder on the way, a
// broken link, a NUL byte in the path). Raises nothing.
std::optional<PathInfo> LookupPath(const std::string& Path);

} // namespace tamrisk
