/*
 * Writes a run's records as JSON, one object to a line. Add sets the fields shared by the records
 * first, then those of the first rule, then the gate's marks, and hands the object over to be
 * dumped and written. Keys come out in the order they are set, so moving a statement changes the
 * output. Findings gone since the baseline pass through as ready text, and Finish adds a closing
 * object only when the run failed.
 */
#include "cli/Encoding.h"
#include "cli/FormatWriter.h"
#include "cli/JsonText.h"
#include "cli/LineOutput.h"
#include "cli/Settings.h"

namespace tamrisk {

namespace {

// The switch has no default, so a compiler can warn when a new record type is not handled; Finding
// leaves it for the return at the end.
std::string_view TypeName(RecordType Type) {
    switch (Type) {
    case RecordType::Page:
        return "page";
    case RecordType::File:
        return "file";
    case RecordType::Folder:
        return "folder";
    case RecordType::Finding:
        break;
    }
    return "finding";
}

// A line of the table's locations: the key is there, null while the core does not know it.
void PutPosition(Json& Object, const char* Key, std::int64_t Value) {
    if (Value > 0)
        Object[Key] = Value;
    else
        Object[Key] = nullptr;
}

void PutSize(Json& Object, std::int64_t Size) {
    // Zero is a real size: an empty file gives 0, and only a negative size becomes null.
    if (Size >= 0)
        Object["size"] = Size;
    else
        Object["size"] = nullptr;
}

// One object per record, in output order.
class JsonLinesWriter final : public FormatWriter {
public:
    JsonLinesWriter(LineOutput& Target, const RunSettings& Context) : Out(Target), Run(Context) {}

    void Add(ViewName View, const Record& Line, const RecordMarks& Marks) override {
        Json Object = Json::object();
        Object["view"] = ViewId(View);
        PutBytes(Object, "text", PrintedLine(Line));
        Object["type"] = TypeName(Line.Type);
        const RecordRules Rules = RulesOf(Line);
        if (Line.Type == RecordType::Finding) {
            // A finding may come without a rule; "rule" and "level" are then null rather than left
            // out, so a reader can count on both keys.
            const RuleInfo* Rule = Rules.Count > 0 ? Rules.Rules[0] : nullptr;
            if (Rule != nullptr) {
                Object["rule"] = Rule->Id;
                Object["level"] = LevelName(Rule->Severity);
            } else {
                Object["rule"] = nullptr;
                Object["level"] = nullptr;
            }
            // The first rule has the plain keys and the second the "also_" ones; the names have
            // room for no more than two rules.
            if (Rules.Count > 1) {
                Object["also_rule"] = Rules.Rules[1]->Id;
                Object["also_level"] = LevelName(Rules.Rules[1]->Severity);
            }
            PutBytes(Object, "path", Line.Path);
            // Only the first rule picks the extra fields; a second one adds its id, level and
            // marks. None adds nothing.
            AddFindingFields(Object, Rule == nullptr ? FindingRule::None : Rule->Rule, Line);
            // A folder or page that could not be read, also beside a capital; an external link's
            // message is its reason.
            if (!Line.Message.empty() && (Rule == nullptr || !IsExternalRule(Rule->Rule)))
                PutBytes(Object, "message", Line.Message);
            for (std::size_t I = 0; I < Rules.Count; ++I)
                PutMarks(Object, I == 0 ? "" : "also_", Marks.Rules[I]);
        } else {
            PutBytes(Object, "path", Line.Path);
            if (Line.Type == RecordType::Page || Line.Type == RecordType::File)
                PutSize(Object, Line.Size);
        }
        WriteObject(Object);
        if (Line.Type == RecordType::Page)
            Out.Flush(); // as the text does: the page is read next
    }

    bool TakesFixed() const override { return true; }
    // Object is finished JSON text and skips the dump, so it must hold no line end of its own or
    // it would break the one-object-per-line form.
    void AddFixed(const FixedFinding& Gone) override { Out.Write(Gone.Object + "\n"); }

    void Finish(std::string_view Error) override {
        if (Error.empty())
            return;
        // This object has no "view", and its type is none that TypeName gives, so a reader can
        // tell it from a record.
        Json Object = Json::object();
        Object["type"] = "error";
        PutBytes(Object, "message", Error);
        WriteObject(Object);
    }

private:
    // The gate's marks, after every field of the table: a later run takes this file as its baseline.
    static void PutMarks(Json& Object, const std::string& Prefix, const FindingMark& Mark) {
        // Keys that do not apply are left out, not set to null or false. With the prefix "also_",
        // a suppressed second rule gives "also_suppressed": true.
        if (!Mark.Fingerprint.empty())
            Object[Prefix + "fingerprint"] = Mark.Fingerprint;
        if (Mark.Suppressed())
            Object[Prefix + "suppressed"] = true;
        if (Mark.State != BaselineState::None)
            Object[Prefix + "baseline"] = Mark.State == BaselineState::New ? "new" : "unchanged";
    }

