#pragma once

// Engine-wide fixed sizes, kept in one place.
namespace config
{
constexpr int renderBlockSize = 64;     // control rate and the engine block
constexpr int busChannels = 8;
constexpr int voiceScratchFrames = 128;
constexpr int scriptEventPoolSize = 512;
constexpr int vmStackSize = 16;
constexpr int numKeys = 128;
constexpr int numControllerValues = 197; // 0..127 MIDI, 128 bend, 129 pressure, 130..196 engine/script
constexpr int numLearnableControllers = 120;
constexpr int maxModSourcesPerVoice = 16;
constexpr int filterSlotsPerVoice = 8;
constexpr int maxTypeNameLength = 127;
} // namespace config
