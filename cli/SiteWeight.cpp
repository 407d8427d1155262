/*
 * Collects file sizes by folder and kind, then writes an HTML section with a treemap of the site
 * and a table of its largest files. Add finds or makes the file's folder through FolderOf, adds
 * the bytes to that folder's own sizes and keeps the largest files in a bounded heap.
 * AppendSection sums the folders from the bottom up and draws them recursively: each folder's
 * parts are sorted, the smallest merged, and the rest laid out by Squarify. Folders are referred
 * to by index, with 0 as the root, and a parent's index is below its children's.
 */
#include "cli/SiteWeight.h"

#include "cli/Encoding.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tamrisk {

namespace {

struct KindInfo {
    std::string_view Name;   // for people, plural
    std::string_view Colour; // a fill
};
// The rows stand in the order of FileKind, since the drawing indexes them with the same numbers as
// Folder::Own. Moving a row would give a kind another's name and colour.
constexpr std::array<KindInfo, FileKindCount> Kinds{{
    {"страницы", "#4e79a7"},
    {"изображения", "#59a14f"},
    {"скрипты", "#edc948"},
    {"стили", "#b07aa1"},
    {"шрифты", "#ff9da7"},
    {"медиа", "#e15759"},
    {"прочее", "#bab0ac"},
}};

// The drawing, in its own units; the page scales it to its width.
constexpr double DrawWidth = 1000, DrawHeight = 600;
// A folder smaller than this is one rectangle, not its parts.
constexpr double OpenWidth = 24, OpenHeight = 16;

// X and Y are the top left corner; as in SVG, Y grows downwards.
struct Box {
    double X = 0, Y = 0, W = 0, H = 0;
};

// One part of a folder in the drawing: a subfolder with everything below it, all files of one kind
// directly in the folder, or the merged remainder. For the remainder Index is a kind, the heaviest
// one in it.
struct Item {
    std::uint64_t Size = 0;
    bool IsFolder = false;
    std::uint32_t Index = 0; // the folder, or the kind of the files of its parent
    std::size_t Merged = 0;  // more than 0: the smallest parts, too small to draw, as one
};

// Parts of this area or less are drawn as one, and never more than Most parts.
constexpr double SmallestArea = 9;

// Parts too small to see, and those past Most, become one rectangle after the others, of the kind
// (KindOf) that weighs most among them.
template <typename KindFn>
void MergeSmallest(std::vector<Item>& Parts, double Area, std::size_t Most, KindFn&& KindOf) {
    // Parts must come sorted largest first, so that the first one too small to draw means all
    // after it are too. An empty list never reaches the division by Sum.
    std::uint64_t Sum = 0;
    for (const Item& One : Parts)
        Sum += One.Size;
    std::size_t Keep = 0;
    // One place is held back for the merged part: with Most at 5, up to 4 parts are kept and the
    // rest become the fifth. The size test works on drawn area: in 600000 square units for 1000000
    // bytes, a part of 15 bytes covers exactly 9 and is not kept.
    while (Keep < Parts.size() && Keep + 1 < std::max<std::size_t>(Most, 2) &&
           static_cast<double>(Parts[Keep].Size) * Area / static_cast<double>(Sum) > SmallestArea)
        ++Keep;
    // A single leftover stays as it is, since merging it would save no rectangle and lose its
    // name.
    if (Parts.size() - Keep < 2)
        return;
    Item Rest{0, false, 0, Parts.size() - Keep};
    std::array<std::uint64_t, FileKindCount> ByKind{};
    for (std::size_t I = Keep; I < Parts.size(); ++I) {
        Rest.Size += Parts[I].Size;
        ByKind[KindOf(Parts[I])] += Parts[I].Size;
    }
    Rest.Index =
        static_cast<std::uint32_t>(std::max_element(ByKind.begin(), ByKind.end()) - ByKind.begin());
    Parts.resize(Keep);
    Parts.push_back(Rest);
}

// The squarified layout: rows of items, largest first, each row along the shorter side of what
// is left, grown while that makes its worst aspect ratio no worse.
std::vector<Box> Squarify(const std::vector<Item>& Items, Box Left) {
    // Boxes match Items by position. Items must be sorted largest first and have sizes above zero,
    // as the row test divides by each item's area.
    std::vector<Box> Boxes(Items.size());
    double Sum = 0;
    for (const Item& One : Items)
        Sum += static_cast<double>(One.Size);
    if (Sum <= 0)
        return Boxes;
    const double Scale = Left.W * Left.H / Sum;
    std::size_t From = 0;
    while (From < Items.size()) {
        // The lower bound keeps the divisions below defined when rounding has used up the
        // remaining space.
        const double Side = std::max(std::min(Left.W, Left.H), 1e-9);
        double RowSum = 0, Best = 0;
        std::size_t To = From;
        const double Biggest = static_cast<double>(Items[From].Size) * Scale;
        while (To < Items.size()) {
            const double Area = static_cast<double>(Items[To].Size) * Scale;
            const double Next = RowSum + Area;
            // Only the row's largest and smallest items can have the worst ratio, and by the sort
            // order these are the first and the newest. Take three items of area 8 in a 6 by 4
            // box: the first alone gives 2, two give 2 and stay together, three would give 4.5, so
            // the row ends at two.
            const double Worst =
                std::max(Side * Side * Biggest / (Next * Next), Next * Next / (Side * Side * Area));
            // The first item of a row is taken whatever its ratio, so each pass of the outer loop
            // places at least one.
            if (To > From && Worst > Best)
                break;
            Best = Worst;
            RowSum = Next;
            ++To;
        }
        // The row's area spread over the whole side: two items of area 8 on a side of 4 make a row
        // 4 thick, each 2 long.
        const double Thickness = RowSum / Side;
        double Along = 0;
        for (std::size_t I = From; I < To; ++I) {
            const double Length = static_cast<double>(Items[I].Size) * Scale / Thickness;
            Boxes[I] = Left.W >= Left.H ? Box{Left.X, Left.Y + Along, Thickness, Length}
                                        : Box{Left.X + Along, Left.Y, Length, Thickness};
            Along += Length;
        }
        // The test has to match the one that placed the boxes: a wide space loses a column at its
        // left, a tall one a row at its top. Left must not change before all boxes of the row are
        // placed.
        if (Left.W >= Left.H) {
            Left.X += Thickness;
            Left.W -= Thickness;
        } else {
            Left.Y += Thickness;
            Left.H -= Thickness;
        }
        From = To;
    }
    return Boxes;
}

void AppendNumber(std::string& Out, double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", Value);
    Out.append(Text);
}

} // namespace

