#include "rtl/PathLookup.h"

#include <sys/stat.h>

namespace tamrisk {

std::optional<PathInfo> LookupPath(const std::string& Path) {
    if (Path.find('\0') != std::string::npos)
        return std::nullopt; // cutting it at the NUL would look up another file
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0)
        return std::nullopt;
    PathInfo Found;
    Found.IsFolder = S_ISDIR(Info.st_mode);
    Found.IsRegular = S_ISREG(Info.st_mode);
    Found.Size = Found.IsFolder ? 0 : static_cast<std::int64_t>(Info.st_size);
    return Found;
}

} // namespace tamrisk
