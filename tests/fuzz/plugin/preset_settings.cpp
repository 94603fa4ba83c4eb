// The preset library's settings files, "Favourites.json" and "ProgramChange.json", read by the
// same rules the library builds with.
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
    for (const auto& entry : ProgramLibrary::readProgramChangeList(document))
        if (entry.number < 0 || entry.number > 127)
            std::abort();
    return 0;
}
