// The capital-letter test against its definition, and the listing's folder prefix: a small fixed
// tree is listed under directory texts made from the input (trailing separators, "./" steps, names
// that miss, file names, stray bytes), and the lines must be those of a plain recursive walk that
// forms the prefix as the text plus "/" unless the text already ends with "/", and prints each
// path with control bytes and backslashes escaped. Some of the tree's names hold such bytes too.
#include "LiteralChecks.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "listing/HasCapitalLetter.h"
#include "listing/ListAllFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tamrisk::test::Mark;

std::string Root;

bool HasCapitalLiterally(std::string_view Name) {
    for (const char C : Name)
        if (C >= 'A' && C <= 'Z')
            return true;
    return false;
}

// The listing done the obvious way. Counts every entry the folder yields, "." and ".." included.
void ListLiterally(const std::string& Text, std::vector<std::string>& Lines, long& Entries) {
    const std::string Prefix = !Text.empty() && Text.back() == '/' ? Text : Text + "/";
    DIR* Dir = ::opendir(Prefix.c_str());
    if (Dir == nullptr)
        return;
    while (const dirent* Entry = ::readdir(Dir)) {
        ++Entries;
        const std::string Name = Entry->d_name;
        struct stat Info {};
        if (::stat((Prefix + Name).c_str(), &Info) != 0)
            std::abort(); // the fixture does not change
        const std::string MarkText = HasCapitalLiterally(Name) ? Mark : "";
        if (!S_ISDIR(Info.st_mode)) {
            Lines.push_back(tamrisk::test::PrintedPathLiterally(Prefix + Name) + " - " +
                            std::to_string(Info.st_size) + " байт" + MarkText);
        } else if (Name != "." && Name != "..") {
            Lines.push_back(tamrisk::test::PrintedPathLiterally(Prefix + Name + "/") + MarkText);
            ListLiterally(Prefix + Name + "/", Lines, Entries);
        }
    }
    ::closedir(Dir);
}

void Make(const std::string& Relative, const char* Bytes) {
    const std::string Path = Root + "/" + Relative;
    if (Bytes == nullptr) {
        if (::mkdir(Path.c_str(), 0700) != 0)
            std::abort();
        return;
    }
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// Ours for the whole run; removed at exit.
tamrisk::test::TempDir* Scratch = nullptr;

void RemoveBase() {
    delete Scratch;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Scratch = new tamrisk::test::TempDir;
    Root = Scratch->Path().string() + "/site";
    if (::mkdir(Root.c_str(), 0700) != 0)
        std::abort();
    Make("index.htm", "<html>");
    Make("Img", nullptr);
    Make("Img/a.gif", "GIF89a");
    Make("Img/B.GIF", "");
    Make("empty", nullptr);
    Make("x y", nullptr);
    Make("x y/Pages", nullptr);
    Make("x y/Pages/p.htm", "p");
    Make("new\nline", nullptr);
    Make("new\nline/\x1b[1mBold\x7f", "b");
    Make("back\\slash", "\\");
    Make("\x80\xff\r", "");
    std::atexit(RemoveBase);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    if (tamrisk::HasCapitalLetter(Text) != HasCapitalLiterally(Text)) {
        std::fprintf(stderr, "HasCapitalLetter is wrong on %zu bytes\n", Size);
        std::abort();
    }

    // The text is appended to the tree's own path, so it can name the tree, a folder in it, a file,
    // or nothing; ".." could climb out of our folder and a NUL names no folder at all.
    if (Size > 256 || Text.find("..") != std::string_view::npos ||
        Text.find('\0') != std::string_view::npos)
        return 0;
    const std::string Directory = Root + std::string(Text);

    std::vector<std::string> Expected;
    long Entries = 0;
    ListLiterally(Directory, Expected, Entries);

    tamrisk::test::RecordingView Listing;
    long Events = 0;
    tamrisk::ListAllFiles(Directory, Listing, [&Events] { ++Events; });

    if (Listing.Lines != Expected || Events != Entries) {
        std::fprintf(stderr, "listing mismatch for the directory text \"%s\"\n", Directory.c_str());
        std::fprintf(stderr, "expected %ld event calls, got %ld\nexpected:\n", Entries, Events);
        for (const auto& L : Expected)
            std::fprintf(stderr, "  %s\n", L.c_str());
        std::fprintf(stderr, "listed:\n");
        for (const auto& L : Listing.Lines)
            std::fprintf(stderr, "  %s\n", L.c_str());
        std::abort();
    }
    return 0;
}
