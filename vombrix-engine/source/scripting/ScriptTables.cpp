/*
 * Resolves names used in a script to built-in functions, extern variables and constants. Functions
 * and constants go through a FirstCharacterIndex, which jumps to the rows sharing the name's first
 * character; extern rows are scanned from the top. After a miss, functions fall back to the
 * aliases and constants to a list of family prefixes. A row's position in externVars is also the
 * variable's identity: lookupExternVar returns it, and createExternVars builds its array in the
 * same order.
 */
#include "scripting/ScriptTables.h"

#include "state/EngineConfig.h"

#include <algorithm>
#include <array>
#include <cstring>

// clang-format off
const ExternVarEntry externVars[] = {
    {nullptr, "BUS_CONNECTED", 0},
    {nullptr, "BUS_INDEX", 0},
    {nullptr, "CC", 197},
    {"EVENT_CC", "CC_NUM", 0},
    {nullptr, "CC_TOUCHED", 197},
    {nullptr, "CURRENT_SCRIPT_SLOT", 0},
    {"BAR_USEC", "DURATION_BAR", 0},
    {nullptr, "DURATION_EIGHTH", 0},
    {nullptr, "DURATION_EIGHTH_TRIPLET", 0},
    {"BEAT_USEC", "DURATION_QUARTER", 0},
    {nullptr, "DURATION_QUARTER_TRIPLET", 0},
    {nullptr, "DURATION_SIXTEENTH", 0},
    {nullptr, "DURATION_SIXTEENTH_TRIPLET", 0},
    {"EVENT_CHAN", "MIDI_CHANNEL", 0},
    {nullptr, "EVENT_ID", 0},
    {"EVENT_KEY", "EVENT_NOTE", 0},
    {nullptr, "EVENT_RELEASE_VEL", 0},
    {"EVENT_VEL", "EVENT_VELOCITY", 0},
    {nullptr, "GROUPS_AFFECTED", 1},
    {nullptr, "GROUPS_SELECTED", 1},
    {nullptr, "KEY_DOWN", 128},
    {nullptr, "KEY_DOWN_OCT", 12},
    {"CALLBACK_ID", "NI_CALLBACK_ID", 0},
    {nullptr, "NI_CALLBACK_TYPE", 0},
    {nullptr, "NI_SIGNAL_TYPE", 0},
    {"SONG_PLAYING", "NI_TRANSPORT_RUNNING", 0},
    {nullptr, "NOTE_DURATION", 128},
    {"EVENT_HELD", "NOTE_HELD", 0},
    {nullptr, "NUM_GROUPS", 0},
    {nullptr, "NUM_OUTPUT_CHANNELS", 0},
    {nullptr, "NUM_ZONES", 0},
    {nullptr, "PLAYED_VOICES_INST", 0},
    {nullptr, "PLAYED_VOICES_TOTAL", 0},
    {nullptr, "POLY ID", 0},
    {nullptr, "POLY_AT", 128},
    {"POLY_AT_KEY", "POLY_AT_NUM", 0},
    {nullptr, "RPN_ADDRESS", 0},
    {nullptr, "RPN_VALUE", 0},
    {"TIME_SIG_DEN", "SIGNATURE_DENOM", 0},
    {"TIME_SIG_NUM", "SIGNATURE_NUM", 0},
};
// clang-format on

static_assert(sizeof(externVars) / sizeof(externVars[0]) == externVarCount);
// Only the count is checked here. Moving a row also means updating externPolyId (33) and
// externCallbackType (23), which are plain positions in this table.
static_assert(externVarCount == config::scriptExternVars);

int ScriptFunctionEntry::argumentCount() const
{
    // The first character is the result, so "-ii" gives 2 arguments and "i" gives 0. An empty
    // signature would give -1.
    return static_cast<int>(std::strlen(signature)) - 1;
}

