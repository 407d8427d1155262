#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamrisk {

// Kinds of file by what they weigh a site down with.
enum class FileKind : std::uint8_t { Page, Image, Script, Style, Font, Media, Other };
inline constexpr std::size_t FileKindCount = 7;
FileKind KindOfFile(std::string_view Name);

// The sizes of a listing by folder, gathered as it streams: one node per folder, never one per
// file, and the largest files. Drawn at the end as a treemap in inline SVG.
class SiteWeight {
public:
    static constexpr std::size_t LargestKept = 20;
    // At most this many rectangles are drawn; smaller folders are one rectangle each.
    static constexpr std::size_t MostRectangles = 3000;

    // A listed file: its path below the site's folder, its size (-1 when unknown).
    void Add(std::string_view Path, std::int64_t Size);
    // The section: the treemap, its legend and the largest files.
    void AppendSection(std::string& Out) const;

private:
    struct Folder {
        std::string Name; // its own, without "/"
        std::uint32_t Parent = 0;
        std::vector<std::uint32_t> Children;
        std::array<std::uint64_t, FileKindCount> Own{}; // its files' sizes by kind
        std::uint64_t Total = 0;                        // with every folder below it
    };
    std::uint32_t FolderOf(std::string_view Path);
    std::string PathOf(std::uint32_t Index) const;

    std::vector<Folder> Folders{Folder{}}; // [0] the site's folder
    std::unordered_map<std::string, std::uint32_t> ByPath;
    // The folders from the site's down to the last file's, which the walk mostly stays in or
    // near: a file needs no lookup but where the walk enters a folder.
    std::string OpenPath;                                    // "a/b/"
    std::vector<std::pair<std::uint32_t, std::size_t>> Open; // each folder and its path's length
    // The largest files as a heap, smallest on top.
    std::vector<std::pair<std::uint64_t, std::string>> Largest;
};

// "1,5 МБ", for people.
std::string SizeText(std::uint64_t Bytes);

} // namespace tamrisk
