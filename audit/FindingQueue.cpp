/*
 * Keeps findings in push order as flat bytes, in memory up to a limit and in a temporary file
 * beyond it. Push encodes a Record into Held, and Spill appends all of Held to the file once the
 * limit is reached. Drain decodes the file first and Held after it, which is push order because
 * Held has the newest findings. Encode, Decode and WholeSize share one layout, so a change to one
 * must be made in the others.
 */
#include "audit/FindingQueue.h"

#include "rtl/IoError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace tamrisk {

namespace {

// Bytes go out in the machine's own order, which is enough because the same process reads them
// back.
void PutNumber(std::string& Out, std::uint64_t Value) {
    char Bytes[sizeof Value];
    std::memcpy(Bytes, &Value, sizeof Value);
    Out.append(Bytes, sizeof Bytes);
}

void PutText(std::string& Out, std::string_view Text) {
    // With the size in front, a text may hold any byte, NUL included.
    PutNumber(Out, Text.size());
    Out.append(Text);
}

// Reads the encoding back; Data outlives the views it hands out.
class Reader {
public:
    explicit Reader(std::string_view Encoded) : Data(Encoded) {}
    bool Done() const { return Data.empty(); }
    // Needs at least 8 bytes left in Data and does not test for them. The copy is there because a
    // number may start at any offset after a text.
    std::uint64_t Number() {
        std::uint64_t Value = 0;
        std::memcpy(&Value, Data.data(), sizeof Value);
        Data.remove_prefix(sizeof Value);
        return Value;
    }
    std::string_view Text() {
        const std::size_t Size = Number();
        // A view into the encoding, not a copy: it lasts as long as the buffer below it.
        const std::string_view Piece = Data.substr(0, Size);
        Data.remove_prefix(Size);
        return Piece;
    }
    // The size of the next whole finding, or 0 when Data ends inside one.
    static std::size_t WholeSize(std::string_view Data);

private:
    std::string_view Data;
};

// Each finding is its numbers, then its texts (each its size and its bytes).
constexpr int TextFields = 6;
// The 11 numbers that Encode writes first, 88 bytes in all; TextFields counts the texts after
// them.
constexpr std::size_t FixedBytes = 11 * sizeof(std::uint64_t);

// Every field of Record, bound by position: a field added to Record stops this from compiling
// until it is carried too, so no writer ever reads a field the queue dropped.
void Encode(std::string& Out, const Record& Finding) {
    const auto& [Type, Rule, AlsoRule, PathLeads, Path, Text, Entry, Size, Line, Column,
                 CheckListLine, Tag, Count, Target, Reference, Message, Status] = Finding;
    // Signed values travel as their 64-bit pattern, so a -1 is written as all one bits and Decode
    // casts it back to -1.
    for (const std::uint64_t Number :
         {std::uint64_t{static_cast<std::uint8_t>(Type)},
          std::uint64_t{static_cast<std::uint8_t>(Rule)},
          std::uint64_t{static_cast<std::uint8_t>(AlsoRule)}, std::uint64_t{PathLeads},
          std::uint64_t{static_cast<std::uint8_t>(Entry)}, static_cast<std::uint64_t>(Size),
          static_cast<std::uint64_t>(Line), static_cast<std::uint64_t>(Column),
          static_cast<std::uint64_t>(CheckListLine), static_cast<std::uint64_t>(Count),
          static_cast<std::uint64_t>(Status)})
        PutNumber(Out, Number);
    for (const std::string_view Bytes : {Path, Text, Tag, Target, Reference, Message})
        PutText(Out, Bytes);
}

// The views of the finding point into the encoding.
Record Decode(Reader& Read) {
    Record Finding;
    auto& [Type, Rule, AlsoRule, PathLeads, Path, Text, Entry, Size, Line, Column, CheckListLine,
           Tag, Count, Target, Reference, Message, Status] = Finding;
    // Each read moves the reader on, so these statements must keep the order of the list in
    // Encode.
    Type = static_cast<RecordType>(Read.Number());
    Rule = static_cast<FindingRule>(Read.Number());
    AlsoRule = static_cast<FindingRule>(Read.Number());
    PathLeads = Read.Number() != 0;
    Entry = static_cast<ListedEntry>(Read.Number());
    Size = static_cast<std::int64_t>(Read.Number());
    Line = static_cast<std::int64_t>(Read.Number());
    Column = static_cast<std::int64_t>(Read.Number());
    CheckListLine = static_cast<std::int64_t>(Read.Number());
    Count = static_cast<std::int64_t>(Read.Number());
    Status = static_cast<std::int32_t>(Read.Number());
    for (std::string_view* Bytes : {&Path, &Text, &Tag, &Target, &Reference, &Message})
        *Bytes = Read.Text();
    return Finding;
}

std::size_t Reader::WholeSize(std::string_view Data) {
    // Hops from size to size without looking at the texts. A finding with one text of 2 bytes and
    // five empty ones takes 88 + 6 * 8 + 2 = 138 bytes; given 137, the result is 0. A text cut
    // short puts At past the end of Data, and the next test catches it.
    std::size_t At = FixedBytes;
    for (int Field = 0; Field < TextFields; ++Field) {
        if (Data.size() < At + sizeof(std::uint64_t))
            return 0;
        std::uint64_t Size = 0;
        std::memcpy(&Size, Data.data() + At, sizeof Size);
        At += sizeof Size + Size;
    }
    return Data.size() < At ? 0 : At;
}

void AddAll(std::string_view Encoded, ReportView& To) {
    Reader Read(Encoded);
    while (!Read.Done())
        To.Add(Decode(Read));
}

} // namespace

