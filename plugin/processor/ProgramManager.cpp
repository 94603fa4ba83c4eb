/*
 * Loads the initial factory preset through the base class's loadProgram and lists the factory
 * categories, both from the library that initialize() builds.
 */
#include "ProgramManager.h"

#include <stdexcept>

void ProgramManager::restoreInitPatch()
{
    if (initPatchRestored)
        return;
    auto* initPatch = library.find(factoryBankName, initPatchCategory, initPatchName);
    if (initPatch == nullptr)
        return;
    try
    {
        // A failed read throws before loadProgram makes the preset current, so the previous one
        // stays.
        loadProgram(initPatch);
        // Set only after a successful load: a missing or unreadable preset is tried again at the
        // next call.
        initPatchRestored = true;
    }
    catch (const std::runtime_error& error)
    {
        juce::Logger::writeToLog(juce::String("Tromlek: ") + error.what());
    }
}

juce::StringArray ProgramManager::getCategorieNames() const
{
    juce::StringArray names;
    const auto& programs = library.getPrograms();
    const auto bank = programs.find(factoryBankName);
    if (bank == programs.end())
        return names;
    // The map's key order is what sorts the names.
    for (const auto& [category, presets] : bank->second)
        if (!presets.empty())
            names.add(category);
    return names;
}
