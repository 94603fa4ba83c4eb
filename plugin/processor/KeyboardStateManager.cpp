/*
 * Keeps the host's held notes as a list packed at the front of a fixed array, with heldCount as
 * its length. Adding appends, removing moves the last entry into the gap, and changeCounter goes
 * up after each change for readers that poll. An added note is stored before the count is
 * released, so a reader that sees the larger count sees the note too.
 */
#include "KeyboardStateManager.h"

KeyboardStateManager::KeyboardStateManager() noexcept
{
    for (auto& note : heldNotes)
        note.store(-1, std::memory_order_relaxed);
}

int KeyboardStateManager::getHeldNote(int i) const noexcept
{
    if (i < 0 || i >= numNotes)
        return -1;
    return heldNotes[static_cast<size_t>(i)].load(std::memory_order_relaxed);
}

bool KeyboardStateManager::isHeld(int note) const noexcept
{
    const int count = getHeldCount();
    for (int i = 0; i < count; ++i)
        if (getHeldNote(i) == note)
            return true;
    return false;
}

void KeyboardStateManager::add(int note) noexcept
{
    if (note < 0 || note >= numNotes)
        return;
    // Recorded even for a note already held, which then leaves the list and the counter alone.
    lastAddedKey.store(note, std::memory_order_relaxed);
    if (isHeld(note))
        return;
    // A list of distinct notes below 128 never holds more than 128 entries.
    const int count = getHeldCount();
    heldNotes[static_cast<size_t>(count)].store(note, std::memory_order_relaxed);
    heldCount.store(count + 1, std::memory_order_release);
    changeCounter.fetch_add(1, std::memory_order_release);
}

void KeyboardStateManager::remove(int note) noexcept
{
    const int count = getHeldCount();
    for (int i = 0; i < count; ++i)
    {
        if (getHeldNote(i) != note)
            continue;
        const int last = count - 1;
        // With 60, 64, 67 held, removing 60 leaves 67, 64.
        heldNotes[static_cast<size_t>(i)].store(getHeldNote(last), std::memory_order_relaxed);
        heldNotes[static_cast<size_t>(last)].store(-1, std::memory_order_relaxed);
        heldCount.store(last, std::memory_order_release);
        changeCounter.fetch_add(1, std::memory_order_release);
        return;
    }
}

void KeyboardStateManager::removeAll() noexcept
{
    heldCount.store(0, std::memory_order_release);
    changeCounter.fetch_add(1, std::memory_order_release);
}
