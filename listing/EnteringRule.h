#pragma once

#include "listing/FolderId.h"
#include "listing/FolderStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace tamrisk {

// Running out of descriptors says nothing about the folder: listing on without its contents would
// pass a cut listing off as whole, so the run ends with the error instead.
inline bool IsExhaustion(int Error) noexcept {
    return Error == EMFILE || Error == ENFILE;
}

// The site's own folder and every folder above it, which are never entered again, and the test of
// whether a link leads out of the site.
class SiteBounds {
public:
    // Looks the site's parent, its parent and so on up to "/" up through ".." from the site itself,
    // so that no descriptor is needed.
    void Find(int SiteFd, const struct stat& SiteInfo);

    bool IsSiteOrAbove(const FolderId& Id) const {
        return Id == Site || std::find(Above.begin(), Above.end(), Id) != Above.end();
    }

    // Whether the folder Target, that the link Name in FolderFd leads to, lies outside the site: going
    // up from it through ".." meets a folder above the site, or the root, before it meets the site.
    // Where that cannot be told it counts as outside, and is then entered at most once like any folder
    // there.
    bool LeadsOutOfTheSite(int FolderFd, const char* Name, FolderId Target);

private:
    FolderId Site{};
    std::vector<FolderId> Above; // the site's parent first, "/" last
    std::string Up;              // a path of "/.." steps, from the site or from a link
};

// Which folders the walk enters, so that each folder of the site is listed once, under its own path
// (see ListAllFiles.h). Both walkers decide by it; what the walker's caller alone may call says so.
class EnteringRule {
public:
    // Opens the site's folder, whose prefix is Prefix, finds the site's bounds from it and its Id;
    // an empty stream when it cannot be opened, or with MustOpen (or out of descriptors) the IoError
    // about the prefix.
    FolderStream OpenSite(const std::string& Prefix, bool MustOpen, FolderId& Id);

    // A subfolder whose prefix would be Length bytes or more is not opened: the platform cannot take
    // the path. This also bounds the depth.
    static bool PrefixTooLong(std::size_t Length) noexcept { return Length >= PATH_MAX; }

    // Whether the link Name in FolderFd, to the folder Target, is followed: a link into the site is
    // written, not entered, since what it leads to is listed under its own path. The caller's.
    bool FollowsLink(int FolderFd, const char* Name, const FolderId& Target) {
        return Bounds.LeadsOutOfTheSite(FolderFd, Name, Target);
    }

    // What the tree alone tells of the subfolder Id, opened to be entered: never the site or a folder
    // above it, nor one on the current path (a bind mount leading back up), which OnPath(Id) tells.
    // Workers ask it too: it reads only what OpenSite set.
    template <typename OnPathFn>
    bool MayEnterByTheTree(const FolderId& Id, const OnPathFn& OnPath) const {
        return !Bounds.IsSiteOrAbove(Id) && !OnPath(Id);
    }

    // The whole rule, the caller's: Outside (reached through a link out of the site, or below such a
    // folder), each folder is entered at most once, however many ways lead to it. A folder refused
    // keeps its line all the same.
    bool MayEnter(const FolderId& Id, bool Outside) {
        return MayEnterByTheTree(Id,
                                 [this](const FolderId& Open) {
                                     return std::find(Path.begin(), Path.end(), Open) != Path.end();
                                 }) &&
               (!Outside || EnteredOutside.insert(Id).second);
    }

    // The folders open along the current path, the caller's: each is entered and left in turn.
    void Enter(const FolderId& Id) { Path.push_back(Id); }
    void Leave() { Path.pop_back(); }

private:
    SiteBounds Bounds;
    std::vector<FolderId> Path;                                // the top first
    std::unordered_set<FolderId, FolderIdHash> EnteredOutside; // only folders outside the site
};

} // namespace tamrisk
