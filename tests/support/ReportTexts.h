#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrisk::test {

// The run's own texts, as the tests expect them in lines.
inline const std::string NotFound = " - Файл не найден";
inline const std::string Misuse = " - Ошибка, неправильно использован тэг";
inline const std::string Unopened = " - Ошибка, не открытый тэг закрыт";
inline const std::string Frame = "Используется тэг <frame>";
inline const std::string Mark = " - Используеться большой символ";
inline const std::string UnknownSize = " - ? байт"; // a listed file whose size could not be read

// An external link's finding: ":LINE" and this, then the link, and " (REASON)" but for a fragment
// and a move (" -> TARGET").
inline const std::string ExternalBroken = " - Внешняя ссылка не работает: ";
inline const std::string ExternalBlocked = " - Сайт не дал проверить ссылку: ";
inline const std::string ExternalRateLimited = " - Сайт ограничил число запросов: ";
inline const std::string ExternalTimeout = " - Внешняя ссылка не ответила: ";
inline const std::string ExternalFragment = " - Нет такого якоря на внешней странице: ";
inline const std::string ExternalMoved = " - Ссылка перенесена навсегда: ";

// An orphan finding: the path, then this.
inline const std::string Unreferenced = " - На файл нет ни одной ссылки";
inline const std::string Unreachable = " - Страница недостижима с главной";
// A content finding: ":LINE" and this, then what it quotes (nothing for an empty link); the
// icon's finding follows the page's path alone.
inline const std::string DuplicateId = " - Повторяется id: ";
inline const std::string ImgAltMissing = " - У изображения нет alt: ";
inline const std::string EmptyLink = " - Пустая ссылка";
inline const std::string MixedContent = " - Ресурс загружается по http: ";
inline const std::string InsecureLink = " - Ссылка по http: ";
inline const std::string FaviconMissing = " - Нет значка сайта (favicon)";
inline const std::string FolderNoSlash = " - Ссылка на папку без / в конце: ";

inline std::string OpenCount(std::int64_t N) {
    return " - Ошибка, тэг открыт " + std::to_string(N) + " раза и не закрыт";
}

// The analysis report's found line and the listing's file line: no blank before "байт" in one,
// a blank in the other.
inline std::string FoundLine(const std::string& Path, std::uint64_t Size) {
    return Path + " - " + std::to_string(Size) + "байт";
}
inline std::string FileLine(const std::string& Path, std::uint64_t Size) {
    return Path + " - " + std::to_string(Size) + " байт";
}

// The path of a listed line as the listing prints it: the line without its size and mark.
inline std::string_view ListedPathOf(std::string_view Line) {
    if (Line.ends_with(Mark))
        Line.remove_suffix(Mark.size());
    if (Line.ends_with('/'))
        return Line;
    // "<path> - <size> байт": the size is digits or "?", the path anything before it.
    constexpr std::string_view Unit = " байт";
    if (!Line.ends_with(Unit))
        return Line;
    Line.remove_suffix(Unit.size());
    const std::size_t Dash = Line.rfind(" - ");
    return Dash == std::string_view::npos ? Line : Line.substr(0, Dash);
}

} // namespace tamrisk::test
