/*
 * Mixes a voice's first two channels through four gains that are worked out once per note. init
 * only requests the calculation; the first block that isn't bypassed does it in render, using the
 * rows and that block's modulation. Later blocks reuse the stored gains, and the sum and
 * difference modes also reduce the voice to one channel.
 */
#include "filters/FilterMatrix.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterMatrix"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Mode", nullptr, 0, 0, 4, 0, 1, Param::Int, 0, "Mix|Pan|M-S|L+R|L-R", nullptr},
    {"Left", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Right", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterMatrix> reg("FilterMatrix");

// The pan law's lift at the centre: 0.708 per side at p = 0.5.
float panLift(float p)
{
    // Zero at both ends, so hard-panned gains are exactly 0 and 1 and the identity test can match
    // them.
    return 0.8318f * (p - p * p);
}
} // namespace

FilterMatrix::FilterMatrix(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &mode, &left, &right};
    initParams(elementRows, storage);
}

void FilterMatrix::init(FilterState* state, VoiceInfo*, float)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->compute = true;
}

void FilterMatrix::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    // Read and cleared before the bypass test. While bypassed, compute stays set, so a note whose
    // bypass is lifted midway gets its matrix then.
    const float leftSlot = s->leftSlot, rightSlot = s->rightSlot;
    s->leftSlot = s->rightSlot = 0.0f;
    if (isBypassed())
        return;
    if (s->compute)
    {
        // Fixed for the note: later row changes and modulation do not reach it.
        s->compute = false;
        const float l = FilterCoefficients::unit(static_cast<float>(left) + leftSlot);
        const float r = FilterCoefficients::unit(static_cast<float>(right) + rightSlot);
        // A mode outside the list falls back to Mix.
        const int m = mode < Mix || mode > Difference ? Mix : mode;
        s->mono = false;
        switch (m)
        {
        // Left and Right each place one output between the inputs: l = 0.25 makes the left output
        // 0.75 of the left input plus 0.25 of the right.
        case Mix:
            s->ll = 1.0f - l;
            s->rl = l;
            s->lr = 1.0f - r;
            s->rr = r;
            break;
        // Here Left and Right place one input each, so l feeds ll and lr, where Mix uses it for ll
        // and rl.
        case Pan:
            s->ll = 1.0f - l + panLift(l);
            s->lr = l + panLift(l);
            s->rl = 1.0f - r + panLift(r);
            s->rr = r + panLift(r);
            break;
        case MidSide:
            s->ll = l;
            s->lr = l;
            s->rl = r;
            s->rr = -r;
            break;
        // Sum and Difference differ only in the sign of the right input.
        default:
            s->ll = l;
            s->rl = m == Sum ? r : -r;
            s->lr = s->rr = 0.0f;
            s->mono = true;
            break;
        }
        s->identity =
            (m == Mix || m == Pan) && s->ll == 1.0f && s->lr == 0.0f && s->rl == 0.0f && s->rr == 1.0f;
    }
    if (s->identity || channelCount < 2)
        return;
    float* __restrict a = channels[0];
    float* __restrict b = channels[1];
    const float ll = s->ll, lr = s->lr, rl = s->rl, rr = s->rr;
    for (int i = 0; i < count; ++i)
    {
        // Both inputs are read before either is overwritten, as the work is done in place.
        const float x = a[i], y = b[i];
        a[i] = ll * x + rl * y;
        b[i] = lr * x + rr * y;
    }
    // Lowered only after a real fold; the count is passed by reference, so the caller sees a mono
    // voice from here on.
    if (s->mono)
        channelCount = 1;
}
