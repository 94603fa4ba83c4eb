#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cmath>
#include <cstdint>

// A granular delay and pitch shifter for channels 0 and 1. The input goes into a six-second
// stereo ring; up to eight grains at a time play windowed pieces of it back at a delay, pitch,
// direction and pan of their own, with randomisation of each, grain timing locked to the
// tempo or the bar grid if wanted, and an optional "De-Glitch" that starts each grain a whole
// number of periods of the signal from the grain before it, so a pitched tone stays smooth
// across grains. The grain output can feed back into the ring; a low cut and a soft limiter
// keep the loop in hand. Runs six seconds past the moment its output fell silent.
class EffectGrainPitch : public Effect
{
public:
    enum Row
    {
        RowDelay = FirstOwnRow,
        RowSync,
        RowRandomDelay,
        RowFeedback,
        RowGrainSize,
        RowTempoTrack,
        RowRandomSize,
        RowDensity,
        RowSnapToGrid,
        RowDirection,
        RowPitch,
        RowDeGlitch,
        RowAltPitch,
        RowRandomPitch,
        RowAltPan,
        RowRandomPan,
        RowLowCut,
        RowLimiter,
        RowDry,
        RowWet,
        RowMix,
    };

    enum Direction
    {
        Forward = 0,
        Reverse = 1,
        Alternate = 2,
        RandomDirection = 3,
    };

    static constexpr int maxGrains = 8;
    static constexpr int historySlots = 1024;

    // One piece of the ring played back through a window.
    struct Grain
    {
        // Even: the left sample of a frame. The fraction reaches towards the next older frame.
        int position = 0;
        float fraction = 0.0f;
        // Frames per half-step, signed: negative reads towards newer audio (forward in time).
        float rate = 0.0f;
        // Runs from -1 to 1 over the grain; the window is 1 at 0.
        float phase = -1.0f;
        float phaseStep = 0.0f;
        float leftGain = 0.5f, rightGain = 0.5f;
        // Frames the grain may still play: the window's phase, summed in single precision,
        // can run a long grain on past its length, which would take it beyond the audio its
        // start was chosen for.
        int framesLeft = 0;

        // Adds one frame of the grain to the sums; true once the grain has ended.
        bool tick(const float* ring, int ringLength, float& left, float& right) noexcept
        {
            phase += phaseStep;
            if (phase >= 1.0f || --framesLeft < 0)
                return true;
            // A smoothstep each side of the middle: grains half a length apart sum to 1.
            const float w = (2.0f * std::fabs(phase) - 3.0f) * phase * phase + 1.0f;
            // Two half-steps; both reads are worked out from where the frame starts, so they
            // do not wait on each other.
            const float f1 = fraction;
            const float half = f1 + rate;
            const int step1 = floorToInt(half);
            const float f2 = half - static_cast<float>(step1);
            const float whole = f1 + 2.0f * rate;
            const int step2 = floorToInt(whole);
            const int p1 = position;
            const int p2 = moved(p1, step1, ringLength);
            const float* a = ring + p1;
            const float* b = ring + p2;
            const float l = a[0] + (a[2] - a[0]) * f1 + b[0] + (b[2] - b[0]) * f2;
            const float r = a[1] + (a[3] - a[1]) * f1 + b[1] + (b[3] - b[1]) * f2;
            fraction = whole - static_cast<float>(step2);
            position = moved(p1, step2, ringLength);
            left += l * w * leftGain;
            right += r * w * rightGain;
            return false;
        }

    private:
        // floor(x) as an integer, for |x| well inside the int range.
        static int floorToInt(float x) noexcept
        {
            const int i = static_cast<int>(x);
            return static_cast<float>(i) > x ? i - 1 : i;
        }
        // A frame index moved by whole frames, wrapped once (a grain moves at most 16 frames
        // a frame, far less than the ring).
        static int moved(int position, int frames, int ringLength) noexcept
        {
            position += 2 * frames;
            if (position < 0)
                position += ringLength;
            else if (position >= ringLength)
                position -= ringLength;
            return position;
        }
    };

    // Where a grain begins in a ring of `ringFrames` frames: `rate` frames per frame (negative
    // reads forward in time; -1 at the original pitch), `length` frames long, wanted `wanted`
    // frames behind the newest frame (its middle then lies there). The start lies within
    // [lowest, highest] and the length is cut where needed, so that every read of the grain
    // lands on audio the ring still holds: never ahead of the newest frame, never on a frame
    // that has been overwritten since the grain began.
    struct Placement
    {
        double start, length, lowest, highest;
    };
    static Placement place(double rate, double length, double wanted, int ringFrames) noexcept;

    explicit EffectGrainPitch(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // Starts a grain (unless eight are playing) and sets the time to the next one.
    void nextGrain() noexcept;
    // The low cut and limiter release from their rows. Need a context.
    void setLowCutAndLimiter() noexcept;
    // The delay in frames from Delay and Sync. Needs a context.
    void updateDelay() noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    // The De-Glitch period in frames (0 when none is found) and the distance of a playing
    // grain of the same rate behind the write position (negative when none plays).
    double referenceDistance(float h) const noexcept;
    double signalPeriod() const noexcept;
    int ringFrames() const noexcept { return ring.length / 2; }

    double delay = 0.0;
    int32_t sync = 0;
    double randomDelay = 0.0;
    double feedback = 0.0;
    double grainSize = 0.6;
    int32_t tempoTrack = 0;
    double randomSize = 0.0;
    double density = 0.5;
    int32_t snapToGrid = 0;
    int32_t direction = Forward;
    double pitch = 0.5;
    int32_t deGlitch = 0;
    double altPitch = 0.0;
    double randomPitch = 0.0;
    double altPan = 0.5;
    double randomPan = 0.0;
    double lowCut = 0.0;
    double limiter = 1.0;
    double dry = 0.629960525;
    double wet = 0.629960525;
    double mix = 0.5;

    // Interleaved L R frames with the first frame mirrored after the end; the write index
    // moves down by 2 a frame.
    DelayLine ring;
    int writeIndex = 0;
    double delayFrames = 0.0;
    int32_t delaySync = 0;
    double grid = 0.0;
    int grainCount = 0;
    int grainTimer = 0;
    // The frame of the block at which the grain being started is due.
    int blockFrame = 0;
    float alternation = 1.0f;
    Grain grains[maxGrains];
    float lowCutState[2] = {};
    float lowCutCoefficient = 0.0f;
    float limiterEnvelope = 0.0f;
    float limiterRelease = 0.0f;
    float feedbackLeft = 0.0f, feedbackRight = 0.0f;
    float emphasis[2] = {};
    EffectRamp feedbackGain, wetGain, dryGain;
    EffectLaws::MixFactors mixFactors{1.0f, 1.0f};

    // De-Glitch: the ring's low-passed level at the delay tap, summed over `decimation` frames
    // into the slots of a 1024-slot history (kept twice in a row, so any 1024 slots ending at
    // the newest read straight).
    float level = 0.0f;
    float levelCoefficient = 0.0f;
    int decimation = 2;
    int decimationCountdown = 1;
    float history[2 * historySlots] = {};
    int historyIndex = 0;
};
