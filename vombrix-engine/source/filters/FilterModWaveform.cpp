/*
 * Reads a sample at block rate and publishes its value as a modulation source of the voice. init
 * finds the zone, checks that its sample is usable, registers as a reader of the buffer and works
 * out the playing speed; any failed check leaves the voice's state inactive. render then
 * interpolates one value per block and moves the position on. free must follow init to give the
 * reader count back.
 */
#include "filters/FilterModWaveform.h"

#include "audio/Instrument.h"
#include "audio/Mapping.h"
#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "audio/Zone.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterModWaveform"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Mapping", nullptr, 1, 1, 9999, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Key", nullptr, -1, -1, 127, 0, 1, Param::Int, 0, "As Played", nullptr},
    {"Keytrack", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Tempo Track", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Start Pos", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Speed", "%", 0, 0.5, 400, Param::ModSpecial, 1, Param::Normalised, 5, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterModWaveform> reg("FilterModWaveform");
} // namespace

FilterModWaveform::FilterModWaveform(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass,     nullptr,   &mapping, &key,
                             &keytrack, &tempoTrack, &startPos, &speed};
    initParams(elementRows, storage);
}

Instrument* FilterModWaveform::instrument() const
{
    return parent != nullptr ? dynamic_cast<Instrument*>(parent->parent) : nullptr;
}

void FilterModWaveform::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    // Set before the early returns below, since the slot multiplies the speed and 1 leaves it
    // unchanged.
    s->speedSlot = 1.0f;
    s->voice = voice;
    Instrument* owner = instrument();
    // Mappings count from 1; anything outside the instrument's list leaves the element idle.
    if (owner == nullptr || voice == nullptr || mapping < 1 || mapping > owner->mappingCount())
        return;
    Mapping* source = owner->getMapping(mapping - 1);
    const int k = std::clamp(voice->key() + key, 0, config::numKeys - 1);
    const int vel = voice->velocity();
    Zone* zone = source != nullptr ? source->findZone(k, vel) : nullptr;
    if (zone == nullptr)
        return;
    Sample* sample = zone->sampleRef.sample;
    // The acquire load keeps the reads of region and channel count from moving ahead of the state
    // check. More than two channels are refused because render's frame buffer has room for two.
    if (sample == nullptr || sample->state.load(std::memory_order_acquire) != Sample::Loaded ||
        sample->firstRegion() == nullptr || sample->channels < 1 || sample->channels > 2)
        return;
    zone->countStart(k, vel);
    s->player.init(sample, zone);
    if (s->player.buffer == nullptr)
        return;
    // The count is raised only once a buffer exists, and reading records that, so free lowers it
    // exactly once and does nothing for a note that stayed idle.
    s->player.buffer->readers.fetch_add(1, std::memory_order_acq_rel);
    s->reading = true;
    s->active = true;
    s->channels = sample->channels;
    voice->getPitch(true); // the voice sounds on for this element after its own sample ends
    // Sample frames per output frame: a 44100 Hz sample at 88200 Hz output gives 0.5.
    float step = samplePeriod * sample->sampleRate;
    if (keytrack != 0)
        step *= std::exp2(static_cast<float>(key + 60 - zone->rootKey) / 12.0f);
    // The negative sign tells render that the start position is still to be set, which has to wait
    // for the first block's modulation.
    s->step = -step;
}

void FilterModWaveform::free(FilterState* state)
{
    State* s = state->get<State>();
    // Only the voice that raised the count lowers it again.
    if (s->reading && s->player.buffer != nullptr)
        s->player.buffer->readers.fetch_sub(1, std::memory_order_acq_rel);
    s->reading = false;
    s->active = false;
}

void FilterModWaveform::render(FilterState* state, float**, int count, int&)
{
    State* s = state->get<State>();
    const float startSlot = s->startSlot;
    const float speedSlot = s->speedSlot;
    // Both slots go back to their neutral values even when the element is idle or bypassed: 0 for
    // the added start, 1 for the multiplied speed.
    s->startSlot = 0.0f;
    s->speedSlot = 1.0f;
    if (isBypassed() || !s->active)
        return;
    const StreamBufferPlayer& player = s->player;
    if (s->step < 0.0f)
    {
        // Flipping the sign makes this happen once per note, in the first block that isn't
        // bypassed.
        s->step = -s->step;
        s->position = (startPos + startSlot) * player.end;
    }
    // A looping region keeps the position inside the loop (as the player reads it), so it
    // never grows past what a frame index can hold.
    if (player.loopLength > 0 && s->position > player.end)
    {
        // With an end of 1000, a loop of 400 frames and a start of 0, position 1050 becomes 600 +
        // (450 mod 400) = 650.
        const double base = std::max(player.end - player.loopLength, player.start);
        s->position = base + std::fmod(s->position - base, static_cast<double>(player.loopLength));
    }
    // Keeps the conversion to int below within range, however far modulation has moved the
    // position.
    const double p = std::clamp(s->position, -1.0e9, 1.0e9);
    // Rounding down rather than towards zero keeps the fraction between 0 and 1 before the start
    // as well: -0.25 gives frame -1 and fraction 0.75.
    const double whole = std::floor(p);
    const float fraction = static_cast<float>(p - whole);
    int frame = static_cast<int>(whole);
    float frames[3 * 2];
    s->player.fetch(frames, 2, frame);
    const int c = s->channels;
    // Channels are interleaved, so the next frame's first value is at index c: 1 for mono, 2 for
    // stereo.
    s->voice->setModSource(-1, frames[0] + fraction * (frames[c] - frames[0]));
    if (c == 2)
        s->voice->setModSource(-2, frames[1] + fraction * (frames[3] - frames[1]));
    const float v = static_cast<float>(speed);
    // Advancing after the read lets the first block report the value at the start position itself.
    // At speed 0.5 the factor 4·v² is 1, so 32 frames with a step of 1 move it by 32.
    s->position += 4.0 * v * v * speedSlot * count * s->step;
}
