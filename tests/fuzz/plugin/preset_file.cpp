// Preset files as the library scans and loads them: parsed, listed, and read as a preset's
// state document.
#include "ProgramLibrary.h"
#include "SessionState.h"
#include "UserFile.h"

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::var document;
    // Read as the library reads a preset's bytes: checked before the parser sees them.
    if (UserFile::checkDocument(reinterpret_cast<const char*>(data), size, UserFile::Format::json)
            .isNotEmpty())
        return 0;
    if (SessionState::parse(reinterpret_cast<const char*>(data), size, document).failed())
        return 0;
    try
    {
        const auto program =
            ProgramLibrary::readProgramInfo(document, juce::File("/presets/Fuzz.patch"), "Factory");
        (void)program.category.length();
    }
    catch (const std::runtime_error&)
    {
        // A document that is no preset: the scan leaves it out.
    }
    (void)SessionState::read(document);
    return 0;
}
