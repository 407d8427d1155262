#include "audit/PageLinks.h"

#include "audit/AsciiCase.h"
#include "audit/CssReferences.h"
#include "audit/PageDecode.h"
#include "audit/TagAttributes.h"
#include "rtl/IoError.h"
#include "rtl/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <memory>
#include <new>
#include <optional>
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
    bool Elements = !AnchorsOnly && Events.WantsElements(); // asked once, not at each tag
    htmlParserCtxtPtr Parser = nullptr;
    bool BaseSeen = false;
    bool Styles = false;  // the events want style sheet text
    bool InStyle = false; // the raw text the parser reports now is a <style> element's
    std::int64_t StyleLine = 0;
    std::string StyleText{}; // of the open <style>, told whole at the next tag or the end
    // Where the parser was after the last thing it reported: no start tag begins before it.
    std::uint64_t Reported = 0;
};

std::uint64_t OffsetOf(const xmlParserInputPtr Input) {
    return Input->consumed + static_cast<std::uint64_t>(Input->cur - Input->base);
}

bool StartsName(xmlChar C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || C == ':' || C == '.';
}

bool IsBlank(xmlChar C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

// Past the start tag whose name begins at At: its attributes' quoted values may hold "<" and ">".
const xmlChar* SkipStartTag(const xmlChar* At, const xmlChar* End) {
    while (At < End && !IsBlank(*At) && *At != '/' && *At != '>')
        ++At;
    for (;;) {
        while (At < End && (IsBlank(*At) || *At == '/'))
            ++At;
        if (At == End)
            return End;
        if (*At == '>')
            return At + 1;
        while (At < End && !IsBlank(*At) && *At != '=' && *At != '>')
            ++At;
        while (At < End && IsBlank(*At))
            ++At;
        if (At == End || *At != '=')
            continue;
        ++At;
        while (At < End && IsBlank(*At))
            ++At;
        if (At < End && (*At == '"' || *At == '\'')) {
            const xmlChar Quote = *At++;
            while (At < End && *At != Quote)
                ++At;
            if (At < End)
                ++At;
        } else {
            while (At < End && !IsBlank(*At) && *At != '>')
                ++At;
        }
    }
}

const xmlChar* Find(const xmlChar* At, const xmlChar* End, std::string_view Text) {
    const std::string_view In(reinterpret_cast<const char*>(At),
                              static_cast<std::size_t>(End - At));
    const std::size_t Found = In.find(Text);
    return Found == std::string_view::npos ? End : At + Found + Text.size();
}

// The parser calls at the tag's end; a link's line is where its tag begins, so the line ends
// between the tag's "<" and the parser's place are taken off (the whole tag is in the buffer).
// The tag is the last one that begins after what the parser reported before it, found by reading
// the markup in between: a "<" inside an earlier attribute's value, a comment or an end tag is
// not where it begins.
std::int64_t TagLine(const xmlParserInputPtr Input, std::uint64_t Reported) {
    if (Input == nullptr)
        return 0;
    std::int64_t Line = Input->line;
    if (Input->cur == nullptr || Input->base == nullptr)
        return Line;
    const xmlChar* const End = Input->cur;
    const xmlChar* At = Input->base;
    if (Reported > Input->consumed && Reported - Input->consumed <= std::uint64_t(End - At))
        At += Reported - Input->consumed;
    const xmlChar* Start = nullptr;
    while (At < End) {
        const bool Open = *At == '<' && End - At > 1;
        if (Open && End - At > 3 && At[1] == '!' && At[2] == '-' && At[3] == '-') {
            At = Find(At + 4, End, "-->");
        } else if (Open && StartsName(At[1])) {
            Start = At;
            At = SkipStartTag(At + 1, End);
        } else if (Open && (At[1] == '/' || At[1] == '!' || At[1] == '?')) {
            At = Find(At + 2, End, ">");
        } else {
            ++At;
        }
    }
    if (Start == nullptr) {
        // Nothing reads as a tag: the nearest "<", as the parser's own place suggests.
        Start = End;
        while (Start > Input->base && *--Start != '<') {
        }
    }
    for (const xmlChar* Byte = Start; Byte < End; ++Byte)
        if (*Byte == '\n')
            --Line;
    return Line;
}

void NoteReported(void* Data) {
    auto& Read = *static_cast<Reading*>(Data);
    if (Read.Parser != nullptr && Read.Parser->input != nullptr)
        Read.Reported = OffsetOf(Read.Parser->input);
}

void Characters(void* Data, const xmlChar*, int) {
    NoteReported(Data);
}
// The parser reports a <script>'s or a <style>'s raw text here, and nothing else.
void RawText(void* Data, const xmlChar* Text, int Length) {
    auto& Read = *static_cast<Reading*>(Data);
    if (Read.InStyle)
        Read.StyleText.append(reinterpret_cast<const char*>(Text),
                              static_cast<std::size_t>(Length));
    NoteReported(Data);
}
void TellStyle(Reading& Read) {
    if (!Read.StyleText.empty())
        Read.Events.Style(Read.StyleText, Read.StyleLine);
    Read.StyleText.clear();
    Read.InStyle = false;
}
void Comment(void* Data, const xmlChar*) {
    NoteReported(Data);
}
void Instruction(void* Data, const xmlChar*, const xmlChar*) {
    NoteReported(Data);
}
void Doctype(void* Data, const xmlChar*, const xmlChar*, const xmlChar*) {
    NoteReported(Data);
}

std::string_view AttributeOf(const xmlChar** Attributes, std::string_view Name) {
    return TagAttributes(Attributes).Find(Name).value_or(std::string_view());
}

// A <link> whose rel is only preconnect or dns-prefetch: it names an origin, not a page.
bool NamesAnOrigin(const xmlChar** Attributes) {
    bool Any = false;
    bool Other = false;
    ForEachToken(AttributeOf(Attributes, "rel"), [&](std::string_view Word) {
        Any = true;
        Other = Other || (!EqualsNoCase(Word, "preconnect") && !EqualsNoCase(Word, "dns-prefetch"));
    });
    return Any && !Other;
}

// The URL of <meta http-equiv="refresh" content="5; url=...">, as a browser reads it.
std::optional<std::string_view> RefreshTarget(const xmlChar** Attributes) {
    if (!EqualsNoCase(AttributeOf(Attributes, "http-equiv"), "refresh"))
        return std::nullopt;
    std::string_view Content = AttributeOf(Attributes, "content");
    const auto Skip = [&Content](auto Take) {
        while (!Content.empty() && Take(Content.front()))
            Content.remove_prefix(1);
    };
    Skip(IsHtmlSpace);
    Skip([](char C) { return (C >= '0' && C <= '9') || C == '.'; });
    Skip(IsHtmlSpace);
    if (Content.empty() || (Content.front() != ';' && Content.front() != ','))
        return std::nullopt;
    Content.remove_prefix(1);
    Skip(IsHtmlSpace);
    if (StartsWithNoCase(Content, "url")) {
        std::string_view Rest = Content.substr(3);
        while (!Rest.empty() && IsHtmlSpace(Rest.front()))
            Rest.remove_prefix(1);
        if (!Rest.empty() && Rest.front() == '=') {
            Rest.remove_prefix(1);
            Content = Rest;
            Skip(IsHtmlSpace);
        }
    }
    if (!Content.empty() && (Content.front() == '"' || Content.front() == '\'')) {
        const char Quote = Content.front();
        Content.remove_prefix(1);
        Content = Content.substr(0, Content.find(Quote));
    }
    while (!Content.empty() && IsHtmlSpace(Content.back()))
        Content.remove_suffix(1);
    if (Content.empty())
        return std::nullopt;
    return Content;
}

void StartElement(void* Data, const xmlChar* Name, const xmlChar** Attributes) {
    auto& Read = *static_cast<Reading*>(Data);
    const std::string_view Element = View(Name);
    if (Read.Styles) {
        TellStyle(Read);
        if (Element == "style") {
            Read.InStyle = true;
            Read.StyleLine = TagLine(Read.Parser->input, Read.Reported);
        }
    }
    if (Attributes == nullptr) {
        // A tag the parser implies reports no attributes, and one written without any does too:
        // of these only an <img> tells something (it lacks its alt), and the parser implies none.
        if (Read.Elements && Element == "img")
            Read.Events.Element(Element, TagAttributes(nullptr),
                                TagLine(Read.Parser->input, Read.Reported));
        return;
    }
    const std::int64_t Line = TagLine(Read.Parser->input, Read.Reported);
    // Only a tag read from the page has attributes: one the parser implies reports none.
    Read.Reported = OffsetOf(Read.Parser->input);
    if (Read.Elements)
        Read.Events.Element(Element, TagAttributes(Attributes), Line);
    for (const xmlChar** At = Attributes; At[0] != nullptr; At += 2) {
        const std::string_view Attribute = View(At[0]);
        const std::string_view Value = View(At[1]);
        if (At[1] == nullptr)
            continue;
        if (Attribute == "id" || (Element == "a" && Attribute == "name"))
            Read.Events.Anchor(Value);
        if (Read.AnchorsOnly)
            continue;
        if (Read.Styles && Attribute == "style") {
            Read.Events.Style(Value, Line);
            continue;
        }
        if (Element == "base" && Attribute == "href" && !Read.BaseSeen) {
            Read.BaseSeen = true;
            Read.Events.Base(Value, Line);
            continue;
        }
        for (const LinkAttribute& Link : LinkAttributes)
            if (Link.Element == Element && Link.Attribute == Attribute)
                Read.Events.Link(Value, Line, Attribute == "srcset",
                                 Element == "link" && NamesAnOrigin(Attributes) ? LinkUse::Local
                                                                                : LinkUse::Both);
    }
    if (!Read.AnchorsOnly && Element == "meta")
        if (const auto Target = RefreshTarget(Attributes))
            Read.Events.Link(*Target, Line, false, LinkUse::Both);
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

using ParserHandle = std::unique_ptr<htmlParserCtxt, ParserDeleter>;

htmlSAXHandler MakeHandler() {
    htmlSAXHandler Handler;
    std::memset(&Handler, 0, sizeof Handler);
    Handler.startElement = &StartElement;
    // Reported only to know where the next start tag can begin.
    Handler.characters = &Characters;
    Handler.ignorableWhitespace = &Characters;
    Handler.cdataBlock = &RawText;
    Handler.comment = &Comment;
    Handler.processingInstruction = &Instruction;
    Handler.internalSubset = &Doctype;
    Handler.warning = &Quiet;
    Handler.error = &Quiet;
    Handler.fatalError = &Quiet;
    Handler.serror = &QuietStructured;
    Handler.initialized = XML_SAX2_MAGIC; // so that errors go to serror, never to stderr
    return Handler;
}

// A push parser that tells Read's events. It gets UTF-8 only, and is told to leave the page's own
// declarations alone.
ParserHandle MakeParser(Reading& Read) {
    static htmlSAXHandler Handler = MakeHandler();
    ParserHandle Parser(
        htmlCreatePushParserCtxt(&Handler, &Read, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!Parser)
        throw std::bad_alloc();
    Read.Parser = Parser.get();
    htmlCtxtUseOptions(Parser.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                         HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                         HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC);
    return Parser;
}

} // namespace

int ReadPageLinks(const std::string& Path, PageEvents& Events, bool AnchorsOnly) {
    // Only a regular file is opened: a FIFO or a device a page's name leads to never is, and the
    // flags keep one that takes its place meanwhile from holding the run or becoming a terminal.
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0)
        return errno;
    if (!S_ISREG(Info.st_mode))
        return EACCES;
    const UniqueFd File(::open(Path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!File) {
        if (errno == EMFILE || errno == ENFILE)
            RaiseIoError(errno, Path);
        return errno;
    }
    const int Fd = File.Get();
    if (::fstat(Fd, &Info) != 0)
        return errno;
    if (!S_ISREG(Info.st_mode))
        return EACCES;

    const std::unique_ptr<char[]> Piece(new char[PieceBytes]);
    std::size_t Held = 0;
    bool Ended = false;
    auto ReadOn = [&] {
        for (;;) {
            const ssize_t Got = ::read(Fd, Piece.get() + Held, PieceBytes - Held);
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got < 0)
                return errno;
            Ended = Got == 0;
            Held += static_cast<std::size_t>(Got);
            return 0;
        }
    };
    // The encoding is decided on the first bytes, as a browser decides it.
    while (Held < SniffBytes && !Ended)
        if (const int Error = ReadOn(); Error != 0)
            return Error;
    const PageEncoding Encoding = SniffEncoding(std::string_view(Piece.get(), Held));
    std::optional<PageDecoder> Decoder;
    try {
        Decoder.emplace(Encoding);
    } catch (IoError& Error) {
        Error.About(Path);
        throw;
    }

    Reading Read{Events, AnchorsOnly};
    Read.Styles = !AnchorsOnly && Events.ReadsStyles();
    const ParserHandle Parser = MakeParser(Read);
    std::string Scratch;
    std::size_t Skip = Encoding.Bom;
    for (;;) {
        const std::string_view Text =
            Decoder->Text(std::string_view(Piece.get() + Skip, Held - Skip), Ended, Scratch);
        Skip = 0;
        htmlParseChunk(Parser.get(), Text.data(), static_cast<int>(Text.size()), Ended ? 1 : 0);
        if (Ended) {
            if (Read.Styles)
                TellStyle(Read);
            return 0;
        }
        Held = 0;
        if (const int Error = ReadOn(); Error != 0)
            return Error;
    }
}

std::vector<std::string> AnchorsOfHtml(std::string_view Body) {
    PageContents Contents;
    const PageEncoding Encoding = SniffEncoding(Body.substr(0, SniffBytes));
    PageDecoder Decoder(Encoding);
    std::string Scratch;
    const std::string_view Text = Decoder.Text(Body.substr(Encoding.Bom), true, Scratch);
    Reading Read{Contents, true};
    const ParserHandle Parser = MakeParser(Read);
    htmlParseChunk(Parser.get(), Text.data(), static_cast<int>(Text.size()), 1);
    std::vector<std::string> Ids(Contents.Anchors.begin(), Contents.Anchors.end());
    std::sort(Ids.begin(), Ids.end());
    return Ids;
}

void PageContents::Style(std::string_view Css, std::int64_t) {
    for (std::string& Url : CssReferences(Css))
        StyleUrls.push_back(std::move(Url));
}

PageContents ReadPageContents(const std::string& Path, bool AnchorsOnly, PageReading Also) {
    PageContents Contents;
    Contents.Styles = Also.Styles;
    if (Also.Content && !AnchorsOnly)
        Contents.Content.emplace();
    Contents.Error = ReadPageLinks(Path, Contents, AnchorsOnly);
    Contents.Read = Contents.Error == 0;
    return Contents;
}

} // namespace tamrisk