namespace
{
bool sameName(const char* rowName, const char* name, int length)
{
    // The terminator test rejects longer rows: "CC" with length 2 matches the first two characters
    // of "CC_NUM", but the next one is '_'. The name itself needs no terminator.
    return std::strncmp(rowName, name, static_cast<size_t>(length)) == 0 && rowName[length] == '\0';
}

// Rows are grouped by first character; the first row of each character's group, found once.
template <typename Entry, int Count> struct FirstCharacterIndex
{
    std::array<int16_t, 257> start{};

    // Needs rows in ascending order of first character, compared as unsigned bytes, because the
    // row cursor never moves back. A character without rows gets the start of the next group,
    // where find stops at once.
    explicit FirstCharacterIndex(const Entry* rows)
    {
        int row = 0;
        for (int c = 0; c < 256; ++c)
        {
            while (row < Count && static_cast<unsigned char>(rows[row].name[0]) < c)
                ++row;
            start[static_cast<size_t>(c)] = static_cast<int16_t>(row);
        }
        start[256] = Count;
    }

    const Entry* find(const Entry* rows, const char* name, int length) const
    {
        if (length <= 0)
            return nullptr;
        // Unsigned, so that a byte above 127 cannot become a negative index.
        const auto c = static_cast<unsigned char>(name[0]);
        for (int i = start[c]; i < Count && static_cast<unsigned char>(rows[i].name[0]) == c; ++i)
            if (sameName(rows[i].name, name, length))
                return &rows[i];
        return nullptr;
    }
};
} // namespace

const ScriptFunctionEntry* lookupScriptFunction(const char* name, int length)
{
    // "_" goes before any character, but "$" only before A to Z; otherwise the "$" stays part of
    // the name to match.
    if (length > 0 && name[0] == '_')
    {
        ++name;
        --length;
    }
    else if (length > 1 && name[0] == '$' && name[1] >= 'A' && name[1] <= 'Z')
    {
        ++name;
        --length;
    }
    // Built on the first call and kept; the language makes this initialisation happen once even
    // with several threads.
    static const FirstCharacterIndex<ScriptFunctionEntry, scriptFunctionCount> index(scriptFunctions);
    if (const ScriptFunctionEntry* e = index.find(scriptFunctions, name, length))
        return e;
    // Aliases come second, so a row of the main table wins over an alias with the same name.
    for (int i = 0; i < scriptFunctionAliasCount; ++i)
        if (sameName(scriptFunctionAliases[i].name, name, length))
            return &scriptFunctionAliases[i];
    return nullptr;
}

int lookupExternVar(const char* name, int length)
{
    // The prefix is dropped without checking it against the row's kind: "$CC" and "%CC" both give
    // row 2.
    if (length > 0 && (name[0] == '$' || name[0] == '%'))
    {
        ++name;
        --length;
    }
    for (int i = 0; i < externVarCount; ++i)
        if (sameName(externVars[i].name, name, length) ||
            (externVars[i].altName != nullptr && sameName(externVars[i].altName, name, length)))
            return i;
    return -1;
}

const ScriptConstantEntry* lookupScriptConstant(const char* name, int length)
{
    if (length > 0 && (name[0] == '$' || name[0] == '%'))
    {
        ++name;
        --length;
    }
    static const FirstCharacterIndex<ScriptConstantEntry, scriptConstantCount> index(scriptConstants);
    if (const ScriptConstantEntry* e = index.find(scriptConstants, name, length))
        return e;
    static const char* const zeroFamilies[] = {"EFFECT_TYPE_",   "ENGINE_PAR_",  "ENV_TYPE_",
                                               "FILTER_TYPE_",   "INTMOD_TYPE_", "LFO_TYPE_",
                                               "START_CRITERIA_"};
    for (const char* prefix : zeroFamilies)
    {
        // For "$ENV_TYPE_X" the "$" is already gone and the first 9 characters match "ENV_TYPE_".
        // The row returned carries its own name, not the one asked for.
        const int n = static_cast<int>(std::strlen(prefix));
        if (length >= n && std::strncmp(name, prefix, static_cast<size_t>(n)) == 0)
            return &scriptConstants[0];
    }
    return nullptr;
}

std::unique_ptr<Variable[]> createExternVars()
{
    auto vars = std::make_unique<Variable[]>(externVarCount);
    for (int i = 0; i < externVarCount; ++i)
    {
        Variable& v = vars[i];
        // The name is borrowed from the static table, so it outlives the variable.
        v.name = externVars[i].name;
        v.nameLength = static_cast<int32_t>(std::strlen(externVars[i].name));
        v.isConst = true;
        // Size 0 marks a plain variable, which gets no array.
        if (externVars[i].arraySize > 0)
            v.allocArray(externVars[i].arraySize, false);
    }
    vars[externPolyId].storage.value = config::scriptInitPolyId;
    return vars;
}
