/*
 * Decides for each rule of a finding whether it is ignored, known from the baseline or counted,
 * and derives the run's verdict and summary from the counters. Mark must see the records in output
 * order, since repeated findings are told apart by their ordinal. Fails, Summary and Unmatched
 * read what Mark has gathered, so they give their final answer only after the last record.
 */
#include "cli/Gate.h"

#include "cli/Settings.h"

#include <utility>

namespace tamrisk {

namespace {

// What an ignore pattern is matched against: the path below the site, "CNAME" or "docs/Old" for
// a folder, however the site folder was typed.
std::string MatchedPath(ViewName View, const Record& Line, const RunSettings& Run) {
    // A listed folder "site/docs/Old/" and a report path "/docs/Old" both end up as "docs/Old", so
    // one pattern fits every view.
    std::string_view Path = SiteRelativePath(View, Line, Run);
    while (Path.starts_with('/'))
        Path.remove_prefix(1);
    if (Path.size() > 1 && Path.ends_with('/'))
        Path.remove_suffix(1);
    return std::string(Path);
}

} // namespace

// A baseline turns fingerprints on whatever WithFingerprints says, since Mark looks findings up by
// them. Run and Earlier are not copied and must outlive the Gate.
Gate::Gate(const RunSettings& Run, FailLevel Fail, IgnoreList Ignoring, Baseline* Earlier,
           bool WithFingerprints)
    : Context(Run), FailOn(Fail), Ignore(std::move(Ignoring)), Known(Earlier),
      Prints(WithFingerprints || Earlier != nullptr) {
    // The baseline learns which rules this run looks for before the first finding is looked up.
    // Rule values serve as indexes less one, here and in Counted.
    if (Known != nullptr) {
        std::array<bool, RuleCount> Checked{};
        for (const RuleInfo& Rule : AllRules())
            Checked[static_cast<std::size_t>(Rule.Rule) - 1] = RuleChecked(Rule, Run);
        Known->Checking(Checked);
    }
}

bool RuleChecked(const RuleInfo& Rule, const RunSettings& Run) {
    switch (Rule.Rule) {
    case FindingRule::CaseCollision:
    case FindingRule::NotNfc:
        return Run.Audit.Names;
    case FindingRule::PageCaseMismatch:
    case FindingRule::BrokenLink:
    case FindingRule::LinkCaseMismatch:
    case FindingRule::BrokenFragment:
        return Run.Audit.Links;
    case FindingRule::UnreferencedFile:
    case FindingRule::UnreachablePage:
        return Run.Audit.Orphans;
    case FindingRule::PageUnreadable: // said by whichever check reads the pages
        return Run.Audit.Links || Run.Audit.External || Run.Audit.Orphans || Run.Audit.Content;
    // A rule that is neither a content nor an external rule counts as checked in every run, so a
    // new rule that depends on another check needs a case above.
    default:
        if (IsContentRule(Rule.Rule))
            return Run.Audit.Content;
        return !IsExternalRule(Rule.Rule) || Run.Audit.External;
    }
}

const RecordMarks& Gate::Mark(ViewName View, const Record& Line) {
    Marks = {};
    if (Line.Type != RecordType::Finding)
        return Marks;
    const RecordRules Rules = RulesOf(Line);
    // A finding without a rule can be neither ignored nor known; it is only counted.
    if (Rules.Count == 0) {
        ++Unnamed;
        return Marks;
    }
    std::string Path;
    for (std::size_t I = 0; I < Rules.Count; ++I) {
        const RuleInfo& Rule = *Rules.Rules[I];
        FindingMark& Mark = Marks.Rules[I];
        // Made even for a finding that turns out to be ignored: Next also advances the ordinal,
        // and skipping one would change the fingerprints of later findings with the same key.
        if (Prints)
            Mark.Fingerprint = Table.Next(View, Rule, Line, Context);
        if (!Ignore.Empty()) {
            // Both rules of a record share one path, worked out only when there are ignore lines.
            if (I == 0)
                Path = MatchedPath(View, Line, Context);
            if (const IgnoreList::Entry* By = Ignore.Match(Rule, Path))
                Mark.IgnoredBy = By->Where;
        }
        if (Known != nullptr)
            Mark.State =
                Known->Take(Mark.Fingerprint) ? BaselineState::Unchanged : BaselineState::New;
        // Each rule goes into exactly one counter, and ignored wins over known. If one rule of a
        // record is ignored and the other is new, Ignored and one entry of Counted rise by one,
        // and only the latter can fail the run.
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
    if (FailsAt(Level::Warning, FailOn) && Unnamed > 0)
        return true;
    for (const RuleInfo& Rule : AllRules())
        if (Counted[static_cast<std::size_t>(Rule.Rule) - 1] > 0 && FailsAt(Rule.Severity, FailOn))
            return true;
    return false;
}

std::string Gate::Summary(std::size_t Fixed) const {
    // The total includes findings without a rule, so the counts in parentheses may add up to less:
    // two findings of a rule X, one without a rule and three ignored give "3 findings (X 2); 3
    // ignored".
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
    // A run with only ignored or known findings still gets a line, which then starts with "0
    // findings".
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
    // An entry whose rule was not checked had no chance to match, so it is left out; an entry
    // without a rule is listed whenever it matched nothing.
    for (const IgnoreList::Entry& Each : Ignore.All())
        if (!Each.Matched && (Each.Rule == nullptr || RuleChecked(*Each.Rule, Context)))
            Found.push_back(&Each);
    return Found;
}

} // namespace tamrisk