void FindingQueue::Push(const Record& Finding) {
    Encode(Held, Finding);
    ++Count;
    // Tested after the append, so Held can pass the limit by part of one finding, and a file
    // always receives whole findings.
    if (Held.size() >= Limit)
        Spill();
}

void FindingQueue::Spill() {
    // Opened at the first spill and kept: later spills go on from the file's current offset,
    // behind the earlier findings.
    if (!File) {
        const char* Folder = std::getenv("TMPDIR");
        if (Folder == nullptr || *Folder == '\0')
            Folder = "/tmp";
        // O_TMPFILE makes a file with no name, so the system frees it when the descriptor closes,
        // even if the process dies.
        File.Reset(::open(Folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!File)
            RaiseIoError(errno);
    }
    std::string_view Bytes = Held;
    while (!Bytes.empty()) {
        // A write may take fewer bytes than it was given, so the loop goes on with the rest.
        const ssize_t Written = ::write(File.Get(), Bytes.data(), Bytes.size());
        if (Written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would loop forever; it is raised as a full disk.
        if (Written <= 0)
            RaiseIoError(Written < 0 ? errno : ENOSPC);
        Bytes.remove_prefix(static_cast<std::size_t>(Written));
    }
    Held.clear();
}

void FindingQueue::Drain(ReportView& To) {
    if (File) {
        // Read back a piece at a time; a finding cut by a piece's end waits for the next piece.
        if (::lseek(File.Get(), 0, SEEK_SET) < 0)
            RaiseIoError(errno);
        std::string Piece;
        // Reads take up to 1 MiB; a finding longer than that gathers in Piece over several reads.
        std::string Buffer(1 << 20, '\0');
        for (;;) {
            const ssize_t Got = ::read(File.Get(), Buffer.data(), Buffer.size());
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got < 0)
                RaiseIoError(errno);
            if (Got == 0)
                break;
            Piece.append(Buffer.data(), static_cast<std::size_t>(Got));
            std::size_t Whole = 0;
            while (const std::size_t Size =
                       Reader::WholeSize(std::string_view(Piece).substr(Whole)))
                Whole += Size;
            // The Records handed to To point into Piece, and the erase below ends them: To must
            // copy whatever it keeps.
            AddAll(std::string_view(Piece).substr(0, Whole), To);
            Piece.erase(0, Whole);
        }
        File.Reset();
    }
    AddAll(Held, To);
    Held.clear();
    Count = 0;
}

} // namespace tamrisk
