#pragma once

#include "ProgramManagerBase.h"

// This product's preset manager: its initial patch is the factory preset "DODODiDA" of the
// category "Presets", restored once per instance.
class ProgramManager final : public ProgramManagerBase
{
public:
    static constexpr const char* initPatchCategory = "Presets";
    static constexpr const char* initPatchName = "DODODiDA";

    using ProgramManagerBase::ProgramManagerBase;

    // Loads "DODODiDA" the first time; without it (or when it cannot be read) the parameters
    // keep the engine's values and no preset is current.
    void restoreInitPatch() override;

    // The factory bank's categories that hold presets, sorted (the patch saver's list).
    juce::StringArray getCategorieNames() const;

private:
    bool initPatchRestored = false;
};
