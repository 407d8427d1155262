#include "cli/Outputs.h"

#include "cli/Baseline.h"
#include "cli/Encoding.h"
#include "cli/Messages.h"
#include "cli/Settings.h"
#include "rtl/IoError.h"
#include "rtl/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace tamrisk {

// One place the run writes to, and the writer that fills it.
struct Outputs::Output {
    std::string Name; // in messages: the file as given, "stdout", "GITHUB_STEP_SUMMARY=FILE"
    bool ToStdout = false;
    bool IsSummary = false;
    Format Which = Format::Text;
    OutputPlace Place;
    std::unique_ptr<OutputFile> File; // null for stdout
    LineOutput* Target = nullptr;     // what the writer writes to
    std::unique_ptr<FormatWriter> Writer;
    bool IsBaseline = false;  // the baseline the run read: left as it was unless the run completes
    int Failed = 0;           // the errno that ended it
    std::string FailedText;   // or the message, for a failure that is no I/O error
    bool FailedAtEnd = false; // while it was finished
};

class Outputs::Fan final : public FormatWriter {
public:
    explicit Fan(std::vector<Output>& Each) : Outputs(Each) {}

    void Begin() override {
        Each([](FormatWriter& Writer) { Writer.Begin(); });
    }
    void Add(ViewName View, const Record& Line, const RecordMarks& Marks) override {
        Each([&](FormatWriter& Writer) { Writer.Add(View, Line, Marks); });
    }
    void BeginChecks() override {
        Each([](FormatWriter& Writer) { Writer.BeginChecks(); });
    }
    void Finish(std::string_view) override {}

private:
    template <typename Fn> void Each(Fn&& Call) {
        bool AnyLeft = false;
        for (Output& One : Outputs) {
            if (One.Failed != 0)
                continue;
            try {
                Call(*One.Writer);
                AnyLeft = true;
            } catch (const IoError& Error) {
                One.Failed = Error.ErrorCode();
            }
        }
        if (!AnyLeft)
            throw NothingLeftToWrite{};
    }
    std::vector<Output>& Outputs;
};

Outputs::Outputs(const RunSettings& Settings) : Run(Settings) {
    for (const FormatRequest& Request : Run.Formats) {
        Output One;
        One.Name = Request.File.empty() ? "stdout" : Request.File;
        One.ToStdout = Request.File.empty();
        One.Which = Request.Which;
        if (!One.ToStdout)
            One.Place = PlaceOfOutput(Request.File);
        All.push_back(std::move(One));
    }
    Fanout = std::make_unique<Fan>(All);
}

FormatWriter& Outputs::Writers() {
    return *Fanout;
}

Outputs::~Outputs() {
    for (Output& One : All)
        One.Writer.reset(); // before the outputs they write to
}

