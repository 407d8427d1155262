#pragma once

#include "cli/FormatWriter.h"
#include "cli/OutputFile.h"
#include "listing/ListAllFiles.h"

#include <memory>
#include <string>
#include <vector>

namespace tamrisk {

class Baseline;
struct RunSettings;

// Every output has failed: nothing is left to write the run to.
struct NothingLeftToWrite {};

// The places one run writes to, each with the writer that fills it: the formats asked for, in
// their order, and the github format's step summary. Files are made before the run, so one that
// cannot be written stops it before anything is read, and put in place after it, whole or not at
// all. A write that fails ends that output alone: the others go on, and it is named at the end.
class Outputs {
public:
    explicit Outputs(const RunSettings& Run);
    ~Outputs();

    // A usage error when two outputs, or an output and an input, are one file; "" when all is well.
    std::string CheckPlaces(int OutFd);
    // Opens every output and makes its writer; the line for stderr when one cannot be, else "".
    std::string Open(int OutFd);
    // This run's own files, which the listing leaves out.
    std::vector<ListingSkip> OwnFiles() const;

    // Hands what it is given on to the writers of the outputs that have not failed; raises
    // NothingLeftToWrite when none is left.
    FormatWriter& Writers();

    // At an error that ends the run: takes in the failures that came on a timer since the last
    // write (stdout's). False when no output is left: the error reached nobody, and the outputs'
    // failures are what is said.
    bool AnyLeftAfterError();

    // How the outputs ended, for stderr and the exit status. Stdout alone that fails is the end of
    // what is said: the run's error when that came first (its failure then is not told), else its
    // own failure, and never the gate's lines.
    struct Ending {
        std::string Notes;       // a line for each output that failed or was left as it was
        bool Failed = false;     // an output failed, besides a reader of stdout that went away
        bool PipeClosed = false; // stdout's reader went away
        bool StdoutAloneFailed = false;
    };
    // Finishes each output on its own: one that fails leaves the others whole. Error is what ended
    // the run, else ""; Completed whether it ran to its end; Fixed the baseline whose findings
    // are gone, after a completed run.
    Ending Finish(const std::string& Error, bool Completed, const Baseline* Fixed);

private:
    struct Output;
    class Fan;
    const RunSettings& Run;
    std::vector<Output> All;
    std::unique_ptr<LineOutput> StdOut;
    std::unique_ptr<Fan> Fanout;
};

} // namespace tamrisk
