/*
 * Turns errno values and caught exceptions into short texts for display. RaiseIoError gets its
 * message from IoErrorMessage, which for ENOENT also looks at the disk to tell a missing file from
 * a missing folder.
 */
#include "rtl/IoError.h"

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <sys/stat.h>

namespace tamrisk {

IoError::IoError(int ErrorCode, const std::string& Message, std::string_view File)
    : std::runtime_error(Message), Code(ErrorCode), Path(File) {}

namespace {

// True when the folder that would hold Path exists: then ENOENT means the file itself is missing.
bool ParentFolderExists(std::string_view Path) {
    while (Path.size() > 1 && Path.back() == '/')
        Path.remove_suffix(1); // "a/b/" names b
    const auto Slash = Path.find_last_of('/');
    if (Slash == std::string_view::npos)
        return true;                                     // the current folder
    const std::string Parent(Path.substr(0, Slash + 1)); // "a/" for "a/b"; "/" for "/b"
    struct stat Info {};
    return ::stat(Parent.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

} // namespace

std::string IoErrorMessage(int ErrorCode, std::string_view Path) {
    switch (ErrorCode) {
    case ENOENT:
        // An empty Path has no slash, so it counts as lying in the current folder and reads "File
        // not found".
        return ParentFolderExists(Path) ? "File not found" : "Invalid filename";
    case ENOTDIR:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EISDIR:
        return "File access denied";
    default:
        return "I/O error " + std::to_string(ErrorCode);
    }
}

void RaiseIoError(int ErrorCode, std::string_view Path) {
    throw IoError(ErrorCode, IoErrorMessage(ErrorCode, Path), Path);
}

std::string ErrorDisplayText(std::string_view Message) {
    std::string Text(Message);
    // The cast keeps bytes from 128 up from comparing as negative where char is signed. "I/O error
    // 5" ends in byte 53 and gets a dot; a text ending in "!" (33) does not.
    if (!Text.empty() && static_cast<unsigned char>(Text.back()) > 46)
        Text += '.';
    return Text;
}

std::string CurrentErrorMessage() {
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type;
        // with none active, this terminates the program. bad_alloc stands before std::exception,
        // its base, which would otherwise catch it first.
        throw;
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& Error) {
        return Error.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace tamrisk
