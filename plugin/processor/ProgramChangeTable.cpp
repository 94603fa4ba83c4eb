#include "ProgramChangeTable.h"

#include <algorithm>

ProgramChangeTable::~ProgramChangeTable() = default;

std::uint64_t ProgramChangeTable::pack(std::uint64_t generation, int number) noexcept
{
    return generation * 256 + static_cast<std::uint64_t>(number) + 1;
}

void ProgramChangeTable::publish(std::unique_ptr<Table> table)
{
    table->generation = nextGeneration++;
    latest.store(table.get(), std::memory_order_seq_cst);
    kept.push_back(std::move(table));
    collect();
}

const ProgramChangeTable::Table* ProgramChangeTable::acquire() noexcept
{
    // The table is published as in use before it is read, and read only once it is still the
    // newest after that: a table the message thread replaced in between is never touched. The
    // loop runs again only when a table was published in that instant.
    const Table* table = latest.load(std::memory_order_seq_cst);
    for (;;)
    {
        inUse.store(table, std::memory_order_seq_cst);
        const Table* again = latest.load(std::memory_order_seq_cst);
        if (again == table)
            return table;
        table = again;
    }
}

void ProgramChangeTable::noteApplied(const Table& table, int number) noexcept
{
    if (number >= 0 && number < numPrograms)
        applied.store(pack(table.generation, number), std::memory_order_seq_cst);
}

std::optional<ProgramChangeTable::Applied> ProgramChangeTable::takeApplied()
{
    const std::uint64_t note = applied.exchange(0, std::memory_order_seq_cst);
    if (note == 0)
        return std::nullopt;
    Applied taken;
    taken.number = static_cast<int>((note - 1) % 256);
    const std::uint64_t generation = (note - 1) / 256;
    for (const auto& table : kept)
        if (table->generation == generation)
            taken.entry = table->entries[static_cast<size_t>(taken.number)];
    collect();
    return taken;
}

void ProgramChangeTable::collect()
{
    // In this order: a note the audio thread made from a table comes before it moves on to the
    // next, so a table no longer in use is seen with its note, if any.
    const Table* used = inUse.load(std::memory_order_seq_cst);
    const std::uint64_t note = applied.load(std::memory_order_seq_cst);
    const std::uint64_t noted = note == 0 ? 0 : (note - 1) / 256;
    const Table* newest = latest.load(std::memory_order_seq_cst);
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const std::unique_ptr<Table>& table) {
                                  return table.get() != newest && table.get() != used &&
                                         table->generation != noted;
                              }),
               kept.end());
}
