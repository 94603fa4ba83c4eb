/*
 * Does the timing arithmetic: tempo and sample rate are kept as given, and the beat lengths are
 * derived again when either is set.
 */
#include "audio/Context.h"

Context::Context()
    : voiceScratchBus(nullptr, config::busChannels, config::voiceScratchFrames),
      groupScratchBus(nullptr, config::busChannels, config::renderBlockSize),
      groupTargetBus(groupTargetChannels, 0, 0)
{
}

void Context::setTempo(double bpm) noexcept
{
    tempo = bpm;
    // 120 bpm at 44100 Hz gives 22050 samples per beat; a zero tempo leaves both lengths at 0.
    beatsPerSample = tempo / (static_cast<double>(sampleRate) * 60.0);
    samplesPerBeat = beatsPerSample != 0.0 ? 1.0 / beatsPerSample : 0.0;
    ++syncCounter;
}

void Context::restart() noexcept
{
    renderOffset = 0;
    beatPosition = 0.0;
    scriptBarStart = -1.0;
    sampleClock = 0;
    loadStepClock = 0;
    ++audioStarts;
    random.restart();
}

void Context::setSampleRate(float rate) noexcept
{
    sampleRate = rate;
    invSampleRate = rate != 0.0f ? 1.0f / rate : 0.0f;
    setTempo(tempo);
}