// Name may be a whole path. A last dot that lies in a folder's name, as in "v1.2/readme", is no
// extension.
FileKind KindOfFile(std::string_view Name) {
    const std::size_t Dot = Name.rfind('.');
    if (Dot == std::string_view::npos || Name.find('/', Dot) != std::string_view::npos)
        return FileKind::Other;
    const std::string_view Ext = Name.substr(Dot + 1);
    // Five characters hold the longest extensions in the table, such as "xhtml" and "woff2". A
    // longer one added there needs a larger buffer, or the size check turns it away before the
    // search.
    char Folded[5];
    if (Ext.size() > sizeof Folded)
        return FileKind::Other;
    // Folds ASCII capitals only, without the locale, so "INDEX.HTML" is a page like "index.html".
    for (std::size_t I = 0; I < Ext.size(); ++I)
        Folded[I] = Ext[I] >= 'A' && Ext[I] <= 'Z' ? static_cast<char>(Ext[I] - 'A' + 'a') : Ext[I];
    const std::string_view Lower(Folded, Ext.size());
    struct Known {
        std::string_view Extension;
        FileKind Kind;
    };
    static constexpr Known ByExtension[] = {
        {"html", FileKind::Page},  {"htm", FileKind::Page},   {"xhtml", FileKind::Page},
        {"shtml", FileKind::Page}, {"png", FileKind::Image},  {"jpg", FileKind::Image},
        {"jpeg", FileKind::Image}, {"gif", FileKind::Image},  {"svg", FileKind::Image},
        {"webp", FileKind::Image}, {"avif", FileKind::Image}, {"ico", FileKind::Image},
        {"bmp", FileKind::Image},  {"tif", FileKind::Image},  {"tiff", FileKind::Image},
        {"js", FileKind::Script},  {"mjs", FileKind::Script}, {"cjs", FileKind::Script},
        {"css", FileKind::Style},  {"woff", FileKind::Font},  {"woff2", FileKind::Font},
        {"ttf", FileKind::Font},   {"otf", FileKind::Font},   {"eot", FileKind::Font},
        {"mp4", FileKind::Media},  {"webm", FileKind::Media}, {"ogv", FileKind::Media},
        {"mov", FileKind::Media},  {"avi", FileKind::Media},  {"mp3", FileKind::Media},
        {"ogg", FileKind::Media},  {"oga", FileKind::Media},  {"wav", FileKind::Media},
        {"flac", FileKind::Media}, {"m4a", FileKind::Media},  {"aac", FileKind::Media},
    };
    for (const Known& Each : ByExtension)
        if (Each.Extension == Lower)
            return Each.Kind;
    return FileKind::Other;
}

