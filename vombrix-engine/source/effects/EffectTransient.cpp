/*
 * Scales channels 0 and 1 by a gain taken from the ratio of two envelopes. renderAudio makes two
 * passes over each block: the first finds one detector peak, the second moves both envelopes
 * towards it and applies the gain. The rows only set the exponent and the slow envelope's rate,
 * while initAudio works out the coefficients that depend on the sample rate.
 */
#include "effects/EffectTransient.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectDynamics.h"
#include "effects/EffectLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param transientRows[] = {
    Effect::moduleRow("EffectTransient"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Attack", "dB", -15, 0.5, 15, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Hold", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectTransient> registrar("EffectTransient");

// Both envelopes restart here, just above silence, so that the first attack counts in full.
constexpr float restartLevel = 0.001f;
} // namespace

EffectTransient::EffectTransient(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &attack, &hold};
    initParams(transientRows, storage);
}

void EffectTransient::parameterChanged(int row)
{
    if (row == RowAttack)
        gainExponent = static_cast<float>((attack - 0.5) * 3.4539); // ln of 15 dB at either end
    else if (row == RowHold)
        updateHold();
}

void EffectTransient::updateHold() noexcept
{
    // The rate falls from about 245 at 0 % through 33 at 50 % to 4.5 at 100 %, so a longer hold
    // means a slower catch-up. Without a context the old coefficient stays until initAudio calls
    // this again.
    if (context != nullptr)
        holdCoefficient = EffectDynamics::rateCoefficient(std::exp(5.5 - 4.0 * hold), context->invSampleRate);
}

void EffectTransient::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float period = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
    updateHold();
    highPassCoefficient = EffectLaws::onePoleCoefficient(500.0f, period);
    fastAttack = EffectDynamics::rateCoefficient(403.4288, period);
    fastRelease = EffectDynamics::rateCoefficient(8.499437, period);
    fast = slow = restartLevel;
    lowState = 0.0f;
}

void EffectTransient::renderAudio(Bus* bus, int frames)
{
    if ((bus->activeMask & 3u) == 0)
    {
        tailCountdown = -1;
        return;
    }
    // A negative countdown means the last block was silent.
    if (tailCountdown < 0)
        fast = slow = restartLevel;
    tailCountdown = 0;

    EffectDynamics::Channels io(*bus);
    float* left = io.left;
    float* right = io.right;
    // The block's detector: the largest high-passed (500 Hz) mono sample.
    float detector = 0.0f;
    for (int k = 0; k < frames; ++k)
    {
        const float e = left[k] + 1e-8f + right[k] - lowState;
        lowState += e * highPassCoefficient;
        // The added 0.001 equals the restart level and keeps the detector above zero, so the
        // division by fast below has a positive divisor.
        detector = std::max(detector, std::fabs(e) + 0.001f);
    }
    for (int k = 0; k < frames; ++k)
    {
        fast += (detector - fast) * (detector > fast ? fastAttack : fastRelease);
        // Once the fast envelope no longer leads, the slow one drops with it at once, which leaves
        // the next attack its full lead.
        if (fast > slow)
        {
            slow += (fast - slow) * holdCoefficient;
            if (fast > slow)
            {
                // With slow at 0.25 and fast at 1, three quarters of the exponent applies: at full
                // Attack about 11 of the 15 dB. A negative exponent softens the attack instead.
                const float g = std::exp((1.0f - slow / fast) * gainExponent);
                left[k] *= g;
                right[k] *= g;
            }
        }
        else
            slow = fast;
    }
}
