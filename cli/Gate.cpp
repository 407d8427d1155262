#include "cli/Gate.h"

#include "cli/JsonText.h"
#include "rtl/IoError.h"
#include "rtl/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <fnmatch.h>
#include <limits>
#include <unistd.h>
#include <utility>

namespace tamrisk {

namespace {

constexpr std::string_view Blanks = " \t";

std::string_view Trimmed(std::string_view Text) {
    const std::size_t First = Text.find_first_not_of(Blanks);
    if (First == std::string_view::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(Blanks) + 1 - First);
}

std::string At(const std::string& File, std::size_t Line) {
    return File + ":" + std::to_string(Line) + ": ";
}

// Closes the descriptor on the way out of an error.
struct OpenFile {
    int Fd = -1;
    ~OpenFile() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Bytes no line of these files holds: a reader that dropped them, or stopped at them, would read
// another file than the one its author sees.
constexpr std::pair<char, std::string_view> Forbidden[] = {
    {'\0', "a NUL byte in the line"},
    {'\r', "a CR not followed by LF"},
    {'\x1a', "a byte 26 in the line"},
};

// The one reader of the ignore file and the baseline: each line to Add with its number. A line
// ends at LF or CR LF and the last needs no end; a UTF-8 byte-order mark before the first line
// is skipped; a forbidden byte is a GateFileError at its line. Lines of any length, held one at a
// time.
template <typename AddFn> void EachLineOf(const std::string& File, AddFn&& Add) {
    std::int64_t Size = -1;
    OpenFile In{OpenForReading(File, TextFile::Accept::AnyFile, Size)};
    std::size_t Number = 0;
    const auto Deliver = [&](std::string_view Line, bool Ended) {
        ++Number;
        if (Ended && Line.ends_with('\r'))
            Line.remove_suffix(1);
        if (Number == 1 && Line.starts_with(ByteOrderMark))
            Line.remove_prefix(ByteOrderMark.size());
        for (const auto& [Byte, What] : Forbidden)
            if (Line.find(Byte) != std::string_view::npos)
                throw GateFileError(At(File, Number) + std::string(What));
        Add(Line, Number);
    };
    std::string Block(std::size_t{1} << 16, '\0');
    std::string Partial; // a line the block did not end
    for (;;) {
        const ssize_t Count = ::read(In.Fd, Block.data(), Block.size());
        if (Count < 0) {
            if (errno == EINTR)
                continue;
            RaiseIoError(errno);
        }
        if (Count == 0)
            break;
        std::string_view Data(Block.data(), static_cast<std::size_t>(Count));
        for (std::size_t End; (End = Data.find('\n')) != std::string_view::npos;
             Data.remove_prefix(End + 1)) {
            if (Partial.empty()) {
                Deliver(Data.substr(0, End), true);
            } else {
                Partial.append(Data.substr(0, End));
                Deliver(Partial, true);
                Partial.clear();
            }
        }
        Partial.append(Data);
    }
    if (!Partial.empty())
        Deliver(Partial, false);
    if (::close(std::exchange(In.Fd, -1)) != 0 && errno != EINTR)
        RaiseIoError(errno);
}

const RuleInfo* RuleById(std::string_view Id) {
    for (const RuleInfo& Rule : AllRules())
        if (Rule.Id == Id)
            return &Rule;
    return nullptr;
}

// What an ignore pattern is matched against: the path below the site, "CNAME" or "docs/Old" for
// a folder, however the site folder was typed.
std::string MatchedPath(ViewName View, const Record& Line, const RunContext& Run) {
    std::string_view Path = SiteRelativePath(View, Line, Run);
    while (Path.starts_with('/'))
        Path.remove_prefix(1);
    if (Path.size() > 1 && Path.ends_with('/'))
        Path.remove_suffix(1);
    return std::string(Path);
}

} // namespace

bool TakeGateOption(const std::vector<std::string_view>& Args, std::size_t& I, GateOptions& Options,
                    std::string& Error) {
    const std::string_view Arg = Args[I];
    const std::size_t Equals = Arg.find('=');
    const std::string_view Name = Arg.substr(0, Equals);
    if (Name != "--fail-on" && Name != "--ignore-file" && Name != "--baseline")
        return false;
    std::string_view Value;
    if (Equals != std::string_view::npos) {
        Value = Arg.substr(Equals + 1);
    } else if (I + 1 < Args.size()) {
        Value = Args[++I];
    }
    if (Name == "--fail-on") {
        if (Value == "error")
            Options.FailOn = FailLevel::Error;
        else if (Value == "warning")
            Options.FailOn = FailLevel::Warning;
        else if (Value == "never")
            Options.FailOn = FailLevel::Never;
        else
            Error = "--fail-on takes error, warning or never, not \"" + std::string(Value) + "\"";
        return true;
    }
    if (Value.empty()) {
        Error = std::string(Name) + " needs a file";
        return true;
    }
    if (Name == "--ignore-file") {
        Options.IgnoreFile = Value;
        Options.IgnoreFileGiven = true;
    } else {
        Options.BaselineFile = Value;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

IgnoreList IgnoreList::Read(const std::string& File) {
    IgnoreList List;
    List.Name = File;
    EachLineOf(File,
               [&List](std::string_view Line, std::size_t Number) { List.AddLine(Line, Number); });
    return List;
}

void IgnoreList::AddLine(std::string_view Line, std::size_t Number) {
    Line = Trimmed(Line);
    if (Line.empty() || Line.starts_with('#'))
        return;
    const std::size_t Blank = Line.find_first_of(Blanks);
    const std::string_view Id = Line.substr(0, Blank);
    const std::string_view Pattern =
        Blank == std::string_view::npos ? "" : Trimmed(Line.substr(Blank));
    if (Pattern.empty())
        throw GateFileError(At(Name, Number) + "a rule id or \"*\" and a pattern expected, not \"" +
                            std::string(Line) + "\"");
    Entry Made;
    Made.Where = Name + ":" + std::to_string(Number);
    Made.Pattern = Pattern;
    if (Id != "*") {
        Made.Rule = RuleById(Id);
        if (Made.Rule == nullptr)
            throw GateFileError(At(Name, Number) + "unknown rule \"" + std::string(Id) + "\"");
    }
    Entries.push_back(std::move(Made));
}

const IgnoreList::Entry* IgnoreList::Match(const RuleInfo& Rule, std::string_view Path) {
    const std::string Text(Path);
    const Entry* First = nullptr;
    for (Entry& Each : Entries) {
        if (First != nullptr && Each.Matched)
            continue; // the answer is known, and so is this line's use
        if ((Each.Rule == nullptr || Each.Rule == &Rule) &&
            ::fnmatch(Each.Pattern.c_str(), Text.c_str(), 0) == 0) {
            Each.Matched = true;
            if (First == nullptr)
                First = &Each;
        }
    }
    return First;
}

// ---------------------------------------------------------------------------------------------

Baseline Baseline::Read(const std::string& File) {
    Baseline Made;
    Made.Name = File;
    EachLineOf(File,
               [&Made](std::string_view Line, std::size_t Number) { Made.AddLine(Line, Number); });
    Made.Index();
    return Made;
}

namespace {

// The fields kept of a finding, in this order, each as its size and its bytes.
enum KeptField : std::size_t {
    KeptPrint,
    KeptAlsoPrint,
    KeptView,
    KeptText,
    KeptTextBase64,
    KeptLevel,
    KeptAlsoLevel,
    KeptPath,
    KeptPathBase64,
    KeptFields
};

constexpr const char* KeptKeys[KeptFields] = {
    "fingerprint", "also_fingerprint", "view", "text",        "text_base64",
    "level",       "also_level",       "path", "path_base64",
};

// A field's size as LEB128 of the size plus one, 0 for a field the line does not have: most
// fields take one byte.
char* PutSize(char* Out, std::size_t Value) {
    for (; Value >= 0x80; Value >>= 7)
        *Out++ = static_cast<char>((Value & 0x7f) | 0x80);
    *Out++ = static_cast<char>(Value);
    return Out;
}

std::size_t SizeSize(std::size_t Value) {
    std::size_t Bytes = 1;
    for (; Value >= 0x80; Value >>= 7)
        ++Bytes;
    return Bytes;
}

const char* GetSize(const char* In, std::size_t& Value) {
    Value = 0;
    for (unsigned Shift = 0;; Shift += 7) {
        const auto Byte = static_cast<unsigned char>(*In++);
        Value |= static_cast<std::size_t>(Byte & 0x7f) << Shift;
        if (Byte < 0x80)
            return In;
    }
}

std::uint64_t HashOf(std::string_view Print) {
    return std::hash<std::string_view>{}(Print);
}

} // namespace

void Baseline::AddLine(std::string_view Line, std::size_t Number) {
    if (Trimmed(Line).empty())
        return;
    const Json Object = Json::parse(Line, nullptr, false);
    if (!Object.is_object() || !Object.contains("type") || !Object["type"].is_string())
        throw GateFileError(At(Name, Number) + "not an object of a jsonl run");
    if (Object["type"] == "error")
        throw GateFileError(At(Name, Number) +
                            "the run it records ended in an error: a baseline is a whole run");
    if (Object["type"] != "finding" || !Object.contains("rule") || Object["rule"].is_null())
        return; // pages, entries and the findings no rule names are nobody's baseline
    const auto Wrong = [&](const std::string& What) {
        return GateFileError(At(Name, Number) + What);
    };
    const auto RuleOf = [&](const char* Key) {
        if (!Object[Key].is_string())
            throw Wrong(std::string("\"") + Key + "\" is not a string");
        const std::string Id = Object[Key];
        const RuleInfo* Rule = RuleById(Id);
        if (Rule == nullptr)
            throw Wrong("unknown rule \"" + Id + "\"");
        return Rule;
    };
    const bool Also = Object.contains("also_rule");
    const RuleInfo* Rules[2] = {RuleOf("rule"), Also ? RuleOf("also_rule") : nullptr};
    std::string_view Values[KeptFields];
    bool Present[KeptFields] = {};
    for (std::size_t I = 0; I < KeptFields; ++I) {
        const auto Found = Object.find(KeptKeys[I]);
        if ((I == KeptPrint || (I == KeptAlsoPrint && Also)) &&
            (Found == Object.end() || !Found->is_string()))
            throw Wrong(std::string("a finding without its ") + KeptKeys[I]);
        if (Found == Object.end() || (I == KeptAlsoPrint && !Also))
            continue;
        if (!Found->is_string())
            throw Wrong(std::string("\"") + KeptKeys[I] + "\" is not a string");
        Values[I] = Found->get_ref<const std::string&>();
        Present[I] = true;
    }
    std::size_t Size = 0;
    for (std::size_t I = 0; I < KeptFields; ++I)
        Size += SizeSize(Present[I] ? Values[I].size() + 1 : 0) + Values[I].size();
    char* Out = Room(Size);
    const std::uint64_t Start = (static_cast<std::uint64_t>(Blocks.size() - 1) << 32) |
                                static_cast<std::uint64_t>(Out - Blocks.back().get());
    for (std::size_t I = 0; I < KeptFields; ++I) {
        Out = PutSize(Out, Present[I] ? Values[I].size() + 1 : 0);
        Out = std::copy(Values[I].begin(), Values[I].end(), Out);
    }
    for (std::size_t I = 0; I < (Also ? 2u : 1u); ++I) {
        if (Entries.size() >= std::numeric_limits<std::uint32_t>::max())
            throw Wrong("more findings than a baseline holds");
        Entry Made;
        Made.At = Start;
        Made.Rule = static_cast<std::uint8_t>(Rules[I] - AllRules().data());
        Made.Also = I == 1;
        Entries.push_back(Made);
    }
}

// Lines go into blocks of 1 MiB, a longer one into a block of its own: the kept text grows
// without ever being copied to a larger place.
char* Baseline::Room(std::size_t Size) {
    constexpr std::size_t Usual = std::size_t{1} << 20;
    if (Blocks.empty() || BlockSize - BlockUsed < Size) {
        BlockSize = std::max(Usual, Size);
        Blocks.push_back(std::make_unique_for_overwrite<char[]>(BlockSize));
        BlockUsed = 0;
    }
    char* Free = Blocks.back().get() + BlockUsed;
    BlockUsed += Size;
    return Free;
}

std::string_view Baseline::Field(std::uint64_t At, std::size_t Which, bool* Present) const {
    const char* Next = Blocks[At >> 32].get() + (At & 0xFFFFFFFFu);
    for (std::size_t I = 0;; ++I) {
        std::size_t Length = 0;
        Next = GetSize(Next, Length);
        const bool Here = Length > 0;
        Length -= Here ? 1 : 0;
        if (I == Which) {
            if (Present != nullptr)
                *Present = Here;
            return {Next, Length};
        }
        Next += Length;
    }
}

std::string_view Baseline::PrintOf(const Entry& Each) const {
    return Field(Each.At, Each.Also ? KeptAlsoPrint : KeptPrint);
}

// Sorts the fingerprints for Take; of a fingerprint given twice, the first is the one.
void Baseline::Index() {
    ByPrint.reserve(Entries.size());
    for (std::size_t I = 0; I < Entries.size(); ++I)
        ByPrint.emplace_back(HashOf(PrintOf(Entries[I])), static_cast<std::uint32_t>(I));
    const auto Before = [this](const auto& Left, const auto& Right) {
        if (Left.first != Right.first)
            return Left.first < Right.first;
        const int Order = PrintOf(Entries[Left.second]).compare(PrintOf(Entries[Right.second]));
        return Order != 0 ? Order < 0 : Left.second < Right.second;
    };
    std::sort(ByPrint.begin(), ByPrint.end(), Before);
    const auto Same = [this](const auto& Left, const auto& Right) {
        return Left.first == Right.first &&
               PrintOf(Entries[Left.second]) == PrintOf(Entries[Right.second]);
    };
    for (std::size_t I = 1; I < ByPrint.size(); ++I)
        if (Same(ByPrint[I - 1], ByPrint[I]))
            Entries[ByPrint[I].second].Repeated = true;
    ByPrint.erase(std::unique(ByPrint.begin(), ByPrint.end(), Same), ByPrint.end());
    ByPrint.shrink_to_fit();
}

bool Baseline::Take(std::string_view Fingerprint) {
    const std::uint64_t Hash = HashOf(Fingerprint);
    auto Found =
        std::lower_bound(ByPrint.begin(), ByPrint.end(), Hash,
                         [](const auto& Each, std::uint64_t Key) { return Each.first < Key; });
    for (; Found != ByPrint.end() && Found->first == Hash; ++Found) {
        Entry& Each = Entries[Found->second];
        if (PrintOf(Each) == Fingerprint) {
            Each.Taken = true;
            return true;
        }
    }
    return false;
}

std::size_t Baseline::FixedCount() const {
    std::size_t Count = 0;
    for (const Entry& Each : Entries)
        Count += !Each.Repeated && !Each.Taken && Looked[Each.Rule] ? 1u : 0u;
    return Count;
}

std::size_t Baseline::NotCheckedCount() const {
    std::size_t Count = 0;
    for (const Entry& Each : Entries)
        Count += !Each.Repeated && !Looked[Each.Rule] ? 1u : 0u;
    return Count;
}

void Baseline::EachFixed(const std::function<void(const FixedFinding&)>& Add) const {
    for (const Entry& Each : Entries) {
        if (Each.Repeated || Each.Taken || !Looked[Each.Rule])
            continue;
        const RuleInfo& Rule = AllRules()[Each.Rule];
        const auto Put = [&](Json& Object, const char* Key, std::size_t Which, bool Always) {
            bool Present = false;
            const std::string_view Value = Field(Each.At, Which, &Present);
            if (Present || Always)
                Object[Key] = Value;
        };
        Json Object = Json::object();
        Put(Object, "view", KeptView, true);
        Put(Object, "text", KeptText, true);
        Put(Object, "text_base64", KeptTextBase64, false);
        Object["type"] = "fixed";
        Object["rule"] = Rule.Id;
        Put(Object, "level", Each.Also ? KeptAlsoLevel : KeptLevel, true);
        Put(Object, "path", KeptPath, true);
        Put(Object, "path_base64", KeptPathBase64, false);
        const std::string Print(PrintOf(Each));
        Object["fingerprint"] = Print;
        Add({std::string(Rule.Id), Print, DumpJson(Object)});
    }
}

// ---------------------------------------------------------------------------------------------

Gate::Gate(const RunContext& Run, FailLevel Fail, IgnoreList Ignoring, Baseline* Earlier,
           bool WithFingerprints)
    : Context(Run), FailOn(Fail), Ignore(std::move(Ignoring)), Known(Earlier),
      Prints(WithFingerprints || Earlier != nullptr) {
    if (Known != nullptr) {
        std::array<bool, RuleCount> Checked{};
        for (const RuleInfo& Rule : AllRules())
            Checked[static_cast<std::size_t>(Rule.Rule) - 1] = RuleChecked(Rule, Run);
        Known->Checking(Checked);
    }
}

bool RuleChecked(const RuleInfo& Rule, const RunContext& Run) {
    switch (Rule.Rule) {
    case FindingRule::CaseCollision:
    case FindingRule::NotNfc:
        return Run.CheckNames;
    case FindingRule::PageCaseMismatch:
    case FindingRule::BrokenLink:
    case FindingRule::LinkCaseMismatch:
    case FindingRule::BrokenFragment:
    case FindingRule::PageUnreadable:
        return Run.CheckLinks;
    default:
        return true;
    }
}

const RecordMarks& Gate::Mark(ViewName View, const Record& Line) {
    Marks = {};
    if (Line.Type != RecordType::Finding)
        return Marks;
    const RecordRules Rules = RulesOf(Line);
    if (Rules.Count == 0) {
        ++Unnamed;
        return Marks;
    }
    std::string Path;
    for (std::size_t I = 0; I < Rules.Count; ++I) {
        const RuleInfo& Rule = *Rules.Rules[I];
        FindingMark& Mark = Marks.Rules[I];
        if (Prints)
            Mark.Fingerprint = Table.Next(View, Rule, Line, Context);
        if (!Ignore.Empty()) {
            if (I == 0)
                Path = MatchedPath(View, Line, Context);
            if (const IgnoreList::Entry* By = Ignore.Match(Rule, Path))
                Mark.IgnoredBy = By->Where;
        }
        if (Known != nullptr)
            Mark.State =
                Known->Take(Mark.Fingerprint) ? BaselineState::Unchanged : BaselineState::New;
        if (Mark.Suppressed())
            ++Ignored;
        else if (Mark.State == BaselineState::Unchanged)
            ++KnownCount;
        else
            ++Counted[static_cast<std::size_t>(Rule.Rule) - 1];
    }
    return Marks;
}

bool Gate::Fails() const {
    if (FailOn == FailLevel::Never)
        return false;
    if (FailOn == FailLevel::Warning && Unnamed > 0)
        return true;
    for (const RuleInfo& Rule : AllRules())
        if (Counted[static_cast<std::size_t>(Rule.Rule) - 1] > 0 &&
            (FailOn == FailLevel::Warning || Rule.Severity == Level::Error))
            return true;
    return false;
}

std::string Gate::Summary(std::size_t Fixed) const {
    std::uint64_t Total = Unnamed;
    std::string PerRule;
    for (const RuleInfo& Rule : AllRules()) {
        const std::uint64_t Count = Counted[static_cast<std::size_t>(Rule.Rule) - 1];
        Total += Count;
        if (Count > 0)
            PerRule.append(PerRule.empty() ? "" : ", ")
                .append(Rule.Id)
                .append(" ")
                .append(std::to_string(Count));
    }
    const std::uint64_t NotChecked = Known != nullptr ? Known->NotCheckedCount() : 0;
    if (Total == 0 && Ignored == 0 && KnownCount == 0 && Fixed == 0 && NotChecked == 0)
        return {};
    std::string Line = std::to_string(Total) + (Total == 1 ? " finding" : " findings");
    if (!PerRule.empty())
        Line.append(" (").append(PerRule).append(")");
    const auto Add = [&Line](std::uint64_t Count, std::string_view What) {
        if (Count > 0)
            Line.append("; ").append(std::to_string(Count)).append(" ").append(What);
    };
    Add(Ignored, "ignored");
    Add(KnownCount, "known");
    Add(Fixed, "fixed");
    Add(NotChecked, "not checked");
    return Line;
}

std::vector<const IgnoreList::Entry*> Gate::Unmatched() const {
    std::vector<const IgnoreList::Entry*> Found;
    for (const IgnoreList::Entry& Each : Ignore.All())
        if (!Each.Matched && (Each.Rule == nullptr || RuleChecked(*Each.Rule, Context)))
            Found.push_back(&Each);
    return Found;
}

} // namespace tamrisk
