// The preset library's settings files, "Favourites.json" and "ProgramChange.json", read by the
// same rules the library builds with, and checked for their shape as the library's lines say it.
#include "ProgramLibrary.h"
#include "SessionState.h"
#include "UserFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::var document;
    // Read as the library reads a settings file's bytes: checked before the parser sees them.
    if (UserFile::checkDocument(reinterpret_cast<const char*>(data), size, UserFile::Format::json)
            .isNotEmpty())
        return 0;
    if (SessionState::parse(reinterpret_cast<const char*>(data), size, document).failed())
        return 0;
    (void)ProgramLibrary::isInFavourites(document, "User", "Bright");
    (void)ProgramLibrary::isInFavourites(document, "Factory", "");
    const auto favourites = ProgramLibrary::checkFavourites(document);
    // A line that says why always says what follows.
    if (favourites.why.isEmpty() != favourites.consequence.isEmpty())
        std::abort();
    const auto entries = ProgramLibrary::readProgramChangeList(document);
    for (const auto& entry : entries)
        if (entry.number < 0 || entry.number > 127)
            std::abort();
    // The list is silent exactly when every element was taken.
    const auto programChanges = ProgramLibrary::checkProgramChangeList(document);
    const auto* elements = document.getArray();
    const bool whole = elements != nullptr && static_cast<int>(entries.size()) == elements->size();
    if (programChanges.why.isEmpty() != whole)
        std::abort();
    return 0;
}
