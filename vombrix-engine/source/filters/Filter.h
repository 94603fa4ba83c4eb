#pragma once

#include "audio/RandomGenerator.h"
#include "audio/RandomStreams.h"
#include "state/EngineConfig.h"
#include "state/Module.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

class Context;
class Filter;
struct PairMix;
struct LaneMix;
struct ScriptEvent;

// What a voice offers the elements that run inside it. The voice implements it.
class VoiceInfo
{
public:
    enum InfoKind
    {
        InfoContext = 0,
        InfoEvent = 1,
        InfoKey = 2,
        InfoVelocity = 3,
    };

    virtual ~VoiceInfo() = default;

    // The voice's pitch slot in octaves, rewritten every control block. With takeOver the caller
    // generates the sound itself, and the voice keeps sounding after its own sample has ended.
    virtual float* getPitch(bool takeOver) = 0;
    // InfoContext: the Context; InfoEvent: the ScriptEvent; InfoKey: the note number;
    // InfoVelocity: the event's velocity; anything else: 0.
    virtual intptr_t getInfo(int kind) const = 0;
    // The voice's scratch memory when it holds at least `bytes` and no other element of the voice
    // has taken it (the first successful call keeps it for the note); null otherwise.
    virtual void* getMemoryBuffer(int bytes) = 0;
    // index >= 0: instrument controller `index` becomes x (0..1); index < 0: event parameter
    // -index - 1 of the voice's event becomes x.
    virtual void setModSource(int index, float x) = 0;

    Context* context() const { return reinterpret_cast<Context*>(getInfo(InfoContext)); }
    ScriptEvent* event() const { return reinterpret_cast<ScriptEvent*>(getInfo(InfoEvent)); }
    int key() const { return static_cast<int>(getInfo(InfoKey)); }
    int velocity() const { return static_cast<int>(getInfo(InfoVelocity)); }
};

// How the time stretch pulls the voice's own sample frames. The voice implements it.
class PhaseVocInput
{
public:
    virtual ~PhaseVocInput() = default;
    // Fills up to `frames` frames, interleaved by the voice's channel count (at most 8). When the
    // sample ends early the rest is zeroed and `frames` becomes the number of real frames.
    virtual void phaseVocInput(float* buffer, int& frames) = 0;
};

// One voice's slot for one element: the owner, then the element's per-voice memory. The memory
// starts with one float per destination slot (see Filter::countModDestinations), which the
// voice's routings add into (or multiply) every control block; the element's DSP state follows.
struct FilterState
{
    Filter* owner = nullptr;
    // The element's random stream in this voice's note: the voice starts it at note start from
    // the note's seed and the element's place in the group, so what the element draws in one
    // note depends on no other note or element.
    RandomGenerator random;
    alignas(8) unsigned char memory[config::filterStateBytes];

    float* slots() { return std::launder(reinterpret_cast<float*>(memory)); }

    // Starts an element state record in the memory, value-initialised (zeroed). The record's
    // first members are the element's destination slots.
    template <class T> T* emplace()
    {
        static_assert(sizeof(T) <= config::filterStateBytes, "element state does not fit its voice slot");
        static_assert(alignof(T) <= 8, "element state needs more alignment than its voice slot gives");
        static_assert(std::is_trivially_destructible_v<T>, "element state is dropped without destruction");
        return new (memory) T{};
    }
    template <class T> T* get() { return std::launder(reinterpret_cast<T*>(memory)); }
};

// The per-voice element: oscillators, filters and utilities that run inside every voice of their
// group. One instance serves all voices; per-voice values live in each voice's FilterState. Every
// element's table starts with the rows "Module", "Bypass" and "ModRoutings".
class Filter : public Module
{
public:
    enum CommonRow
    {
        RowModule = 0,
        RowBypass = 1,
        RowModRoutings = 2,
        FirstOwnRow = 3,
    };

    explicit Filter(Module* parent);
    ~Filter() override;

