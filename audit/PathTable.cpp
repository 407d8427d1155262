/*
 * Numbers paths through a hash table with linear probing whose slots hold only the numbers; a
 * probe compares the path bytes in the shared string.
 */
#include "audit/PathTable.h"

#include <functional>

namespace tamrisk {

std::size_t PathTable::SlotOf(std::string_view Path) const {
    const std::size_t Mask = Slots.size() - 1;
    // Ends at an empty slot at the latest, as Add keeps at least half of them empty.
    for (std::size_t Slot = std::hash<std::string_view>()(Path) & Mask;; Slot = (Slot + 1) & Mask)
        if (Slots[Slot] == None || At(Slots[Slot]) == Path)
            return Slot;
}

void PathTable::Grow() {
    Slots.assign(Slots.empty() ? 64 : Slots.size() * 2, None);
    const std::size_t Mask = Slots.size() - 1;
    for (std::uint32_t Id = 0; Id < Size(); ++Id) {
        std::size_t Slot = std::hash<std::string_view>()(At(Id)) & Mask;
        while (Slots[Slot] != None)
            Slot = (Slot + 1) & Mask;
        Slots[Slot] = Id;
    }
}

std::uint32_t PathTable::Add(std::string_view Path) {
    // Grows before probing, since growing moves the slots: the 33rd path gives 66 > 64, so 128
    // slots.
    if ((std::size_t{Size()} + 1) * 2 > Slots.size())
        Grow();
    const std::size_t Slot = SlotOf(Path);
    if (Slots[Slot] != None)
        return Slots[Slot];
    const std::uint32_t Id = Size();
    Text.append(Path);
    Starts.push_back(Text.size());
    Slots[Slot] = Id;
    return Id;
}

std::uint32_t PathTable::Find(std::string_view Path) const {
    return Slots.empty() ? None : Slots[SlotOf(Path)];
}

} // namespace tamrisk
