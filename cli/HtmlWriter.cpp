/*
 * Turns the findings of a run into one HTML page. While records come in, Add passes listed files
 * to the site's weight and Keep counts each finding, putting the text of those to be shown into a
 * spool and a small Shown with its offset into memory. Nothing reaches the output before Finish,
 * because the outcome and the counts stand above the findings. Finish then writes head, counts,
 * findings and weight in that order, reading texts back from the spool and source lines from the
 * files themselves.
 */
#include "cli/Encoding.h"
#include "cli/FormatWriter.h"
#include "cli/LineOutput.h"
#include "cli/Settings.h"
#include "cli/SiteWeight.h"
#include "cli/Spool.h"
#include "rtl/UniqueFd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace tamrisk {

namespace {

// More of one rule is counted, not shown: a page of 5,000 findings of one kind helps nobody.
constexpr std::uint64_t ShownPerRule = 1000;
// Source lines are shown this far around a finding's line, and cut at this many characters.
constexpr std::int64_t ContextLines = 2;
constexpr std::size_t LineCharacters = 300;
// Slot of the findings without a rule, after every rule's.
constexpr std::size_t Unnamed = RuleCount;

std::string Html(std::string_view Bytes) {
    std::string Out;
    AppendHtmlEscaped(Out, Bytes);
    return Out;
}

// The first LineCharacters characters of a source line, "…" after when it had more.
std::string CutLine(std::string_view Bytes) {
    const std::string Safe = XmlSafe(Bytes);
    std::size_t Characters = 0, End = 0;
    while (End < Safe.size() && Characters < LineCharacters) {
        ++End;
        // Bytes of the form 10xxxxxx go on with a UTF-8 character, so "é" (C3 A9) counts as one
        // and the cut never falls inside a character.
        while (End < Safe.size() && (static_cast<unsigned char>(Safe[End]) & 0xC0) == 0x80)
            ++End;
        ++Characters;
    }
    // Escaped only after the cut: "<" counts as one character and its "&lt;" cannot be split.
    std::string Out = Html(std::string_view(Safe).substr(0, End));
    if (End < Safe.size())
        Out.append("…");
    return Out;
}

// When the run began, as ISO 8601 in UTC: SOURCE_DATE_EPOCH when set, so that a report can be
// made again byte for byte.
std::string RunTime() {
    std::time_t When = std::time(nullptr);
    // An empty variable counts as unset. A value of 0 gives 1970-01-01T00:00:00Z.
    if (const char* Fixed = std::getenv("SOURCE_DATE_EPOCH"); Fixed != nullptr && *Fixed != '\0')
        When = static_cast<std::time_t>(std::strtoll(Fixed, nullptr, 10));
    std::tm Parts{};
    ::gmtime_r(&When, &Parts);
    char Text[32];
    std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%SZ", &Parts);
    return Text;
}

// A slot is the rule's number less one, so AllRules() must stand in the order of those numbers.
// Unnamed lies past its end and has to be tested first.
std::string_view RuleId(std::size_t Slot) {
    return Slot == Unnamed ? std::string_view("other") : AllRules()[Slot].Id;
}
// Findings without a rule are warnings: they fail the run when warnings do, not when only errors
// do.
Level RuleLevel(std::size_t Slot) {
    return Slot == Unnamed ? Level::Warning : AllRules()[Slot].Severity;
}

// Ignored is a suppressed finding, Known one the baseline already holds. Either mark keeps the
// finding out of the outcome and lets the page's checkbox hide it.
enum class Mark : std::uint8_t { None, Ignored, Known };

// A finding that is shown: its text and source file wait in the spool.
struct Shown {
    // Index into HtmlWriter::Pages.
    std::uint32_t Page = 0;
    // The slot, not the rule's number; it has to fit a byte.
    std::uint8_t Rule = 0;
    Mark Marked = Mark::None;
    // 0 when the finding has no line; then no file name is in the spool and no source is shown.
    std::int64_t Line = 0;
    // Offset of the text in the spool. The file name, if there is one, follows it directly, at At
    // + TextSize.
    std::uint64_t At = 0;
    std::uint32_t TextSize = 0;
    std::uint32_t FileSize = 0;
};

// Source lines around the lines of findings, read from one file.
using SourceLines = std::map<std::int64_t, std::string>;

SourceLines ReadAround(const std::string& File, const std::vector<std::int64_t>& Lines) {
    SourceLines Kept;
    // Only a regular file is read again: a check list from a pipe or a device is gone or would
    // block. A file that cannot be read shows no source; the finding's line says why where it
    // matters.
    UniqueFd Fd(::open(File.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // O_NONBLOCK lets the open return at once on a pipe without a writer. The kind is then asked
    // of the open descriptor, not of the name, so what was tested is what is read.
    struct stat Info {};
    if (!Fd || ::fstat(Fd.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return Kept;
    // When fdopen fails it has not taken the descriptor, which stays with Fd; Release comes only
    // after success, so there is one owner at each moment.
    std::FILE* In = ::fdopen(Fd.Get(), "rb");
    if (In == nullptr)
        return Kept;
    Fd.Release(); // the stream owns it now
    // Nothing after this line is wanted, so reading stops there and not at the end of a long file.
    std::int64_t Last = 0;
    for (const std::int64_t L : Lines)
        Last = std::max(Last, L + ContextLines);
    // Enough bytes of a line for its cut, at four bytes a character at most.
    constexpr std::size_t KeptBytes = LineCharacters * 4 + 4;
    std::int64_t Number = 1;
    std::string Text;
    const auto WantedLine = [&Lines](std::int64_t N) {
        const auto Near = std::lower_bound(Lines.begin(), Lines.end(), N - ContextLines);
        return Near != Lines.end() && *Near <= N + ContextLines;
    };
    // Worked out once per line, not for each byte.
    bool Wanted = WantedLine(1);
    int C;
    while (Number <= Last && (C = ::getc_unlocked(In)) != EOF) {
        if (C == '\n') {
            if (Wanted)
                Kept.emplace(Number, CutLine(Text));
            Text.clear();
            Wanted = WantedLine(++Number);
            continue;
        }
        // The rest of a longer line is read but dropped. The 1,204 bytes hold 300 characters of
        // four bytes and one more, by which CutLine sees that the line went on.
        if (Wanted && Text.size() < KeptBytes)
            Text.push_back(static_cast<char>(C));
    }
    // The last line of a file that does not end in LF. When the loop stopped at Last, Number is
    // already past it and nothing is added.
    if (Wanted && Number <= Last && !Text.empty())
        Kept.emplace(Number, CutLine(Text));
    std::fclose(In);
    return Kept;
}

// The class names must agree with those the writer puts into the page; a level's class is the text
// LevelName gives.
constexpr std::string_view Style = R"css(
body{font:15px/1.45 system-ui,sans-serif;margin:0 auto;max-width:75em;padding:1em 2em;color:#222}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.5em}
.outcome{font-size:1.2em;font-weight:600;padding:.3em .6em;display:inline-block;border-radius:4px}
.pass{background:#e3f4e1}.fail{background:#fbe3e1}.broken{background:#fff0c2}
table{border-collapse:collapse}td,th{padding:.2em .7em;border-bottom:1px solid #ddd;text-align:left}
td.n{text-align:right;font-variant-numeric:tabular-nums}
details{margin:.3em 0}summary{cursor:pointer}details.page>summary{font-weight:600}
details.rule{margin-left:1.2em}.finding{margin:.4em 0 .8em 1.2em}
.line{font-family:ui-monospace,monospace;white-space:pre-wrap;word-break:break-all}
pre{background:#f6f6f6;padding:.4em;overflow-x:auto;margin:.3em 0}
pre mark{background:#ffe38a;display:inline-block;min-width:100%}
.mark{color:#777}.error{color:#b00}.warning{color:#8a5a00}
#hide:checked~main .marked{display:none}
.legend span{font-size:1.3em;margin:0 .2em 0 .8em;vertical-align:middle}
svg{max-width:100%;height:auto}
)css";

// A self-contained page for people: the outcome, the counts, the findings in their source and the
// weight of the site. It needs no script and nothing from elsewhere.
class HtmlWriter final : public FormatWriter {
public:
    // The time is taken here because the page is not written until Finish, when the run is over.
    HtmlWriter(LineOutput& Target, const RunSettings& Context, const std::string& SpoolFolder)
        : Out(Target), Run(Context), Held(SpoolFolder), Started(RunTime()) {}

    void Add(ViewName View, const Record& Line, const RecordMarks& Marks) override {
        // Only the listing adds weight, so a file that another view names as well is not weighed
        // there again.
        if (View == ViewName::Listing && Line.Entry == ListedEntry::File)
            Weight.Add(SiteRelativePath(View, Line, Run), Line.Size);
        const RecordRules Rules = RulesOf(Line);
        // A record without a rule is dropped unless it is a finding; then it goes to Unnamed with
        // the first mark and its own place.
        if (Rules.Count == 0) {
            if (Line.Type == RecordType::Finding)
                Keep(Unnamed, Line, Marks.Rules[0], {Line.Path, Line.Line, Line.Column});
            return;
        }
        for (std::size_t I = 0; I < Rules.Count; ++I) {
            const RuleInfo& Rule = *Rules.Rules[I];
            Keep(static_cast<std::size_t>(Rule.Rule) - 1, Line, Marks.Rules[I],
                 PlaceOf(Rule, Line, Run));
        }
    }

    void Finish(std::string_view Error) override {
        std::string Page;
        // The policy lets no script run, which is why hiding the marked findings is left to the
        // style sheet.
        Page.append("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                    "style-src 'unsafe-inline'; img-src data:\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<link rel=\"icon\" href=\"data:,\">\n<title>tamrisk: ");
        AppendHtmlEscaped(Page, Run.SiteDirectory);
        Page.append("</title>\n<style>").append(Style).append("</style>\n</head>\n<body>\n");
        Page.append("<header>\n<h1>tamrisk: ");
        AppendHtmlEscaped(Page, Run.SiteDirectory);
        Page.append("</h1>\n<p>Проверено <time datetime=\"")
            .append(Started)
            .append("\">")
            .append(Started)
            .append("</time></p>\n");
        // An early end wins over the findings: a run that was cut short is shown as neither failed
        // nor passed. Each branch opens the paragraph that is closed below them.
        if (!Error.empty()) {
            Page.append("<p class=\"outcome broken\">Проверка прервана: ");
            AppendHtmlEscaped(Page, Error);
        } else if (Fails()) {
            Page.append("<p class=\"outcome fail\">Найдены ошибки");
        } else {
            Page.append("<p class=\"outcome pass\">Проверка пройдена");
        }
        Page.append("</p>\n</header>\n");
        AppendCounts(Page);
        // Written before WriteFindings, which writes to Out itself; Page is then emptied and used
        // again for the end of the document.
        Out.Write(Page);
        WriteFindings();
        Page.clear();
        Weight.AppendSection(Page);
        Page.append("</body>\n</html>\n");
        Out.Write(Page);
    }

private:
    void Keep(std::size_t Slot, const Record& Line, const FindingMark& Marked,
              const FindingPlace& Place) {
        // A finding both suppressed and in the baseline is shown as ignored.
        const Mark Said = Marked.Suppressed()                        ? Mark::Ignored
                          : Marked.State == BaselineState::Unchanged ? Mark::Known
                                                                     : Mark::None;
        // All counting stands above the return for the limit, so a finding that is not shown still
        // counts for the outcome and in the table.
        if (Said == Mark::None)
            ++Counted[Slot];
        if (Said != Mark::None)
            AnyMarked = true;
        // The 1,000th finding of a slot is kept, the 1,001st only counted.
        if (++Total[Slot] > ShownPerRule)
            return;
        Shown One;
        // A new page gets the number of pages so far, which is the index it takes in Pages just
        // below; a page seen before keeps its number. A page whose findings all came after the
        // limit gets none.
        const auto [Found, New] =
            PageIndex.try_emplace(std::string(Line.Path), static_cast<std::uint32_t>(Pages.size()));
        if (New)
            Pages.push_back(Found->first);
        One.Page = Found->second;
        One.Rule = static_cast<std::uint8_t>(Slot);
        One.Marked = Said;
        // Taken before the writes, so it is where the text begins. WritePage relies on the text
        // coming first and the file name right after it.
        One.At = Held.Size();
        const std::string Text = PrintedLine(Line);
        One.TextSize = static_cast<std::uint32_t>(Text.size());
        Held.Write(Text);
        if (Place.Line > 0) {
            One.Line = Place.Line;
            One.FileSize = static_cast<std::uint32_t>(Place.Path.size());
            Held.Write(Place.Path);
        }
        Kept.push_back(One);
    }

    // As the gate judges the exit status: what is neither ignored nor known, at the level that fails.
    bool Fails() const {
        if (Run.FailOn == FailLevel::Never)
            return false;
        // Slots run up to and including Unnamed, so findings without a rule are judged too.
        // Counted leaves out the marked ones: a run with nothing but known errors passes.
        for (std::size_t Slot = 0; Slot <= Unnamed; ++Slot)
            if (Counted[Slot] > 0 &&
                (Run.FailOn == FailLevel::Warning || RuleLevel(Slot) == Level::Error))
                return true;
        return false;
    }

    void AppendCounts(std::string& Page) const {
        Page.append("<h2>Находки</h2>\n");
        bool Any = false;
        for (std::size_t Slot = 0; Slot <= Unnamed; ++Slot)
            Any = Any || Total[Slot] > 0;
        if (!Any) {
            Page.append("<p>Находок нет.</p>\n");
            return;
        }
        Page.append("<table>\n<tr><th>уровень</th><th>правило</th><th>всего</th><th></th></tr>\n");
        // Errors stand above warnings; within a level the rows follow the slots. Each links to the
        // anchor that WritePage sets at the rule's first group.
        for (const Level Each : {Level::Error, Level::Warning}) {
            for (std::size_t Slot = 0; Slot <= Unnamed; ++Slot) {
                if (Total[Slot] == 0 || RuleLevel(Slot) != Each)
                    continue;
                Page.append("<tr><td class=\"")
                    .append(LevelName(Each))
                    .append("\">")
                    .append(LevelName(Each))
                    .append("</td><td><a href=\"#rule-")
                    .append(RuleId(Slot))
                    .append("\">")
                    .append(RuleId(Slot))
                    .append("</a></td><td class=\"n\">")
                    .append(std::to_string(Total[Slot]))
                    .append("</td><td>");
                if (Total[Slot] > ShownPerRule)
                    Page.append("показаны первые ").append(std::to_string(ShownPerRule));
                Page.append("</td></tr>\n");
            }
        }
        Page.append("</table>\n");
        // Without a marked finding the checkbox would have nothing to hide.
        if (AnyMarked)
            Page.append("<input type=\"checkbox\" id=\"hide\"><label for=\"hide\"> скрыть "
                        "игнорируемые и известные</label>\n");
    }

    // By page in the order pages came, by rule within a page, each finding in output order.
    void WriteFindings() {
        // Indices are sorted, not the findings, and stably: findings of the same page and rule
        // keep the order in which they came.
        std::vector<std::size_t> Order(Kept.size());
        for (std::size_t I = 0; I < Order.size(); ++I)
            Order[I] = I;
        std::stable_sort(Order.begin(), Order.end(), [this](std::size_t A, std::size_t B) {
            return std::pair(Kept[A].Page, Kept[A].Rule) < std::pair(Kept[B].Page, Kept[B].Rule);
        });
        // The hide control stands before main, which its :checked rule reaches.
        Out.Write("<main>\n");
        // Shared by all pages, since an id may stand only once in the document.
        std::array<bool, RuleCount + 1> Anchored{};
        // After the sort each page is one run of Order. To moves on by at least one, so WritePage
        // never gets an empty span.
        for (std::size_t From = 0; From < Order.size();) {
            const std::uint32_t PageNo = Kept[Order[From]].Page;
            std::size_t To = From;
            while (To < Order.size() && Kept[Order[To]].Page == PageNo)
                ++To;
            WritePage(std::span<const std::size_t>(Order.data() + From, To - From), Anchored);
            From = To;
        }
        Out.Write("</main>\n");
    }

    void WritePage(std::span<const std::size_t> Ones, std::array<bool, RuleCount + 1>& Anchored) {
        // Each finding's text and file, and the source around its line, read once per file.
        std::vector<std::string> Texts, Files;
        std::map<std::string, std::vector<std::int64_t>> LinesOf;
        for (const std::size_t I : Ones) {
            const Shown& One = Kept[I];
            Texts.push_back(Held.ReadAt(One.At, One.TextSize));
            Files.push_back(One.FileSize > 0 ? Held.ReadAt(One.At + One.TextSize, One.FileSize)
                                             : std::string());
            if (One.Line > 0)
                LinesOf[Files.back()].push_back(One.Line);
        }
        std::map<std::string, SourceLines> Sources;
        for (auto& [File, Lines] : LinesOf) {
            // The findings come sorted by rule, so their lines may go up and down; ReadAround
            // needs them ascending.
            std::sort(Lines.begin(), Lines.end());
            Sources.emplace(File, ReadAround(File, Lines));
        }

        std::string Part = "<details class=\"page\">\n<summary>";
        AppendHtmlEscaped(Part, PrintedPathText(Pages[Kept[Ones.front()].Page]));
        Part.append(" <span class=\"mark\">(")
            .append(std::to_string(Ones.size()))
            .append(")</span></summary>\n");
        // One group per run of equal slots, open within the closed page.
        for (std::size_t From = 0; From < Ones.size();) {
            const std::uint8_t Slot = Kept[Ones[From]].Rule;
            std::size_t To = From;
            while (To < Ones.size() && Kept[Ones[To]].Rule == Slot)
                ++To;
            Part.append("<details class=\"rule\" open>\n<summary");
            // Only the first group of a rule in the document carries the id.
            if (!Anchored[Slot]) {
                Anchored[Slot] = true;
                Part.append(" id=\"rule-").append(RuleId(Slot)).append("\"");
            }
            Part.append("><span class=\"")
                .append(LevelName(RuleLevel(Slot)))
                .append("\">")
                .append(RuleId(Slot))
                .append("</span> <span class=\"mark\">(")
                .append(std::to_string(To - From))
                .append(")</span></summary>\n");
            // A finding without a line has an empty file name and gets an empty set of lines,
            // which AppendFinding does not look at.
            for (std::size_t I = From; I < To; ++I)
                AppendFinding(Part, Kept[Ones[I]], Texts[I], Sources[Files[I]]);
            Part.append("</details>\n");
            From = To;
        }
        Part.append("</details>\n");
        Out.Write(Part);
    }

    static void AppendFinding(std::string& Part, const Shown& One, const std::string& Text,
                              const SourceLines& Source) {
        Part.append(One.Marked == Mark::None ? "<div class=\"finding\">"
                                             : "<div class=\"finding marked\">");
        Part.append("<div class=\"line\">");
        AppendHtmlEscaped(Part, Text);
        if (One.Marked == Mark::Ignored)
            Part.append(" <span class=\"mark\">(игнорируется)</span>");
        else if (One.Marked == Mark::Known)
            Part.append(" <span class=\"mark\">(известна)</span>");
        Part.append("</div>\n");
        if (One.Line > 0) {
            const auto First = Source.lower_bound(One.Line - ContextLines);
            const auto End = Source.upper_bound(One.Line + ContextLines);
            // Nothing is found when the file could not be read or is too short; the finding then
            // stands without a source block.
            if (First != End) {
                Part.append("<pre>");
                for (auto Each = First; Each != End; ++Each) {
                    const bool Here = Each->first == One.Line;
                    Part.append(Here ? "<mark>" : "");
                    char Number[24];
                    // Six places keep the lines of the block aligned. The longest 64-bit number,
                    // two blanks and the NUL take 23 bytes.
                    std::snprintf(Number, sizeof Number, "%6lld  ",
                                  static_cast<long long>(Each->first));
                    // Each->second was escaped by CutLine; escaping it again would show "&lt;" to
                    // the reader.
                    Part.append(Number).append(Each->second);
                    Part.append(Here ? "</mark>\n" : "\n");
                }
                Part.append("</pre>\n");
            }
        }
        Part.append("</div>\n");
    }

    LineOutput& Out;
    const RunSettings& Run;
    Spool Held;
    std::string Started;
    SiteWeight Weight;
    // Total counts every finding, Counted only those neither ignored nor known. Both have one
    // place more than there are rules, for Unnamed.
    std::array<std::uint64_t, RuleCount + 1> Total{};
    std::array<std::uint64_t, RuleCount + 1> Counted{};
    bool AnyMarked = false;
    std::vector<Shown> Kept; // at most ShownPerRule of each rule
    // Views of the keys in PageIndex. An unordered_map does not move its elements when it grows,
    // so they hold as long as nothing is erased from it.
    std::vector<std::string_view> Pages;
    std::unordered_map<std::string, std::uint32_t> PageIndex;
};

} // namespace

std::unique_ptr<FormatWriter> MakeHtmlWriter(LineOutput& Out, const RunSettings& Run,
                                             const std::string& SpoolFolder) {
    // The writer keeps references to Out and Run, so both must outlive it.
    return std::make_unique<HtmlWriter>(Out, Run, SpoolFolder);
}

} // namespace tamrisk
