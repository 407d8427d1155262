/*
 * Append checks the row limit, reserves room in the last chunk, copies the bytes there and commits
 * them as a line. The line stays pending until Flush raises Shown and announces the new rows.
 * rowCount and data go by Shown, so views see no pending line.
 */
#include "app/ListingModel.h"

#include "rtl/RecordLine.h"

#include <QSize>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace tamrisk {

ListingModel::ListingModel(QObject* Parent) : QAbstractListModel(Parent) {}

int ListingModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : Shown;
}

QVariant ListingModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() < 0 || Index.row() >= Shown)
        return {};
    switch (Role) {
    case Qt::DisplayRole: {
        const std::string_view Bytes = Line(static_cast<std::size_t>(Index.row()));
        return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
    }
    case Qt::SizeHintRole:
        // No width of its own: the list shows no horizontal scroll bar, as a plain list box does not.
        return QSize(0, RowHeight);
    default:
        return {};
    }
}

void ListingModel::Clear() {
    beginResetModel();
    // Lines point into Chunks, so both must be emptied together.
    Lines.clear();
    Chunks.clear();
    ChunkUsed = ChunkCapacity = 0;
    Shown = 0;
    endResetModel();
}

char* ListingModel::Reserve(std::size_t Size) {
    constexpr std::size_t ChunkSize = std::size_t{1} << 20;
    // With 1,048,000 of 1,048,576 bytes used, a 600-byte line starts a new chunk and the last 576
    // bytes stay unused.
    if (Chunks.empty() || ChunkCapacity - ChunkUsed < Size) {
        ChunkCapacity = std::max(ChunkSize, Size); // a longer line gets a chunk of its own
        Chunks.push_back(std::make_unique_for_overwrite<char[]>(ChunkCapacity));
        ChunkUsed = 0;
    }
    return Chunks.back().get() + ChunkUsed;
}

void ListingModel::RefuseWhenFull() const {
    // Rows are numbered by int: this limit keeps the cast in Flush in range.
    if (Lines.size() >= static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("Unable to insert a line");
}

void ListingModel::Commit(const char* At, std::size_t Size) {
    ChunkUsed += Size;
    Lines.emplace_back(At, Size);
}

void ListingModel::Add(const Record& Line) {
    ShowRecordLine(Line, [this](std::string_view Whole) { Append(Whole); });
}

void ListingModel::Append(std::string_view Line) {
    RefuseWhenFull();
    char* const At = Reserve(Line.size());
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!Line.empty())
        std::memcpy(At, Line.data(), Line.size());
    Commit(At, Line.size());
}

void ListingModel::Flush() {
    const auto Count = static_cast<int>(Lines.size());
    if (Count == Shown)
        return;
    // Both ends are inclusive: with Shown 3 and 5 lines, rows 3 to 4 are announced.
    beginInsertRows(QModelIndex(), Shown, Count - 1);
    Shown = Count;
    endInsertRows();
}

std::string_view ListingModel::Line(std::size_t Row) const {
    return Lines[Row];
}

} // namespace tamrisk
