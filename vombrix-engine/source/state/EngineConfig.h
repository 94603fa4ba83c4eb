#pragma once

// Engine-wide fixed sizes, kept in one place.
namespace config
{
constexpr int renderBlockSize = 64;     // control rate and the engine block
constexpr int busChannels = 8;
constexpr int voiceScratchFrames = 128;
constexpr int scriptEventPoolSize = 512;
// The last events of the pool only releases may take (note-offs, all-notes-off, the sustain
// pedal and the releases they send), so that held notes filling the pool cannot keep their own
// releases out.
constexpr int scriptEventsKeptForReleases = 8;
// MIDI messages the facade keeps for the next render call while a structural change holds the
// render lock (a few blocks' worth at the densest a host sends).
constexpr int pendingMidiEvents = 1024;
// Row changes an effect bus keeps for their frames while it renders an engine block at its end
// (a preset's worth of effect rows); beyond them the block's changes are all stored at once.
constexpr int heldEffectChanges = 512;
constexpr int vmStackSize = 16;
constexpr int numKeys = 128;
constexpr int numControllerValues = 197; // 0..127 MIDI, 128 bend, 129 pressure, 130..196 engine/script
constexpr int numLearnableControllers = 120;
constexpr int maxModSourcesPerVoice = 16;
constexpr int filterSlotsPerVoice = 8;
constexpr int filterStateBytes = 184;       // per-voice memory of one element after its owner pointer
constexpr int maxModRoutingsPerVoice = 64;
constexpr int modSourceInputs = 9;          // modulation inputs of one generator per voice
constexpr int midiChannels = 16;
constexpr int channelControllerValues = 130; // per-channel block: 0..127 MIDI, 128 bend, 129 pressure
constexpr int modCurvePoints = 128;
constexpr int maxTypeNameLength = 127;
// Module blocks nested in one instrument text; real trees are a few levels deep.
constexpr int maxModuleDepth = 64;
// Sample frames a voice may step per output frame (eight octaves up); keeps extreme modulated
// pitches within what the interpolators can step through.
constexpr float maxVoiceIncrement = 256.0f;
// Frames a voice decodes at once while a note plays steadily (stereo; more for mono).
constexpr int voiceLongSliceFrames = 256;

// Script language
constexpr int scriptStringSlot = 128;      // bytes of one script string
constexpr int scriptStringMaxChars = 126;  // characters a script string may hold
constexpr int scriptMaxArraySize = 1000000;
constexpr int scriptJumpLimit = 1000000;   // the run that takes this many jumps fails
constexpr int scriptBlockDepth = 64;       // open if/while/select/case blocks, and function scopes
constexpr int scriptCallbackTypes = 12;
constexpr int scriptExternVars = 40;
constexpr int scriptMaxTokens = 4000000;   // guards against exponential function expansion
constexpr int scriptInitPolyId = 512;
constexpr int scriptMaxControlRows = 1023;  // UI controls that become parameter rows (from row 4)
constexpr int midiPatternInitialWords = 128;
} // namespace config
