/*
 * Lists a folder when it is first asked for and answers from memory after that, holding each name
 * as spelt and also under its folded form. A folder that does not open is remembered too, so it is
 * not tried again.
 */
#include "audit/FolderCache.h"

#include "audit/NameFold.h"
#include "rtl/IoError.h"

#include <cerrno>
#include <dirent.h>

namespace tamrisk {

const FolderCache::Names* FolderCache::Get(const std::string& Folder) {
    if (const auto Known = Folders.find(Folder); Known != Folders.end())
        return &Known->second;
    if (Unreadable.contains(Folder))
        return nullptr;
    const char* Path = Folder.empty() ? "." : Folder.c_str();
    DIR* Handle = ::opendir(Path);
    if (Handle == nullptr && (errno == EMFILE || errno == ENFILE))
        RaiseIoError(errno, Path); // a target missed for want of descriptors is no broken link
    if (Handle == nullptr) {
        Unreadable.insert(Folder);
        return nullptr;
    }
    Names Read;
    std::size_t Bytes = 0;
    while (const dirent* Entry = ::readdir(Handle)) {
        const std::string_view Name = Entry->d_name;
        if (Name == "." || Name == "..")
            continue;
        Read.Exact.emplace(Name);
        Read.Folded[FoldCase(Name)].emplace_back(Name);
        // An estimate, not a measurement: a 10-byte name counts as 126 bytes.
        Bytes += 3 * Name.size() + 96;
    }
    ::closedir(Handle);
    // Clearing destroys every Names handed out before, so a pointer from Get is good only until
    // the next call.
    if (Held + Bytes > Budget) {
        Folders.clear();
        Held = 0;
    }
    Held += Bytes;
    return &Folders.emplace(Folder, std::move(Read)).first->second;
}

} // namespace tamrisk