// Below 1024 the count of bytes is exact; above, it has one decimal, with the comma used in
// Russian: 1536 gives "1,5 КБ". Sizes past the last unit stay in it, however large the number.
std::string SizeText(std::uint64_t Bytes) {
    if (Bytes < 1024)
        return std::to_string(Bytes) + " Б";
    constexpr std::array<std::string_view, 4> Units{"КБ", "МБ", "ГБ", "ТБ"};
    double Value = static_cast<double>(Bytes) / 1024;
    std::size_t Unit = 0;
    while (Value >= 1024 && Unit + 1 < Units.size()) {
        Value /= 1024;
        ++Unit;
    }
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", Value);
    std::string Out(Text);
    std::replace(Out.begin(), Out.end(), '.', ',');
    return Out.append(" ").append(Units[Unit]);
}

// Keeps the chain of folders of the last path open, so that a listing that goes folder by folder
// seldom needs ByPath. Open holds each folder's index with the length of OpenPath up to and
// including its slash.
std::uint32_t SiteWeight::FolderOf(std::string_view Path) {
    const std::size_t Slash = Path.rfind('/');
    const std::string_view Parent =
        Slash == std::string_view::npos ? std::string_view() : Path.substr(0, Slash + 1);
    if (Parent == OpenPath)
        return Open.empty() ? 0 : Open.back().first;
    // Closes folders until the open path leads to Parent: going from "a/b/" to "a/c/" closes "b"
    // and keeps "a/". The trailing slash matters, as without it "img" would pass for a parent of
    // "img2".
    while (!Open.empty() && !Parent.starts_with(OpenPath)) {
        Open.pop_back();
        OpenPath.resize(Open.empty() ? 0 : Open.back().second);
    }
    // Made after its parent: a parent's index is always below its children's.
    while (OpenPath.size() < Parent.size()) {
        const std::size_t End = Parent.find('/', OpenPath.size());
        const std::uint32_t Above = Open.empty() ? 0 : Open.back().first;
        const std::string_view Name = Parent.substr(OpenPath.size(), End - OpenPath.size());
        OpenPath.append(Name).push_back('/');
        // A folder that was closed and is met again is found here under its full path, so it gets
        // no second entry. The index offered for a new one is the place the push_back below fills.
        const auto [Found, New] =
            ByPath.try_emplace(OpenPath, static_cast<std::uint32_t>(Folders.size()));
        if (New) {
            Folder Made;
            Made.Name = Name;
            Made.Parent = Above;
            Folders.push_back(std::move(Made));
            Folders[Above].Children.push_back(Found->second);
        }
        Open.emplace_back(Found->second, OpenPath.size());
    }
    return Open.empty() ? 0 : Open.back().first;
}

// A negative size adds nothing, neither to a folder nor to the list of the largest files.
void SiteWeight::Add(std::string_view Path, std::int64_t Size) {
    if (Size < 0)
        return;
    const auto Bytes = static_cast<std::uint64_t>(Size);
    Folders[FolderOf(Path)].Own[static_cast<std::size_t>(KindOfFile(Path))] += Bytes;
    // The order is reversed on purpose: the standard heap keeps its greatest element in front, and
    // with this comparison that is the smallest file kept, the one to give way.
    const auto Smaller = [](const auto& A, const auto& B) { return A.first > B.first; };
    if (Largest.size() < LargestKept) {
        Largest.emplace_back(Bytes, std::string(Path));
        std::push_heap(Largest.begin(), Largest.end(), Smaller);
    } else if (Bytes > Largest.front().first) {
        // pop_heap moves the smallest entry to the back, where the new file overwrites it. A file
        // of equal size does not displace one already kept.
        std::pop_heap(Largest.begin(), Largest.end(), Smaller);
        Largest.back() = {Bytes, std::string(Path)};
        std::push_heap(Largest.begin(), Largest.end(), Smaller);
    }
}

