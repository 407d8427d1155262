/*
 * Opens the site's folder, records its identity and those of the folders above, and judges by them
 * whether a link's target lies outside. Both climbs grow one path string by "/.." steps, looked up
 * from an open descriptor. Find must therefore run before LeadsOutOfTheSite, and the two must not
 * overlap on one object.
 */
#include "listing/EnteringRule.h"

#include "rtl/IoError.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tamrisk {

void SiteBounds::Find(int SiteFd, const struct stat& SiteInfo) {
    Site = FolderId::Of(SiteInfo);
    Up.assign("..");
    struct stat Found {};
    while (Up.size() < PATH_MAX && ::fstatat(SiteFd, Up.c_str(), &Found, 0) == 0) {
        const FolderId Id = FolderId::Of(Found);
        if (!Above.empty() && Above.back() == Id)
            break; // ".." of the root is the root
        Above.push_back(Id);
        Up.append("/..");
    }
}

bool SiteBounds::LeadsOutOfTheSite(int FolderFd, const char* Name, FolderId Target) {
    if (Target == Site)
        return false;
    Up.assign(Name);
    FolderId Below = Target;
    for (;;) {
        // The link is resolved before "..", so this reaches the parent of its target, not
        // FolderFd.
        Up.append("/..");
        struct stat Found {};
        if (Up.size() >= PATH_MAX || ::fstatat(FolderFd, Up.c_str(), &Found, 0) != 0)
            return true;
        const FolderId Id = FolderId::Of(Found);
        if (Id == Site)
            return false;
        // The root is its own parent, so Id equals Below there, which ends the climb even if Find
        // stopped short.
        if (Id == Below || std::find(Above.begin(), Above.end(), Id) != Above.end())
            return true;
        Below = Id;
    }
}

FolderStream EnteringRule::OpenSite(const std::string& Prefix, bool MustOpen, FolderId& Id) {
    UniqueFd Fd(::open(Prefix.c_str(), FolderOpenFlags));
    struct stat Info {};
    if (Fd && ::fstat(Fd.Get(), &Info) == 0) {
        FolderStream Stream(Fd);
        if (Stream) {
            Id = FolderId::Of(Info);
            Bounds.Find(Stream.Fd(), Info);
            return Stream;
        }
    }
    const int Error = errno;
    if (MustOpen || IsExhaustion(Error))
        RaiseIoError(Error, Prefix);
    return {};
}

} // namespace tamrisk
