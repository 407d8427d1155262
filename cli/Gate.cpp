#include "cli/Gate.h"

#include "cli/JsonText.h"
#include "rtl/TextFile.h"

#include <fnmatch.h>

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

// Each line of Text, its end and a CR before it dropped, to Add.
template <typename AddFn> void EachLine(std::string_view Text, AddFn&& Add) {
    std::size_t Number = 0;
    while (!Text.empty()) {
        const std::size_t End = Text.find('\n');
        std::string_view Line = Text.substr(0, End);
        if (Line.ends_with('\r'))
            Line.remove_suffix(1);
        Add(Line, ++Number);
        if (End == std::string_view::npos)
            break;
        Text.remove_prefix(End + 1);
    }
}

template <typename AddFn> void EachLineOf(const std::string& File, AddFn&& Add) {
    TextFile In(File);
    std::size_t Number = 0;
    while (!In.Eof())
        Add(In.ReadLine(), ++Number);
    In.Close();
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

IgnoreList IgnoreList::Parse(std::string_view Text, const std::string& Name) {
    IgnoreList List;
    List.Name = Name;
    EachLine(Text,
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

const IgnoreList::Entry* IgnoreList::Match(const RuleInfo& Rule, std::string_view Path) const {
    const std::string Text(Path);
    for (const Entry& Each : Entries)
        if ((Each.Rule == nullptr || Each.Rule == &Rule) &&
            ::fnmatch(Each.Pattern.c_str(), Text.c_str(), 0) == 0)
            return &Each;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

Baseline Baseline::Read(const std::string& File) {
    Baseline Made;
    Made.Name = File;
    EachLineOf(File,
               [&Made](std::string_view Line, std::size_t Number) { Made.AddLine(Line, Number); });
    return Made;
}

Baseline Baseline::Parse(std::string_view Text, const std::string& Name) {
    Baseline Made;
    Made.Name = Name;
    EachLine(Text,
             [&Made](std::string_view Line, std::size_t Number) { Made.AddLine(Line, Number); });
    return Made;
}

void Baseline::AddLine(std::string_view Line, std::size_t Number) {
    if (Trimmed(Line).empty())
        return;
    const Json Object = Json::parse(Line, nullptr, false);
    if (!Object.is_object() || !Object.contains("type") || !Object["type"].is_string())
        throw GateFileError(At(Name, Number) + "not an object of a jsonl run");
    if (Object["type"] != "finding" || !Object.contains("rule") || Object["rule"].is_null())
        return; // pages, entries, errors and the findings no rule names are nobody's baseline
    Lines.emplace_back(Line);
    for (const bool Also : {false, true}) {
        if (Also && !Object.contains("also_rule"))
            break;
        const char* Key = Also ? "also_fingerprint" : "fingerprint";
        if (!Object.contains(Key) || !Object[Key].is_string())
            throw GateFileError(At(Name, Number) + "a finding without its " + Key);
        const std::string Print = Object[Key];
        if (Known.try_emplace(Print, Entry{Lines.size() - 1, Also}).second)
            Order.push_back(Print);
    }
}

bool Baseline::Take(const std::string& Fingerprint) {
    const auto Found = Known.find(Fingerprint);
    if (Found == Known.end())
        return false;
    Found->second.Taken = true;
    return true;
}

std::size_t Baseline::FixedCount() const {
    std::size_t Count = 0;
    for (const auto& [Print, Each] : Known)
        Count += Each.Taken ? 0 : 1;
    return Count;
}

std::vector<FixedFinding> Baseline::Fixed() const {
    std::vector<FixedFinding> Gone;
    for (const std::string& Print : Order) {
        const Entry& Each = Known.at(Print);
        if (Each.Taken)
            continue;
        const Json Was = Json::parse(Lines[Each.Line]);
        const std::string Prefix = Each.Also ? "also_" : "";
        Json Object = Json::object();
        Object["view"] = Was.value("view", "");
        Object["text"] = Was.value("text", "");
        if (Was.contains("text_base64"))
            Object["text_base64"] = Was["text_base64"];
        Object["type"] = "fixed";
        Object["rule"] = Was[Prefix + "rule"];
        Object["level"] = Was.value(Prefix + "level", "");
        Object["path"] = Was.value("path", "");
        if (Was.contains("path_base64"))
            Object["path_base64"] = Was["path_base64"];
        Object["fingerprint"] = Print;
        Gone.push_back(
            {Was[Prefix + "rule"].is_string() ? Was[Prefix + "rule"].get<std::string>() : "", Print,
             DumpJson(Object)});
    }
    return Gone;
}

// ---------------------------------------------------------------------------------------------

Gate::Gate(const RunContext& Run, FailLevel Fail, IgnoreList Ignoring, Baseline* Earlier,
           bool WithFingerprints)
    : Context(Run), FailOn(Fail), Ignore(std::move(Ignoring)), Known(Earlier),
      Prints(WithFingerprints || Earlier != nullptr) {}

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
    if (Total == 0 && Ignored == 0 && KnownCount == 0 && Fixed == 0)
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
    return Line;
}

// ---------------------------------------------------------------------------------------------

void GateTap::Append(std::string_view Line, LineKind Kind) {
    if (Kind == LineKind::Finding)
        Through.Mark(View, Record{});
    Inner.Append(Line, Kind);
}

void GateTap::AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) {
    if (Kind == LineKind::Finding)
        Through.Mark(View, Record{});
    Inner.AppendPath(Path, Rest, Kind);
}

} // namespace tamrisk