    // Row 2 edits the routing list; every other row goes to Module.
    void setParameter(int row, ParamValue& value) override;
    // The routing list takes only routings.
    bool acceptsChild(int row, const Module& child) const override;

    // When audio starts or the element joins a running group. `voiceSlots` is the pool's
    // polyphony times the element's 1-based ordinal among its group's elements of its type.
    virtual void initAudio(Context* context, int voiceSlots);
    // What the group calls for initAudio: starts the element's own random stream (random())
    // from its place in the instrument, then runs initAudio.
    void startAudio(Context* context, int voiceSlots);
    // Note start for one voice: write the slots' neutral values and seed the state.
    virtual void init(FilterState* state, VoiceInfo* voice, float samplePeriod) = 0;
    // Processes `count` frames (at most one control block) of `channelCount` channels in place.
    virtual void render(FilterState* state, float** channels, int count, int& channelCount) = 0;
    // Voice end.
    virtual void free(FilterState* state);
    // Per-voice scratch memory the element needs beyond its state slot.
    virtual int getRequiredMemoryBufferBytes() const;
    // Two voices' single channels side by side: the samples, states and slots of a render of
    // the first voice followed by one of the second, each with one channel. Only an element whose
    // render reads and writes nothing but its voice's channel, state and slots, keeps the channel
    // count and reads no other voice answers rendersMonoPairs; the voices then filter two at a
    // time (the default render does them one after the other).
    virtual bool rendersMonoPairs() const;
    virtual void renderMonoPair(FilterState* first, FilterState* second, float* x, float* y, int count);
    // True while the element sends the voice elsewhere at a level that does not follow the
    // voice's gain: when that gain has gone silent, the road still sounds, and the voice ends
    // with its end fade rather than at once.
    virtual bool sendsPastTheVoicesGain() const noexcept { return false; }
    // renderMonoPair with the two outputs added into the voices' mix (PairMix) instead of being
    // written back to x and y, where the element can; false, having done nothing, where it
    // cannot (the default), and the caller renders the pair and mixes it itself.
    virtual bool renderMonoPairMixed(FilterState* first, FilterState* second, const float* x, const float* y,
                                     int count, const PairMix& mix);
    // The same for `voices` voices at once (an even count, 4 to 8, every one's chain this
    // element alone): their outputs added into the mix voice after voice, as renderMonoPairMixed
    // over the voices two at a time would add them, where the element can; false, having done
    // nothing, where it cannot (the default), and the caller renders them two at a time.
    virtual bool renderMonoLanesMixed(FilterState* const* states, const float* const* x, int voices,
                                      int count, const LaneMix& mix);

    // Binds the table (defaults applied) and the routing list.
    void initParams(const Param* table, void* const* storage);

    const ModuleList& modRoutings() const { return routings; }
    bool isBypassed() const { return bypass != 0; }

    // The rows modulation can reach: normalised rows and rows flagged as plain targets.
    static bool isModDestination(const Param& row);
    // Number of destination slots of a table (its modulation destinations in row order).
    static int countModDestinations(const Param* table);
    // Bit n set when destination slot n multiplies (neutral value 1) instead of adding.
    static uint32_t multiplicativeSlots(const Param* table);

    // The three rows every element table starts with.
    static constexpr Param moduleRow(const char* typeName)
    {
        return Param{"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, typeName, nullptr};
    }
    static constexpr Param bypassRow()
    {
        return Param{"Bypass", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr};
    }
    static constexpr Param modRoutingsRow()
    {
        return Param{"ModRoutings",    nullptr, 0,       0,      0, Param::Structural, 0,
                     Param::ModuleRow, 0,       nullptr, nullptr};
    }

protected:
    // The element's draws outside any note (in initAudio); within a note it draws from its
    // voice's stream, FilterState::random.
    RandomGenerator& random() noexcept { return elementRandom; }

    int32_t bypass = 0; // storage of row 1, named in the subclass's storage array
    ModuleList routings;

private:
    RandomGenerator elementRandom{RandomStreams::elementsSeed};
};
