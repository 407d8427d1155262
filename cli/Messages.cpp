#include "cli/Messages.h"

#include "cli/Encoding.h"
#include "rtl/IoError.h"

#include <cstring>
#include <unistd.h>

namespace tamrisk {

namespace {

// A message of the table as stderr says it: where the table has only the number, the words for it.
std::string MessageWords(int Code, std::string Message) {
    if (Message.starts_with("I/O error "))
        if (const char* Words = ::strerrordesc_np(Code))
            Message = Words;
    return ErrorDisplayText(Message);
}

} // namespace

void WriteAll(int Fd, std::string_view Text) {
    while (!Text.empty()) {
        const ssize_t Count = ::write(Fd, Text.data(), Text.size());
        if (Count <= 0)
            return;
        Text.remove_prefix(static_cast<std::size_t>(Count));
    }
}

std::string CurrentErrorText() {
    try {
        throw;
    } catch (const IoError& Error) {
        const std::string Message = MessageWords(Error.ErrorCode(), Error.what());
        return Error.File().empty() ? Message : PrintedPathText(Error.File()) + ": " + Message;
    } catch (...) {
        return ErrorDisplayText(CurrentErrorMessage());
    }
}

std::string OutputErrorLine(std::string_view Name, int Error, const std::string& Message) {
    return "tamrisk-cli: " + PrintedPathText(Name) + ": " +
           MessageWords(Error, Message.empty() ? IoErrorMessage(Error) : Message) + "\n";
}

std::string EntryWarning(std::string_view Path) {
    // Unseen, a mistyped entry would read as a site whose every page is unreachable.
    return "tamrisk-cli: " + PrintedPathText(Path) + ": warning: " +
           (Path.empty() || Path.ends_with('/')
                ? "no index page to start from; --entry names the page"
                : "no such file to start from") +
           "\n";
}

std::string SitemapWarning(std::string_view Path, std::size_t Count) {
    return "tamrisk-cli: " + PrintedPathText(Path) + ": warning: " + std::to_string(Count) +
           (Count == 1 ? " <loc> is a URL" : " <loc>s are URLs") +
           ", not counted as references without --site-url\n";
}

} // namespace tamrisk
