#include "audit/PageLinks.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrisk {

namespace {

constexpr std::size_t PieceBytes = std::size_t{256} << 10;

// Which attribute of which element holds a link.
struct LinkAttribute {
    std::string_view Element;
    std::string_view Attribute;
};

constexpr std::array LinkAttributes{
    LinkAttribute{"a", "href"},        LinkAttribute{"area", "href"},
    LinkAttribute{"link", "href"},     LinkAttribute{"img", "src"},
    LinkAttribute{"script", "src"},    LinkAttribute{"iframe", "src"},
    LinkAttribute{"frame", "src"},     LinkAttribute{"source", "src"},
    LinkAttribute{"embed", "src"},     LinkAttribute{"audio", "src"},
    LinkAttribute{"video", "src"},     LinkAttribute{"track", "src"},
    LinkAttribute{"input", "src"},     LinkAttribute{"img", "srcset"},
    LinkAttribute{"source", "srcset"}, LinkAttribute{"video", "poster"},
    LinkAttribute{"object", "data"},
};

std::string_view View(const xmlChar* Text) {
    return Text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(Text));
}

struct Reading {
    PageEvents& Events;
    bool AnchorsOnly;
    htmlParserCtxtPtr Parser = nullptr;
    bool BaseSeen = false;
};

// The parser calls at the tag's end; a link's line is where its tag begins, so the line ends
// between the tag's "<" and the parser's place are taken off (the whole tag is in the buffer).
std::int64_t TagLine(const xmlParserInputPtr Input) {
    if (Input == nullptr)
        return 0;
    std::int64_t Line = Input->line;
    if (Input->cur != nullptr && Input->base != nullptr)
        for (const xmlChar* At = Input->cur; At > Input->base;) {
            --At;
            if (*At == '<')
                break;
            if (*At == '\n')
                --Line;
        }
    return Line;
}

void StartElement(void* Data, const xmlChar* Name, const xmlChar** Attributes) {
    auto& Read = *static_cast<Reading*>(Data);
    if (Attributes == nullptr)
        return;
    const std::string_view Element = View(Name);
    const std::int64_t Line = TagLine(Read.Parser->input);
    for (const xmlChar** At = Attributes; At[0] != nullptr; At += 2) {
        const std::string_view Attribute = View(At[0]);
        const std::string_view Value = View(At[1]);
        if (At[1] == nullptr)
            continue;
        if (Attribute == "id" || (Element == "a" && Attribute == "name"))
            Read.Events.Anchor(Value);
        if (Read.AnchorsOnly)
            continue;
        if (Element == "base" && Attribute == "href" && !Read.BaseSeen) {
            Read.BaseSeen = true;
            Read.Events.Base(Value, Line);
            continue;
        }
        for (const LinkAttribute& Link : LinkAttributes)
            if (Link.Element == Element && Link.Attribute == Attribute)
                Read.Events.Link(Value, Line, Attribute == "srcset");
    }
}

void Quiet(void*, const char*, ...) {}
void QuietStructured(void*, xmlErrorPtr) {}

struct ParserDeleter {
    void operator()(htmlParserCtxtPtr Parser) const {
        if (Parser->myDoc != nullptr)
            xmlFreeDoc(Parser->myDoc);
        htmlFreeParserCtxt(Parser);
    }
};

struct FileCloser {
    int Fd;
    ~FileCloser() { ::close(Fd); }
};

} // namespace

bool ReadPageLinks(const std::string& Path, PageEvents& Events, bool AnchorsOnly) {
    // Not blocking: a FIFO named like a page must not hold the run; only a regular file is read.
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        return false;
    const FileCloser Closer{Fd};
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode))
        return false;

    htmlSAXHandler Handler;
    std::memset(&Handler, 0, sizeof Handler);
    Handler.startElement = &StartElement;
    Handler.warning = &Quiet;
    Handler.error = &Quiet;
    Handler.fatalError = &Quiet;
    Handler.serror = &QuietStructured;
    Handler.initialized = XML_SAX2_MAGIC; // so that errors go to serror, never to stderr

    Reading Read{Events, AnchorsOnly};
    const std::unique_ptr<htmlParserCtxt, ParserDeleter> Parser(
        htmlCreatePushParserCtxt(&Handler, &Read, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE));
    if (!Parser)
        return false;
    Read.Parser = Parser.get();
    htmlCtxtUseOptions(Parser.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                         HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                         HTML_PARSE_NODEFDTD);
    const std::unique_ptr<char[]> Piece(new char[PieceBytes]);
    for (;;) {
        const ssize_t Got = ::read(Fd, Piece.get(), PieceBytes);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            return false;
        htmlParseChunk(Parser.get(), Piece.get(), static_cast<int>(Got), Got == 0 ? 1 : 0);
        if (Got == 0)
            break;
    }
    return true;
}

PageContents ReadPageContents(const std::string& Path, bool AnchorsOnly) {
    PageContents Contents;
    Contents.Read = ReadPageLinks(Path, Contents, AnchorsOnly);
    return Contents;
}

} // namespace tamrisk
