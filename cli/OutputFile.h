#pragma once

#include "cli/LineOutput.h"
#include "rtl/UniqueFd.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace tamrisk {

// What an output's name leads to, found before anything is opened, so that two names of one file,
// or an output that is an input, are refused before the run.
struct OutputPlace {
    enum class Kind {
        Regular, // an existing regular file, replaced whole at the end
        Missing, // no file yet: made at the end
        Special, // a device, a FIFO, a socket, a folder, a descriptor's name: written in place
        Stdout,  // this process's stdout by another name ("/dev/stdout", "/dev/fd/1")
    };
    Kind What = Kind::Missing;
    std::string Final; // the name after its symbolic links, as a path
    dev_t Device = 0;  // Regular: the file's
    ino_t Inode = 0;
    bool FolderKnown = false; // Regular, Missing: the folder that holds Final could be looked up
    dev_t FolderDevice = 0;
    ino_t FolderInode = 0;
    std::string Name;    // Final's last component
    int Descriptor = -1; // a descriptor's name ("/dev/stderr", "/proc/self/fd/N"): its number

    // Whether both name one regular file, existing or to be made. Devices, FIFOs and sockets are
    // never one file with anything.
    bool SameFile(const OutputPlace& Other) const;
};

// Looks Path up, following its links (a dangling one to the file it would make).
OutputPlace PlaceOfOutput(const std::string& Path);

// A folder for a writer's temporary files: TMPDIR when set, else the folder of the output file,
// else (an output to stdout, a device) /tmp.
std::string SpoolFolderFor(const OutputPlace* Place);

// A file of no name in Folder (or, where the file system cannot make one, a name removed at once),
// for bytes held until the end of the run. Raises IoError about Folder.
UniqueFd MakeSpoolFile(const std::string& Folder);

// Removes the temporary files that outputs hold under a name when SIGINT or SIGTERM comes, then
// exits with 128 + the signal's number. Called once at start-up.
void RemoveTemporariesOnSignals();

// Where one format goes. A regular file (or a new one) is written whole or not at all: the bytes go
// to a file of no name beside it, which Commit links in over it, keeping the old file's mode (and
// owner, where the process may). A reader never sees half a report, and a run that dies leaves the
// old file as it was and nothing else. Anything else (a device, a FIFO, "/dev/stdout") is written in
// place, as the shell's ">" would. Append adds everything at once behind what the file holds, at
// the end, or nothing (a step summary that other steps also write).
class OutputFile {
public:
    enum class Mode { Replace, Append };

    // Raises IoError about Path when it cannot be opened, or the file beside it made.
    OutputFile(std::string Path, const OutputPlace& Place, Mode How = Mode::Replace);
    ~OutputFile(); // discards what was not committed

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return Target; }
    LineOutput& Output() { return *Out; }
    // The name of the temporary file while one has a name (where no file of no name can be made).
    const std::string& TemporaryName() const { return TempName; }

    // Writes out what is held and puts the file in place. Raises IoError about Path.
    void Commit();
    // Gives up the output: nothing of it is left (a file written in place keeps what it got).
    void Discard() noexcept;

private:
    void MakeTemporary();
    void LinkIn();

    std::string Target;
    OutputPlace Where;
    Mode How;
    bool InPlace = false;
    UniqueFd Fd;       // what Out writes to
    UniqueFd FolderFd; // the folder the file goes in (Replace)
    UniqueFd AppendFd; // the file added to (Append)
    bool Anonymous = false;
    std::string TempName; // in FolderFd, while the temporary file has a name
    std::unique_ptr<char[]> Registered;
    std::unique_ptr<LineOutput> Out;
};

} // namespace tamrisk
