#pragma once

#include "listing/EntryLookup.h"
#include "listing/FolderId.h"
#include "listing/FolderStream.h"
#include "rtl/UniqueFd.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace tamrisk {

// The units of the parallel walk's work: a chunk of one folder's entries, read and looked up, and
// the folders they come from, in the serial walk's order.

constexpr std::size_t ChunkEntries = 256; // names read from a folder's stream in one unit

struct AheadFolder;

struct ChunkEntry {
    std::uint32_t NameAt = 0; // in the chunk's Names, NUL-terminated
    std::uint16_t NameLength = 0;
    unsigned char Type = DT_UNKNOWN;
    bool Dot = false; // "." or "..": only its pending-events call
    FoundEntry Found;
    AheadFolder* Opened = nullptr; // the subfolder, when a worker opened it ahead
};

struct Chunk {
    std::string Names;
    std::vector<ChunkEntry> Entries;
    std::uint32_t First = 0; // the folder's index of its first entry
    bool Final = false;      // the folder's last, set before it is published
    // Set under the walk's lock, read by the caller without it: the folder's chunk after this one,
    // once published, and whether this one is looked up (the last store to it or its folder).
    std::atomic<Chunk*> Next{nullptr};
    std::atomic<bool> Done{false};
    Chunk* NextToFree = nullptr; // written, in the list a worker frees
    const char* Name(const ChunkEntry& Entry) const { return Names.data() + Entry.NameAt; }
};

// A folder of the walk. Key is its place in the tree: the entry indices from the top down to it.
// The next unit of a folder is its chunk from entry NextIndex on, so the serial order of units is
// the order of (Key, NextIndex) compared element by element. A folder found by a worker is first
// only named (its parent's entry Name), and opened later as a unit of its own, in that order.
struct AheadFolder {
    AheadFolder(std::vector<std::uint32_t> Place, AheadFolder* Up, std::string Relative,
                FolderStream Open, FolderId Own, std::size_t Prefix)
        : Key(std::move(Place)), Parent(Up), RelativePath(std::move(Relative)),
          Stream(std::move(Open)), Id(Own), PrefixLength(Prefix), Opened(true) {}
    AheadFolder(std::vector<std::uint32_t> Place, AheadFolder* Up, const char* Named,
                std::size_t Prefix)
        : Key(std::move(Place)), Parent(Up), Name(Named),
          RelativePath(Up->RelativePath + '/' + Named), PrefixLength(Prefix), Ahead(true) {}
    ~AheadFolder() {
        for (Chunk* Held = Kept != nullptr ? Kept : FirstChunk.load(); Held != nullptr;)
            delete std::exchange(Held, Held->Next.load());
    }
    AheadFolder(const AheadFolder&) = delete;
    AheadFolder& operator=(const AheadFolder&) = delete;

    // The descriptor in use: the stream's, or the one that stands in for it once it is closed.
    int Fd() const noexcept { return Stream ? Stream.Fd() : Reopened.Get(); }

    void Close() noexcept {
        Stream.Close();
        Reopened.Reset();
    }

    const std::vector<std::uint32_t> Key;
    AheadFolder* const Parent;      // the folder it was found in, alive while this one is
    const char* Name = nullptr;     // in the parent's chunk, while only named
    const std::string RelativePath; // from the site's folder, "." itself
    FolderStream Stream;
    UniqueFd Reopened; // after its stream was closed: opened again, or a stand-in (StandIn)
    FolderId Id{};
    const std::size_t PrefixLength; // of its prefix, for the platform's path limit
    bool Outside =
        false;          // reached through a link out of the site: nothing is opened ahead below it
    bool Ahead = false; // named or opened by a worker, not yet reached by the caller
    bool Opening = false;   // a worker is opening it
    bool Opened = false;    // opened once; it may have been closed again, read to its end
    bool StandIn = false;   // reached after that: Reopened holds a copy of the site's descriptor
    bool Cancelled = false; // not to be used: the caller takes the serial walk's steps there
    bool Eof = false;
    bool Reading = false; // a thread is reading its stream
    int Busy = 0;         // threads reading or looking up its chunks
    std::uint32_t NextIndex = 0;
    // Its chunks in order, each linked to the next; the folder owns them from Kept (the caller's
    // chunk being written, or else the first) on.
    std::atomic<Chunk*> FirstChunk{nullptr};
    Chunk* Tail = nullptr; // the last published, under the walk's lock
    Chunk* Kept = nullptr; // the caller's
    std::list<AheadFolder>::iterator Self;
};

// The serial order of the folders' next units.
struct UnitOrder {
    bool operator()(const AheadFolder* A, const AheadFolder* B) const noexcept {
        const std::size_t Common = std::min(A->Key.size(), B->Key.size());
        for (std::size_t I = 0; I < Common; ++I)
            if (A->Key[I] != B->Key[I])
                return A->Key[I] < B->Key[I];
        if (A->Key.size() == B->Key.size())
            return A->NextIndex < B->NextIndex || (A->NextIndex == B->NextIndex && A < B);
        if (A->Key.size() < B->Key.size())
            return A->NextIndex <= B->Key[Common];
        return A->Key[Common] < B->NextIndex;
    }
};

} // namespace tamrisk
