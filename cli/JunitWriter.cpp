#include "cli/Encoding.h"
#include "cli/FormatWriter.h"
#include "cli/LineOutput.h"
#include "cli/OutputFile.h"
#include "cli/Settings.h"
#include "cli/Spool.h"
#include "rtl/IoError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <libxml/xmlwriter.h>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tamrisk {

namespace {

const xmlChar* X(const char* Text) {
    return reinterpret_cast<const xmlChar*>(Text);
}
const xmlChar* X(const std::string& Text) {
    return X(Text.c_str());
}

// An XML text writer over a memory buffer that is drained after each step: libxml2 never calls
// back into code that may throw, and nothing piles up in the buffer.
class XmlText {
public:
    XmlText()
        : Buffer(xmlBufferCreate()), Writer(Buffer ? xmlNewTextWriterMemory(Buffer, 0) : nullptr) {
        if (Writer == nullptr)
            throw std::bad_alloc();
    }
    ~XmlText() {
        xmlFreeTextWriter(Writer);
        xmlBufferFree(Buffer);
    }
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;

    void StartDocument() { Check(xmlTextWriterStartDocument(Writer, "1.0", "UTF-8", nullptr)); }
    void Start(const char* Name) { Check(xmlTextWriterStartElement(Writer, X(Name))); }
    void End() { Check(xmlTextWriterEndElement(Writer)); }
    void EndDocument() { Check(xmlTextWriterEndDocument(Writer)); }
    // Values are made safe here: XML 1.0 cannot carry every byte a name may hold.
    void Attribute(const char* Name, std::string_view Value) {
        Check(xmlTextWriterWriteAttribute(Writer, X(Name), X(XmlSafe(Value))));
    }
    void Attribute(const char* Name, std::uint64_t Value) {
        Attribute(Name, std::to_string(Value));
    }
    void Text(std::string_view Value) {
        Check(xmlTextWriterWriteString(Writer, X(XmlSafe(Value))));
    }
    void Raw(std::string_view Markup) {
        Check(xmlTextWriterWriteRawLen(Writer, reinterpret_cast<const xmlChar*>(Markup.data()),
                                       static_cast<int>(Markup.size())));
    }

    // Hands what the writer made to Sink and empties the buffer.
    void Drain(const std::function<void(std::string_view)>& Sink) {
        Check(xmlTextWriterFlush(Writer));
        const int Size = xmlBufferLength(Buffer);
        if (Size > 0)
            Sink(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(Buffer)),
                                  static_cast<std::size_t>(Size)));
        xmlBufferEmpty(Buffer);
    }

private:
    static void Check(int Result) {
        if (Result < 0)
            throw std::bad_alloc(); // the memory writer fails for no other reason
    }
    xmlBufferPtr Buffer;
    xmlTextWriterPtr Writer;
};

struct Suite {
    explicit Suite(const std::string& SpoolFolder) : Held(SpoolFolder) {
        // Declared UTF-8, the writer keeps text as it is rather than as character references;
        // the declaration itself belongs to the document, not here.
        Cases.StartDocument();
        Cases.Drain([](std::string_view) {});
    }

    XmlText Cases;
    Spool Held;
    std::uint64_t Tests = 0;
    std::uint64_t Failures = 0;
    std::uint64_t Errors = 0;
    bool CaseOpen = false;

    void Drain() {
        Cases.Drain([this](std::string_view Bytes) { Held.Write(Bytes); });
    }
    void OpenCase(std::string_view Name, std::string_view ClassName) {
        CloseCase();
        Cases.Start("testcase");
        Cases.Attribute("name", Name);
        Cases.Attribute("classname", ClassName);
        CaseOpen = true;
        ++Tests;
    }
    void CloseCase() {
        if (!CaseOpen)
            return;
        Cases.End();
        Cases.Raw("\n");
        CaseOpen = false;
    }
    void Failure(const char* Element, std::string_view Type, std::string_view Text) {
        Cases.Start(Element);
        Cases.Attribute("message", Text);
        Cases.Attribute("type", Type);
        Cases.Text(Text);
        Cases.End();
    }
};

// One suite "report" with a case per check-list line, one suite "listing" with a case per entry
// that has a finding; each finding a failure of its case, an I/O error an error.
class JunitWriter final : public FormatWriter {
public:
    JunitWriter(LineOutput& Target, bool WithChecks, const std::string& SpoolFolder)
        : Out(Target), Checked(WithChecks), Report(SpoolFolder), Listing(SpoolFolder),
          Checks(SpoolFolder) {}