std::string Outputs::CheckPlaces(int OutFd) {
    if (std::all_of(All.begin(), All.end(), [](const Output& One) { return One.ToStdout; }))
        return {}; // stdout alone cannot meet a file
    const auto Described = [](const Output& One) { return PrintedPathText(One.Name); };
    struct stat Info {};
    const bool StdoutUsed =
        std::any_of(All.begin(), All.end(), [](const Output& One) { return One.ToStdout; });
    OutputPlace Stdout;
    if (StdoutUsed && OutFd >= 0 && ::fstat(OutFd, &Info) == 0 && S_ISREG(Info.st_mode)) {
        Stdout.What = OutputPlace::Kind::Regular;
        Stdout.Device = Info.st_dev;
        Stdout.Inode = Info.st_ino;
    }
    for (std::size_t I = 0; I < All.size(); ++I) {
        Output& One = All[I];
        if (One.ToStdout)
            continue;
        if (One.Place.What == OutputPlace::Kind::Stdout && StdoutUsed)
            return Described(One) + " is stdout, where another format goes already";
        if (One.Place.SameFile(Stdout))
            return Described(One) + " is the file that stdout writes to, where another format "
                                    "goes already";
        for (std::size_t J = 0; J < I; ++J)
            if (!All[J].ToStdout && One.Place.SameFile(All[J].Place))
                return Described(All[J]) + " and " + Described(One) +
                       " are one file: give each format a file of its own";
    }
    // The inputs read before the run; the baseline may be written over, as it is read whole first.
    std::vector<std::pair<OutputPlace, std::string_view>> Inputs{
        {PlaceOfOutput(Run.CheckListPath), "the check list"}};
    if (!Run.IgnoreFile.empty())
        Inputs.emplace_back(PlaceOfOutput(Run.IgnoreFile), "the ignore file");
    if (!Run.ConfigFile.empty())
        Inputs.emplace_back(PlaceOfOutput(Run.ConfigFile), "the configuration file");
    if (!Run.CacheFile.empty()) // read before the run and written after it: no output's place
        Inputs.emplace_back(PlaceOfOutput(Run.CacheFile), "the link cache");
    const OutputPlace Known =
        Run.BaselineFile.empty() ? OutputPlace{} : PlaceOfOutput(Run.BaselineFile);
    const bool AnyExisting = std::any_of(All.begin(), All.end(), [](const Output& One) {
        return One.Place.What == OutputPlace::Kind::Regular;
    });
    for (Output& One : All) {
        if (One.ToStdout)
            continue;
        One.IsBaseline = One.Place.SameFile(Known); // no baseline: a place that is no file
        for (const auto& [Input, What] : Inputs)
            if (One.Place.SameFile(Input))
                return Described(One) + " is " + std::string(What) +
                       ": an output may not replace an input";
    }
    // A page of the check list, which the run reads: only an existing file can be one.
    if (!AnyExisting)
        return {};
    // A pipe is read once, by the run; and opening it here would wait for its writer.
    if (::stat(Run.CheckListPath.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return {};
    try {
        TextFile List(Run.CheckListPath);
        std::string Page;
        while (!List.Eof()) {
            Page.assign(Run.SiteDirectory);
            Page.append(List.ReadLine());
            if (Page.find('\0') != std::string::npos || ::stat(Page.c_str(), &Info) != 0 ||
                !S_ISREG(Info.st_mode))
                continue;
            for (const Output& One : All)
                if (!One.ToStdout && One.Place.What == OutputPlace::Kind::Regular &&
                    One.Place.Device == Info.st_dev && One.Place.Inode == Info.st_ino)
                    return Described(One) + " is a page of the check list: an output may not "
                                            "replace an input";
        }
    } catch (...) {
        // The run meets the same error, and says so in its place.
    }
    return {};
}

std::string Outputs::Open(int OutFd) {
    if (!Run.StepSummary.empty()) {
        Output One;
        One.Name = "GITHUB_STEP_SUMMARY=" + Run.StepSummary;
        One.IsSummary = true;
        One.Place = PlaceOfOutput(Run.StepSummary);
        All.push_back(std::move(One));
    }
    for (Output& One : All) {
        try {
            if (One.ToStdout) {
                StdOut = std::make_unique<LineOutput>(OutFd);
                One.Target = StdOut.get();
            } else {
                One.File = std::make_unique<OutputFile>(
                    One.IsSummary ? Run.StepSummary : One.Name, One.Place,
                    One.IsSummary ? OutputFile::Mode::Append : OutputFile::Mode::Replace);
                One.Target = &One.File->Output();
            }
            if (One.IsSummary) {
                One.Writer = MakeGithubSummaryWriter(*One.Target, Run);
            } else {
                WriterPlace Place;
                Place.ToFile = One.File != nullptr;
                Place.SpoolFolder = SpoolFolderFor(One.File ? &One.Place : nullptr);
                One.Writer = MakeWriter(One.Which, *One.Target, Run, Place);
            }
        } catch (const IoError& Failed) {
            return OutputErrorLine(One.Name, Failed.ErrorCode(), Failed.what());
        }
    }
    return {};
}

std::vector<ListingSkip> Outputs::OwnFiles() const {
    std::vector<ListingSkip> Skip;
    for (const Output& One : All)
        if (One.File && One.Place.FolderKnown) {
            Skip.push_back({One.Place.FolderDevice, One.Place.FolderInode, One.Place.Name});
            if (!One.File->TemporaryName().empty())
                Skip.push_back(
                    {One.Place.FolderDevice, One.Place.FolderInode, One.File->TemporaryName()});
        }
    return Skip;
}

bool Outputs::AnyLeftAfterError() {
    bool AnyLeft = false;
    for (Output& One : All) {
        if (One.Failed == 0)
            One.Failed = One.Target->FailedWith();
        AnyLeft = AnyLeft || One.Failed == 0;
    }
    return AnyLeft;
}

Outputs::Ending Outputs::Finish(const std::string& Error, bool Completed, const Baseline* Fixed) {
    Ending End;
    // Stdout alone and the run end as one, as the plain run always has: see Ending.
    const bool StdoutAlone = All.size() == 1 && All.front().ToStdout;
    for (Output& One : All) {
        if (One.Failed != 0)
            continue;
        if (!Completed && One.IsBaseline) {
            One.File->Discard(); // the next run still has the baseline it needs
            End.Notes.append("tamrisk-cli: " + PrintedPathText(One.Name) +
                             ": left as it was: the run did not complete.\n");
            continue;
        }
        try {
            // Made again for each writer that takes them: a baseline can be huge.
            if (Fixed != nullptr && One.Writer->TakesFixed())
                Fixed->EachFixed([&](const FixedFinding& Gone) { One.Writer->AddFixed(Gone); });
            One.Writer->Finish(Error);
            if (One.File)
                One.File->Commit();
            else
                StdOut->Flush();
        } catch (const IoError& Failed) {
            One.Failed = Failed.ErrorCode();
            One.FailedAtEnd = true;
        } catch (...) {
            One.Failed = -1;
            One.FailedText = CurrentErrorText();
        }
    }
    for (Output& One : All) {
        if (One.Failed == 0)
            continue;
        if (One.File)
            One.File->Discard(); // whole or not there
        End.StdoutAloneFailed = StdoutAlone;
        if (One.ToStdout && One.Failed == EPIPE) {
            End.PipeClosed = true; // the reader went away: nothing to say, and nobody to say it to
            continue;
        }
        if (StdoutAlone && One.FailedAtEnd && !Error.empty())
            continue;
        End.Failed = true;
        End.Notes.append(One.Failed > 0 ? OutputErrorLine(One.Name, One.Failed)
                                        : "tamrisk-cli: " + PrintedPathText(One.Name) + ": " +
                                              One.FailedText + "\n");
    }
    for (Output& One : All)
        One.Writer.reset(); // before the outputs they write to
    All.clear();
    StdOut.reset();
    return End;
}

} // namespace tamrisk
