/*
 * Sets up, measures, empties and mixes groups of channels, with activeMask deciding which channels
 * an operation touches. Construction either adopts the caller's pointers or cuts one allocation
 * into equal slices. A mix adds or copies the active channels into another bus under one shared
 * gain ramp, and the destination's mask records what was written.
 */
#include "audio/Bus.h"

#include "audio/VectorMath.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

Bus::Bus(float** externalChannels, int count, int frames)
{
    if (externalChannels != nullptr)
    {
        numChannels = count < 0 ? 0 : (count > 32 ? 32 : count);
        channels = externalChannels;
        // Shifting a 32-bit value by 32 is undefined, so the full mask is written out; 2 channels
        // give 4 - 1 = 3, bits 0 and 1.
        activeMask = numChannels >= 32 ? 0xFFFFFFFFu : ((1u << numChannels) - 1u);
        return;
    }
    numChannels = count < 0 ? 0 : (count > maxOwnedChannels ? maxOwnedChannels : count);
    const size_t perChannel = frames > 0 ? static_cast<size_t>(frames) : 0;
    // Round the block up to the alignment so aligned_alloc's size rule holds.
    size_t bytes = sizeof(float) * perChannel * static_cast<size_t>(numChannels);
    // Three channels of 5 frames need 60 bytes and get 64. A zero-byte request is raised to 16, so
    // a null result below means failure.
    bytes = (bytes + 15) & ~static_cast<size_t>(15);
    if (bytes == 0)
        bytes = 16;
    storage = static_cast<float*>(std::aligned_alloc(16, bytes));
    if (storage == nullptr)
        throw std::bad_alloc();
    std::memset(storage, 0, bytes);
    for (int i = 0; i < numChannels; ++i)
        ownedPointers[i] = storage + perChannel * static_cast<size_t>(i);
    channels = ownedPointers;
    activeMask = 0;
}

Bus::~Bus()
{
    std::free(storage);
}

void Bus::clear(int frames) noexcept
{
    for (int i = 0; i < numChannels && activeMask != 0; ++i)
        if (activeMask & (1u << i))
            VectorMath::clear(channels[i], frames);
    activeMask = 0;
}

bool Bus::isSilent(int frames, float threshold) const noexcept
{
    if (activeMask == 0 || frames < 1)
        return true;
    for (int i = 0; i < numChannels; ++i)
        if ((activeMask & (1u << i)) && VectorMath::peakLevel(channels[i], frames) > threshold)
            return false;
    return true;
}

float Bus::peakLevel(int frames) const noexcept
{
    float peak = 0.0f;
    if (activeMask == 0)
        return peak;
    for (int i = 0; i < numChannels; ++i)
        if (activeMask & (1u << i))
        {
            const float p = VectorMath::peakLevel(channels[i], frames);
            peak = p > peak ? p : peak;
        }
    return peak;
}

void Bus::mix(Bus* dest, int offset, int frames, float& gain, float target) noexcept
{
    // Silent at both ends: nothing to hear, nothing to do. (Tested as two zeros rather than a
    // zero sum, so a phase-inverted gain heading for its opposite still ramps.)
    if (gain == 0.0f && target == 0.0f)
        return;
    if (activeMask == 0 || dest == nullptr)
    {
        // Nothing is mixed, so the ramp is skipped and the next mix starts from target.
        gain = target;
        return;
    }
    const float step = rampStep(gain, target);
    const int count = numChannels < dest->numChannels ? numChannels : dest->numChannels;
    // Going from 0 to 1 the step is 1/640, so 64 frames end at 0.1. This value stands when no
    // channel gets mixed.
    float reached = gain + step * static_cast<float>(frames > 0 ? frames : 0);
    for (int i = 0; i < count; ++i)
    {
        const uint32_t bit = 1u << i;
        if (!(activeMask & bit))
            continue;
        float* out = dest->channels[i] + offset;
        if (dest->activeMask & bit)
            reached = VectorMath::mix(out, channels[i], frames, gain, step);
        else
        {
            reached = VectorMath::copy(out, channels[i], frames, gain, step);
            dest->activeMask |= bit;
        }
    }
    // Written back after the loop so that every mixed channel ramps from the same starting gain.
    gain = reached;
}
