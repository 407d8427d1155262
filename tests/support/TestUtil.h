#pragma once

#include "rtl/RecordLine.h"
#include "rtl/ReportView.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace tamrisk::test {

// A folder of its own for one test, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return Root; }
    // The folder as a text with a trailing "/".
    std::string Prefix() const { return Root.string() + "/"; }

    // Writes Bytes to the file at Relative (folders made as needed) and returns its full path.
    std::string Write(const std::string& Relative, std::string_view Bytes) const;
    std::string MakeFolder(const std::string& Relative) const;

private:
    std::filesystem::path Root;
};

// A view that keeps each record's line, for comparing, and what a machine reads of it.
class RecordingView : public ReportView {
public:
    struct Kept {
        RecordType Type;
        FindingRule Rule;
        FindingRule AlsoRule;
        std::string Path;
        std::int64_t Size, Line, Column, CheckListLine, Count;
        std::string Tag;
        std::string Target = {}, Reference = {}, Message = {};
    };

    void Clear() override {
        Lines.clear();
        Records.clear();
        ++Clears;
    }
    void Add(const Record& R) override {
        Records.push_back({R.Type, R.Rule, R.AlsoRule, std::string(R.Path), R.Size, R.Line,
                           R.Column, R.CheckListLine, R.Count, std::string(R.Tag),
                           std::string(R.Target), std::string(R.Reference),
                           std::string(R.Message)});
        ShowRecordLine(R, [this](std::string_view Line) { Lines.emplace_back(Line); });
        if (OnLine)
            OnLine(Lines.back());
    }
    void MakeReadOnly() override { ReadOnly = true; }

    // The records' types, in order.
    std::vector<RecordType> Types() const {
        std::vector<RecordType> All;
        for (const Kept& R : Records)
            All.push_back(R.Type);
        return All;
    }

    // Acts when a line arrives, as a user or another program might meanwhile.
    std::function<void(const std::string&)> OnLine;

    std::vector<std::string> Lines;
    std::vector<Kept> Records;
    int Clears = 0;
    bool ReadOnly = false;
};

// Runs Fn with the process's current folder set to Folder, and restores it.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& Folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path Saved;
};

// The descriptors this process holds open now, for checking that nothing leaked.
int OpenDescriptorCount();

// The threads the process runs now.
int ThreadCount();
// Whether the count of threads comes down to Count within a few seconds: a thread that has been
// joined can still be listed for a moment, until the kernel has reaped it.
bool ThreadCountComesTo(int Count);

// Lowers the soft limit on open descriptors so that exactly FreeSlots more can be opened (the gaps
// below the limit are filled), and puts everything back when it goes.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int FreeSlots);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit Saved{};
    std::vector<int> Fillers;
};

// Runs Body as a user that permissions bind. When the suite runs as root, Body runs in a forked child
// that has dropped to "nobody" (no supplementary groups, nobody's group and user ids, no way back),
// and the child's failures count as a failure of the calling test; Fixtures is opened to others
// first so that the child can reach what it holds (it still cannot write there). Otherwise Body
// simply runs. Skips the test when the suite runs as root and there is no "nobody".
void RunUnprivileged(const TempDir& Fixtures, const std::function<void()>& Body);

} // namespace tamrisk::test