    void Add(ViewName View, const Record& Line, const RecordMarks& Marks) override {
        const RecordRules Rules = Unsuppressed(RulesOf(Line), Marks);
        const std::string Text = PrintedLine(Line);
        if (View == ViewName::Report) {
            const bool NewLine =
                Line.Type == RecordType::Page || Line.Rule == FindingRule::MissingPage;
            if (NewLine || !Report.CaseOpen)
                Report.OpenCase(UniqueName(Line), "tamrisk.report");
            AddFailures(Report, Rules, Text);
            Report.Drain();
            return;
        }
        Report.CloseCase();
        if (View == ViewName::Checks) {
            // A case per finding, named by the place it names: the page and line, or the path.
            ChecksSeen = true;
            Listing.CloseCase();
            if (Rules.Count == 0)
                return; // its one finding is ignored
            std::string Name = PrintedPathText(Line.Path);
            if (Line.Line > 0)
                Name.append(":").append(std::to_string(Line.Line));
            Checks.OpenCase(Name, "tamrisk.checks");
            AddFailures(Checks, Rules, Text);
            Checks.CloseCase();
            Checks.Drain();
            return;
        }
        ListingSeen = true;
        if (Rules.Count == 0)
            return;
        Listing.OpenCase(PrintedPathText(Line.Path), "tamrisk.listing");
        AddFailures(Listing, Rules, Text);
        Listing.CloseCase();
        Listing.Drain();
    }

    void Finish(std::string_view Error) override {
        if (!Error.empty()) {
            Suite& Failed = ChecksSeen ? Checks : ListingSeen ? Listing : Report;
            if (!Failed.CaseOpen)
                Failed.OpenCase("run", ChecksSeen    ? "tamrisk.checks"
                                       : ListingSeen ? "tamrisk.listing"
                                                     : "tamrisk.report");
            Failed.Failure("error", "io-error", Error);
            ++Failed.Errors;
        }
        Report.CloseCase();
        Listing.CloseCase();
        Checks.CloseCase();
        Report.Drain();
        Listing.Drain();
        Checks.Drain();

        XmlText Document;
        const auto ToOut = [this](std::string_view Bytes) { Out.Write(Bytes); };
        Document.StartDocument();
        Document.Start("testsuites");
        Document.Attribute("name", "tamrisk");
        Document.Attribute("tests", Report.Tests + Listing.Tests + Checks.Tests);
        Document.Attribute("failures", Report.Failures + Listing.Failures + Checks.Failures);
        Document.Attribute("errors", Report.Errors + Listing.Errors + Checks.Errors);
        Document.Raw("\n");
        std::vector<std::pair<const char*, Suite*>> Parts{{"report", &Report},
                                                          {"listing", &Listing}};
        if (Checked)
            Parts.emplace_back("checks", &Checks);
        for (auto [Name, Part] : Parts) {
            Document.Start("testsuite");
            Document.Attribute("name", Name);
            Document.Attribute("tests", Part->Tests);
            Document.Attribute("failures", Part->Failures);
            Document.Attribute("errors", Part->Errors);
            Document.Raw("\n"); // closes the start tag before the held cases follow
            Document.Drain(ToOut);
            Part->Held.CopyTo(Out);
            Document.End();
            Document.Raw("\n");
        }
        Document.EndDocument();
        Document.Drain(ToOut);
    }

private:
    // An ignored finding is no failure; a listed entry or a check left with none has no case.
    static RecordRules Unsuppressed(const RecordRules& All, const RecordMarks& Marks) {
        RecordRules Kept;
        for (std::size_t I = 0; I < All.Count; ++I)
            if (!Marks.Rules[I].Suppressed())
                Kept.Rules[Kept.Count++] = All.Rules[I];
        return Kept;
    }

    // A note is a passing case.
    static void AddFailures(Suite& Part, const RecordRules& Rules, std::string_view Text) {
        for (const RuleInfo* Rule : Rules) {
            if (Rule->Severity == Level::Note)
                continue;
            Part.Failure("failure", Rule->Id, Text);
            ++Part.Failures;
        }
    }

    // The page path as printed; a page listed again gets " (2)", " (3)"... after it.
    std::string UniqueName(const Record& Line) {
        const std::string Plain = PrintedPathText(Line.Path);
        const std::uint64_t PlainKey = Hash(Plain);
        std::uint64_t N = std::max<std::uint64_t>(NextSuffix[PlainKey], 1);
        std::string Name;
        for (;; ++N) {
            Name = N == 1 ? Plain : Plain + " (" + std::to_string(N) + ")";
            if (Taken.insert(Hash(Name)).second)
                break;
        }
        NextSuffix[PlainKey] = N + 1;
        return Name;
    }

    static std::uint64_t Hash(std::string_view Text) { return std::hash<std::string_view>{}(Text); }

    LineOutput& Out;
    bool Checked;
    Suite Report;
    Suite Listing;
    Suite Checks;
    bool ListingSeen = false;
    bool ChecksSeen = false;
    // Hashes of the case names given so far, which grow with the check list only; a collision
    // only adds a needless suffix.
    std::unordered_set<std::uint64_t> Taken;
    std::unordered_map<std::uint64_t, std::uint64_t> NextSuffix;
};

} // namespace

std::unique_ptr<FormatWriter> MakeJunitWriter(LineOutput& Out, const RunSettings& Run,
                                              const std::string& SpoolFolder) {
    return std::make_unique<JunitWriter>(Out, Run.Checks(), SpoolFolder);
}

} // namespace tamrisk
