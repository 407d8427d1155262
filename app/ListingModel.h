#pragma once

#include "app/BatchedView.h"

#include <QAbstractListModel>

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace tamrisk {

// The site listing as a list model: the bytes of all lines in large chunks and a view of each, so
// a million lines cost their bytes and one view each instead of a string and an item object
// apiece. Nothing written moves again: growing never copies what is held, so the peak stays near
// what is held. Appended lines become rows at Flush. Lines are shown decoded as UTF-8.
class ListingModel final : public QAbstractListModel, public BatchedView {
    Q_OBJECT
public:
    explicit ListingModel(QObject* Parent = nullptr);

    // The height of every row, in pixels.
    static constexpr int RowHeight = 13;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

    void Clear() override;
    // Throws "Unable to insert a line" when the list holds as many rows as a view can address.
    void Add(const Record& Line) override;
    void Flush() override;

    // The bytes of one row, pending rows included.
    std::string_view Line(std::size_t Row) const;
    std::size_t LineCount() const { return Lines.size(); }

private:
    // A listing adds a million of these: each goes straight into the chunks.
    void Append(std::string_view Line);
    // Room for Size more bytes in the last chunk, starting a new one when they do not fit.
    char* Reserve(std::size_t Size);
    // Takes the Size bytes at At, the end of the last chunk, as the next line.
    void Commit(const char* At, std::size_t Size);
    void RefuseWhenFull() const;

    std::vector<std::unique_ptr<char[]>> Chunks;
    std::size_t ChunkUsed = 0;
    std::size_t ChunkCapacity = 0;      // of the last chunk
    std::deque<std::string_view> Lines; // a deque grows without moving what it holds
    int Shown = 0;                      // rows the views know about; the rest are pending
};

} // namespace tamrisk