std::string SiteWeight::PathOf(std::uint32_t Index) const {
    if (Index == 0)
        return "./";
    std::string Path;
    // Climbs from the folder to the root, putting each name in front. It ends because each parent
    // has a lower index than its child.
    for (; Index != 0; Index = Folders[Index].Parent)
        Path.insert(0, Folders[Index].Name + "/");
    return Path;
}

void SiteWeight::AppendSection(std::string& Out) const {
    // Each folder's sizes by kind, with every folder below it: children come after parents.
    std::vector<std::array<std::uint64_t, FileKindCount>> Below(Folders.size());
    std::vector<std::uint64_t> Totals(Folders.size());
    // Going backwards, a folder is reached only after all its subfolders have added their sums to
    // it, so one pass is enough. With 10 bytes in the root, 20 in folder 1 and 5 in its child 2,
    // the totals are 5, then 25, then 35.
    for (std::size_t I = Folders.size(); I-- > 0;) {
        for (std::size_t K = 0; K < FileKindCount; ++K)
            Below[I][K] += Folders[I].Own[K];
        for (const std::uint64_t Size : Below[I])
            Totals[I] += Size;
        if (I != 0)
            for (std::size_t K = 0; K < FileKindCount; ++K)
                Below[Folders[I].Parent][K] += Below[I][K];
    }
    Out.append("<h2>Вес сайта</h2>\n");
    if (Totals[0] == 0) {
        Out.append("<p>Размеры файлов не известны.</p>\n");
        return;
    }
    Out.append("<p>Всего ").append(SizeText(Totals[0])).append(".</p>\n<p class=\"legend\">");
    for (const KindInfo& Kind : Kinds)
        Out.append("<span style=\"color:")
            .append(Kind.Colour)
            .append("\">■</span>")
            .append(Kind.Name);
    // The size is written out here, so it has to change together with DrawWidth and DrawHeight.
    Out.append("</p>\n<svg viewBox=\"0 0 1000 600\" "
               "width=\"1000\" height=\"600\" role=\"img\" aria-label=\"Вес сайта по папкам\">\n"
               "<g stroke=\"#fff\" stroke-width=\"0.5\">\n");

    // Title is escaped here, so callers pass it plain; Fill goes in as it is and has to be a ready
    // colour.
    const auto Rectangle = [&Out](const Box& At, std::string_view Fill, const std::string& Title) {
        Out.append("<rect x=\"");
        AppendNumber(Out, At.X);
        Out.append("\" y=\"");
        AppendNumber(Out, At.Y);
        Out.append("\" width=\"");
        AppendNumber(Out, At.W);
        Out.append("\" height=\"");
        AppendNumber(Out, At.H);
        Out.append("\" fill=\"").append(Fill).append("\"><title>");
        AppendHtmlEscaped(Out, Title);
        Out.append("</title></rect>\n");
    };
    // The kind that weighs most in a folder and all below it. On a tie max_element gives the
    // first, so the lower kind wins.
    const auto Dominant = [&Below](std::uint32_t Index) {
        const auto& Sizes = Below[Index];
        return static_cast<std::size_t>(std::max_element(Sizes.begin(), Sizes.end()) -
                                        Sizes.begin());
    };
    // Empty subfolders and kinds are left out, which gives MergeSmallest and Squarify the sizes
    // above zero that they divide by.
    const auto PartsOf = [this, &Totals](std::uint32_t Index) {
        std::vector<Item> Parts;
        for (const std::uint32_t Child : Folders[Index].Children)
            if (Totals[Child] > 0)
                Parts.push_back({Totals[Child], true, Child});
        for (std::uint32_t K = 0; K < FileKindCount; ++K)
            if (Folders[Index].Own[K] > 0)
                Parts.push_back({Folders[Index].Own[K], false, K});
        // Largest first; ties by folder order, so the drawing does not depend on the listing's.
        std::sort(Parts.begin(), Parts.end(), [this](const Item& A, const Item& B) {
            if (A.Size != B.Size)
                return A.Size > B.Size;
            if (A.IsFolder != B.IsFolder)
                return A.IsFolder;
            return A.IsFolder ? Folders[A.Index].Name < Folders[B.Index].Name : A.Index < B.Index;
        });
        return Parts;
    };
    // A folder draws at most Allowance rectangles: its own parts, then what is left shared among
    // its folders by size, so the first large folder cannot take what its siblings need.
    std::function<void(std::uint32_t, Box, std::size_t)> Draw = [&](std::uint32_t Index, Box At,
                                                                    std::size_t Allowance) {
        std::vector<Item> Parts = PartsOf(Index);
        MergeSmallest(Parts, At.W * At.H, Allowance, [&Dominant](const Item& One) {
            return One.IsFolder ? Dominant(One.Index) : One.Index;
        });
        // MergeSmallest can leave two parts even for a smaller allowance, so the subtraction is
        // capped to keep the unsigned result from wrapping.
        const std::size_t Left = Allowance - std::min(Allowance, Parts.size());
        double InFolders = 0;
        for (const Item& One : Parts)
            if (One.IsFolder && One.Merged == 0)
                InFolders += static_cast<double>(One.Size);
        const std::vector<Box> Boxes = Squarify(Parts, At);
        const std::string Path = Utf8Replaced(PrintedPathText(PathOf(Index)));
        for (std::size_t I = 0; I < Parts.size(); ++I) {
            const Item& One = Parts[I];
            const Box& Place = Boxes[I];
            // This test has to come first: a merged part is not marked as a folder and would
            // otherwise be labelled as the files of one kind.
            if (One.Merged > 0) {
                Rectangle(Place, Kinds[One.Index].Colour,
                          Path + " (ещё " + std::to_string(One.Merged) + " поменьше) — " +
                              SizeText(One.Size));
                continue;
            }
            if (!One.IsFolder) {
                Rectangle(Place, Kinds[One.Index].Colour,
                          Path + " (" + std::string(Kinds[One.Index].Name) + ") — " +
                              SizeText(One.Size));
                continue;
            }
            const std::string Title =
                Utf8Replaced(PrintedPathText(PathOf(One.Index))) + " — " + SizeText(One.Size);
            // Rounded down, so the shares together do not exceed Left. With an allowance of 100
            // and 10 parts, 90 are left, and a folder with a third of the folders' bytes gets 30.
            // InFolders is above zero here, as it includes this folder.
            const auto Share = static_cast<std::size_t>(static_cast<double>(Left) *
                                                        static_cast<double>(One.Size) / InFolders);
            // A share below 2 cannot bound a folder's parts, since merging may still leave two.
            // The least size keeps the inner box, 2 smaller each way, at 22 by 14 or more.
            const bool Opens = Place.W >= OpenWidth && Place.H >= OpenHeight && Share >= 2;
            if (!Opens) {
                Rectangle(Place, Kinds[Dominant(One.Index)].Colour, Title);
                continue;
            }
            Rectangle(Place, "#eee", Title); // the folder's frame, its parts inside
            Draw(One.Index, {Place.X + 1, Place.Y + 1, Place.W - 2, Place.H - 2}, Share);
        }
    };
    Draw(0, {0, 0, DrawWidth, DrawHeight}, MostRectangles);
    Out.append("</g>\n</svg>\n");

    // The kept files are in heap order and the method is const, so a copy is sorted: largest
    // first, equal sizes by path, whatever order they arrived in.
    std::vector<std::pair<std::uint64_t, std::string>> Files = Largest;
    std::sort(Files.begin(), Files.end(), [](const auto& A, const auto& B) {
        return A.first != B.first ? A.first > B.first : A.second < B.second;
    });
    Out.append("<h2>Самые большие файлы</h2>\n<table>\n");
    for (const auto& [Size, Path] : Files) {
        Out.append("<tr><td class=\"n\">").append(SizeText(Size)).append("</td><td>");
        AppendHtmlEscaped(Out, PrintedPathText(Path));
        Out.append("</td></tr>\n");
    }
    Out.append("</table>\n");
}

} // namespace tamrisk
