// Makes the benchmark fixtures. The same arguments always give the same names, sizes and bytes:
// every choice comes from a fixed-seed generator, never from the clock.
//
//   tamrisk_bench_fixtures tree FOLDER FOLDERS FILES MAXDEPTH SEED
//   tamrisk_bench_fixtures page FILE BYTES one-line|short-lines SEED
//   tamrisk_bench_fixtures pages FOLDER CHECKLIST COUNT SEED

#include "bench/PageText.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using tamrisk::bench::AppendUnit;
using tamrisk::bench::Random;

[[noreturn]] void Fail(const std::string& What) {
    std::fprintf(stderr, "tamrisk_bench_fixtures: %s: %s\n", What.c_str(), std::strerror(errno));
    std::exit(1);
}

void MakeFolder(const std::string& Path) {
    if (::mkdir(Path.c_str(), 0755) != 0 && errno != EEXIST)
        Fail(Path);
}

void WriteAll(int Fd, const char* Data, std::size_t Size, const std::string& Path) {
    while (Size > 0) {
        const ssize_t Count = ::write(Fd, Data, Size);
        if (Count < 0) {
            if (errno == EINTR)
                continue;
            Fail(Path);
        }
        Data += Count;
        Size -= static_cast<std::size_t>(Count);
    }
}

void WriteFile(const std::string& Path, std::string_view Bytes) {
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
        Fail(Path);
    WriteAll(Fd, Bytes.data(), Bytes.size(), Path);
    if (::close(Fd) != 0)
        Fail(Path);
}

// Names of mixed case: about one in four holds a Latin capital, so the mark shows up often.
std::string Word(Random& Rng) {
    static constexpr std::string_view Stems[] = {"index",   "about", "news",   "img",     "photo",
                                                 "style",   "docs",  "page",   "archive", "menu",
                                                 "contact", "files", "Guide",  "Logo",    "README",
                                                 "Banner",  "data",  "report", "map",     "js"};
    std::string Name(Stems[Rng.Below(std::size(Stems))]);
    if (Rng.Below(8) == 0)
        Name[0] = static_cast<char>(Name[0] & ~0x20); // capitalise
    return Name;
}

// A tree of Folders folders (the top one not counted) holding Files files, no entry deeper than
// MaxDepth levels below the top. Each file is sparse: its size costs no disk.
void MakeTree(const std::string& Top, std::size_t Folders, std::size_t Files, int MaxDepth,
              std::uint64_t Seed) {
    Random Rng(Seed);
    struct Folder {
        std::string Path;
        std::size_t Parent;
        int Depth;
    };
    std::vector<Folder> All;
    All.reserve(Folders + 1);
    MakeFolder(Top);
    All.push_back({Top, 0, 0});
    for (std::size_t I = 0; I < Folders; ++I) {
        std::size_t Parent = Rng.Below(All.size());
        // Folders may sit MaxDepth - 1 deep, so their files are at most MaxDepth deep.
        while (All[Parent].Depth >= MaxDepth - 1)
            Parent = All[Parent].Parent;
        std::string Path = All[Parent].Path + "/" + Word(Rng) + "_" + std::to_string(I);
        MakeFolder(Path);
        All.push_back({std::move(Path), Parent, All[Parent].Depth + 1});
    }
    static constexpr std::string_view Extensions[] = {".htm", ".html", ".png", ".gif",
                                                      ".css", ".js",   ".JPG", ".txt"};
    for (std::size_t I = 0; I < Files; ++I) {
        const Folder& Where = All[Rng.Below(All.size())];
        std::string Path = Where.Path + "/" + Word(Rng) + "_" + std::to_string(I);
        Path.append(Extensions[Rng.Below(std::size(Extensions))]);
        const auto Size = static_cast<off_t>(Rng.Below(200000));
        const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (Fd < 0)
            Fail(Path);
        if (Size > 0 && ::ftruncate(Fd, Size) != 0)
            Fail(Path);
        ::close(Fd);
    }
}

// A page of exactly Bytes bytes. Both forms hold the same units; the short-line form ends each
// unit with a line feed where the one-line form has a blank.
void MakePage(const std::string& Path, std::size_t Bytes, bool ShortLines, std::uint64_t Seed) {
    Random Rng(Seed);
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
        Fail(Path);
    std::string Block;
    Block.reserve((1 << 20) + 256);
    std::size_t Written = 0;
    while (Written < Bytes) {
        Block.clear();
        while (Block.size() < (1 << 20)) {
            AppendUnit(Block, Rng);
            Block.push_back(ShortLines ? '\n' : ' ');
        }
        const std::size_t Take = std::min(Block.size(), Bytes - Written);
        WriteAll(Fd, Block.data(), Take, Path);
        Written += Take;
    }
    if (::close(Fd) != 0)
        Fail(Path);
}

// Count ordinary pages of a few to some tens of kilobytes in twenty folders, and a check list of
// all of them relative to Top with its trailing "/".
void MakePages(const std::string& Top, const std::string& CheckList, std::size_t Count,
               std::uint64_t Seed) {
    Random Rng(Seed);
    MakeFolder(Top);
    std::string List;
    std::string Page;
    for (std::size_t I = 0; I < Count; ++I) {
        const std::string Section = "sec" + std::to_string(I % 20);
        MakeFolder(Top + "/" + Section);
        const std::string Name = Section + "/page" + std::to_string(I) + ".htm";
        Page.assign("<html>\n<head>\n<title>Page ").append(std::to_string(I));
        Page.append("</title>\n</head>\n<body>\n");
        const std::size_t Units = 50 + Rng.Below(500);
        for (std::size_t U = 0; U < Units; ++U) {
            AppendUnit(Page, Rng);
            Page.push_back('\n');
        }
        if (Rng.Below(10) == 0)
            Page.append("<frameset><frame>\n</frameset>\n");
        Page.append("</body>\n</html>\n");
        WriteFile(Top + "/" + Name, Page);
        List.append(Name).push_back('\n');
    }
    WriteFile(CheckList, List);
}

std::uint64_t Number(const char* Text) {
    return std::strtoull(Text, nullptr, 10);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> Args(argv + 1, argv + argc);
    if (Args.size() == 6 && Args[0] == "tree") {
        MakeTree(argv[2], Number(argv[3]), Number(argv[4]), static_cast<int>(Number(argv[5])),
                 Number(argv[6]));
        return 0;
    }
    if (Args.size() == 5 && Args[0] == "page") {
        MakePage(argv[2], Number(argv[3]), Args[3] == "short-lines", Number(argv[5]));
        return 0;
    }
    if (Args.size() == 5 && Args[0] == "pages") {
        MakePages(argv[2], argv[3], Number(argv[4]), Number(argv[5]));
        return 0;
    }
    std::fprintf(stderr, "usage: tamrisk_bench_fixtures tree|page|pages ...\n");
    return 64;
}