    void AddFindingFields(Json& Object, FindingRule Rule, const Record& Line) {
        switch (Rule) {
        case FindingRule::MissingPage:
            // The path comes from the run's settings, since the record holds just the line within
            // the check list.
            PutBytes(Object, "checklist", Run.CheckListPath);
            PutPosition(Object, "checklist_line", Line.CheckListLine);
            break;
        case FindingRule::TagMisuse:
            PutPosition(Object, "line", Line.Line);
            PutBytes(Object, "tag", Line.Tag);
            break;
        case FindingRule::ClosedUnopened:
        case FindingRule::LeftOpen:
            PutPosition(Object, "line", Line.Line);
            PutPosition(Object, "column", Line.Column);
            PutBytes(Object, "tag", Line.Tag);
            if (Rule == FindingRule::LeftOpen)
                Object["count"] = Line.Count;
            break;
        case FindingRule::Frame:
            PutPosition(Object, "line", Line.Line);
            PutPosition(Object, "column", Line.Column);
            break;
        case FindingRule::CapitalLetter:
        case FindingRule::SizeUnknown:
            Object["entry"] = Line.Entry == ListedEntry::Folder ? "folder" : "file";
            // A folder gets no "size" key at all, while a file of unknown size gets null.
            if (Line.Entry != ListedEntry::Folder)
                PutSize(Object, Line.Size);
            break;
        case FindingRule::BrokenLink:
        case FindingRule::LinkCaseMismatch:
        case FindingRule::BrokenFragment:
            PutPosition(Object, "line", Line.Line);
            // The link rules above differ from the three below only in having a line; "href" and
            // "target" are then shared, each present only when not empty.
            [[fallthrough]];
        case FindingRule::CaseCollision:
        case FindingRule::NotNfc:
        case FindingRule::PageCaseMismatch:
            if (!Line.Reference.empty())
                PutBytes(Object, "href", Line.Reference);
            if (!Line.Target.empty())
                PutBytes(Object, "target", Line.Target);
            break;
        case FindingRule::FolderUnreadable:
            Object["entry"] = "folder";
            break;
        case FindingRule::ExternalBroken:
        case FindingRule::ExternalBlocked:
        case FindingRule::ExternalRateLimited:
        case FindingRule::ExternalTimeout:
        case FindingRule::ExternalFragment:
        case FindingRule::ExternalMoved:
            PutPosition(Object, "line", Line.Line);
            PutBytes(Object, "url", Line.Reference);
            if (Line.Status > 0)
                Object["status"] = Line.Status;
            // Add keeps this same message out of "message" by asking IsExternalRule. That test and
            // these cases must cover the same rules, or the text would appear twice or not at all.
            if (!Line.Message.empty())
                PutBytes(Object, "reason", Line.Message);
            if (!Line.Target.empty())
                PutBytes(Object, "final_url", Line.Target);
            break;
        case FindingRule::DuplicateId:
            // Reference holds a different thing by rule, so the key changes with it: "id" here,
            // "src", "href" or "url" in the cases below.
            PutPosition(Object, "line", Line.Line);
            PutBytes(Object, "id", Line.Reference);
            break;
        case FindingRule::ImgAltMissing:
            PutPosition(Object, "line", Line.Line);
            PutBytes(Object, "src", Line.Reference);
            break;
        case FindingRule::EmptyLink:
        case FindingRule::FolderLinkNoSlash:
            PutPosition(Object, "line", Line.Line);
            // Written even when empty, as "href": "", unlike the cases above that drop an empty
            // one.
            PutBytes(Object, "href", Line.Reference);
            break;
        case FindingRule::MixedContent:
        case FindingRule::InsecureLink:
            PutPosition(Object, "line", Line.Line);
            PutBytes(Object, "url", Line.Reference);
            break;
        case FindingRule::PageUnreadable:
        case FindingRule::UnreferencedFile:
        case FindingRule::UnreachablePage:
        case FindingRule::FaviconMissing:
        // These have nothing to add to the path, which Add has already set.
        case FindingRule::None:
            break;
        }
    }

    void WriteObject(const Json& Object) {
        // The dump is compact and escapes line ends inside strings, so the one added here is the
        // only one. It goes out in the same Write because a terminal is flushed after each.
        std::string Text = DumpJson(Object);
        Text.push_back('\n');
        Out.Write(Text);
    }

    LineOutput& Out;
    const RunSettings& Run;
};

} // namespace

// Both arguments are kept by reference and must outlive the writer.
std::unique_ptr<FormatWriter> MakeJsonLinesWriter(LineOutput& Out, const RunSettings& Run) {
    return std::make_unique<JsonLinesWriter>(Out, Run);
}

} // namespace tamrisk
