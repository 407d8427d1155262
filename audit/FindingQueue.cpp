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

void PutNumber(std::string& Out, std::uint64_t Value) {
    char Bytes[sizeof Value];
    std::memcpy(Bytes, &Value, sizeof Value);
    Out.append(Bytes, sizeof Bytes);
}

void PutText(std::string& Out, std::string_view Text) {
    PutNumber(Out, Text.size());
    Out.append(Text);
}

// Reads the encoding back; Data outlives the views it hands out.
class Reader {
public:
    explicit Reader(std::string_view Encoded) : Data(Encoded) {}
    bool Done() const { return Data.empty(); }
    std::uint64_t Number() {
        std::uint64_t Value = 0;
        std::memcpy(&Value, Data.data(), sizeof Value);
        Data.remove_prefix(sizeof Value);
        return Value;
    }
    std::string_view Text() {
        const std::size_t Size = Number();
        const std::string_view Piece = Data.substr(0, Size);
        Data.remove_prefix(Size);
        return Piece;
    }
    // The size of the next whole finding, or 0 when Data ends inside one.
    static std::size_t WholeSize(std::string_view Data);

private:
    std::string_view Data;
};

constexpr int TextFields = 5;
constexpr std::size_t FixedBytes = 4 * sizeof(std::uint64_t);

std::size_t Reader::WholeSize(std::string_view Data) {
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
    while (!Read.Done()) {
        Record Line;
        Line.Type = static_cast<RecordType>(Read.Number());
        Line.Rule = static_cast<FindingRule>(Read.Number());
        Line.PathLeads = Read.Number() != 0;
        Line.Line = static_cast<std::int64_t>(Read.Number());
        Line.Path = Read.Text();
        Line.Text = Read.Text();
        Line.Target = Read.Text();
        Line.Reference = Read.Text();
        Line.Message = Read.Text();
        To.Add(Line);
    }
}

} // namespace

FindingQueue::~FindingQueue() {
    if (Fd >= 0)
        ::close(Fd);
}

void FindingQueue::Push(const Record& Finding) {
    PutNumber(Held, static_cast<std::uint64_t>(Finding.Type));
    PutNumber(Held, static_cast<std::uint64_t>(Finding.Rule));
    PutNumber(Held, Finding.PathLeads ? 1 : 0);
    PutNumber(Held, static_cast<std::uint64_t>(Finding.Line));
    PutText(Held, Finding.Path);
    PutText(Held, Finding.Text);
    PutText(Held, Finding.Target);
    PutText(Held, Finding.Reference);
    PutText(Held, Finding.Message);
    ++Count;
    if (Held.size() >= Limit)
        Spill();
}

void FindingQueue::Spill() {
    if (Fd < 0) {
        const char* Folder = std::getenv("TMPDIR");
        if (Folder == nullptr || *Folder == '\0')
            Folder = "/tmp";
        Fd = ::open(Folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (Fd < 0)
            RaiseIoError(errno);
    }
    std::string_view Bytes = Held;
    while (!Bytes.empty()) {
        const ssize_t Written = ::write(Fd, Bytes.data(), Bytes.size());
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0)
            RaiseIoError(Written < 0 ? errno : ENOSPC);
        Bytes.remove_prefix(static_cast<std::size_t>(Written));
    }
    Held.clear();
}

void FindingQueue::Drain(ReportView& To) {
    if (Fd >= 0) {
        // Read back a piece at a time; a finding cut by a piece's end waits for the next piece.
        if (::lseek(Fd, 0, SEEK_SET) < 0)
            RaiseIoError(errno);
        std::string Piece;
        std::string Buffer(1 << 20, '\0');
        for (;;) {
            const ssize_t Got = ::read(Fd, Buffer.data(), Buffer.size());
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
            AddAll(std::string_view(Piece).substr(0, Whole), To);
            Piece.erase(0, Whole);
        }
        ::close(Fd);
        Fd = -1;
    }
    AddAll(Held, To);
    Held.clear();
    Count = 0;
}

} // namespace tamrisk
