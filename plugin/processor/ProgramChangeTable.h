#pragma once

#include "Program.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class DSPParameter;

// The presets MIDI program changes load, read ahead into fixed tables of parameter values, so
// that the audio thread applies one at the event that carries it: no file is read there, nothing
// allocated, no lock taken, in real time and offline alike (a bounce lands each change at its
// event, whatever the message thread is doing, and repeats bit for bit).
//
// Threads: the message thread builds a table (publish) whenever the library, the program-change
// list or a mapped preset file may have changed, and hands it over through one atomic pointer.
// The audio thread takes the newest table for each program change (acquire) and notes what it
// applied (noteApplied); the message thread takes that note afterwards (takeApplied) to make the
// preset current, tell the listeners and the host. A table the audio thread may still read, or
// whose entry a note names, is kept: acquire publishes the table it reads before reading it
// (a hazard pointer), and the message thread frees only tables older than that and the note.
class ProgramChangeTable
{
public:
    static constexpr int numPrograms = 128;

    struct Value
    {
        DSPParameter* parameter = nullptr;
        float value = 0.0f;
    };

    // One program number's preset. Without a program the number is mapped to nothing and a
    // program change of it does nothing; a program whose file could not be read (readable false)
    // applies no values, but its listeners still hear of the change.
    struct Entry
    {
        Program* program = nullptr;
        bool readable = false;
        std::uint64_t digest = 0; // UserFile::digest of the bytes read
        std::vector<Value> values;
    };

    struct Table
    {
        std::uint64_t generation = 0;
        std::array<Entry, numPrograms> entries;
    };

    ProgramChangeTable() = default;
    ~ProgramChangeTable();
    ProgramChangeTable(const ProgramChangeTable&) = delete;
    ProgramChangeTable& operator=(const ProgramChangeTable&) = delete;

    // Message thread: makes the table the one program changes apply from now on.
    void publish(std::unique_ptr<Table> table);

    // Audio thread: the newest table, or null before the first; it stays valid until this thread
    // acquires again. Lock-free, allocation-free.
    const Table* acquire() noexcept;
    // Audio thread: the entry of `number` in `table` (from acquire) was applied. A later note
    // replaces one the message thread has not taken yet.
    void noteApplied(const Table& table, int number) noexcept;

    struct Applied
    {
        int number = -1;
        Entry entry; // a copy: the table it came from may go once taken
    };
    // Message thread: the program change applied last since the last take, or none.
    std::optional<Applied> takeApplied();

private:
    // Frees the tables no thread can reach any more (message thread).
    void collect();

    // The note of noteApplied: generation * 256 + number + 1, 0 for none.
    static std::uint64_t pack(std::uint64_t generation, int number) noexcept;

    std::atomic<const Table*> latest{nullptr};
    std::atomic<const Table*> inUse{nullptr};
    std::atomic<std::uint64_t> applied{0};
    // Every table published and not yet freed, oldest first (message thread).
    std::deque<std::unique_ptr<Table>> kept;
    std::uint64_t nextGeneration = 1;
};
