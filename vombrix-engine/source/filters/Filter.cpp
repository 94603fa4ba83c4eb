/*
 * Gives the per-voice elements their shared behaviour: neutral defaults for the optional virtuals,
 * and edits of row 2 sent to the routing list while other rows fall through to Module. Audio start
 * arrives through a function pointer installed during static initialisation; it calls startAudio,
 * which seeds the element's stream and then runs initAudio. The static table walkers number
 * destination slots in row order, and a subclass's own slot layout has to follow that numbering.
 */
#include "filters/Filter.h"

#include "audio/Context.h"
#include "audio/ElementHooks.h"
#include "modulation/ModRouting.h"

namespace
{
// Groups sit below the elements and start their audio through this hook.
struct InitAudioHook
{
    InitAudioHook()
    {
        ElementHooks::elementInitAudio = [](Module* element, Context* context, int polyphony)
        {
            if (auto* filter = dynamic_cast<Filter*>(element))
                filter->startAudio(context, polyphony);
        };
    }
} initAudioHook;
} // namespace

Filter::Filter(Module* parent) : Module(parent) {}

// The routing list deletes its children when the element goes.
Filter::~Filter() = default;

void Filter::setParameter(int row, ParamValue& value)
{
    if (row == RowModRoutings)
    {
        ModRouting::editList(routings, value);
        return;
    }
    Module::setParameter(row, value);
}

bool Filter::acceptsChild(int row, const Module& child) const
{
    if (row == RowModRoutings)
        return ModRouting::isRouting(child);
    return Module::acceptsChild(row, child);
}

void Filter::initAudio(Context*, int) {}

void Filter::startAudio(Context* context, int voiceSlots)
{
    // Seeding comes before initAudio, so what an element draws there through random() does not
    // depend on earlier draws.
    elementRandom.seed(RandomStreams::placeOf(this, RandomStreams::elementsSeed));
    initAudio(context, voiceSlots);
}

void Filter::free(FilterState*) {}

int Filter::getRequiredMemoryBufferBytes() const
{
    return 0;
}

bool Filter::rendersMonoPairs() const
{
    return false;
}

void Filter::renderMonoPair(FilterState* first, FilterState* second, float* x, float* y, int count)
{
    int one = 1;
    render(first, &x, count, one);
    // render takes the channel count by reference and may change it, so the second voice gets a
    // fresh 1.
    one = 1;
    render(second, &y, count, one);
}

bool Filter::renderMonoPairMixed(FilterState*, FilterState*, const float*, const float*, int, const PairMix&)
{
    return false;
}

bool Filter::renderMonoLanesMixed(FilterState* const*, const float* const*, int, int, const LaneMix&)
{
    return false;
}

void Filter::initParams(const Param* table, void* const* storage)
{
    Module::initParams(table, storage, true);
    routings.init(getParameterValues()[RowModRoutings]);
}

bool Filter::isModDestination(const Param& row)
{
    return row.type == Param::Normalised || (row.flags & Param::ModTargetPlain) != 0;
}

int Filter::countModDestinations(const Param* table)
{
    int n = 0;
    for (const Param* row = table; row && row->name; ++row)
        if (isModDestination(*row))
            ++n;
    return n;
}

uint32_t Filter::multiplicativeSlots(const Param* table)
{
    uint32_t mask = 0;
    int n = 0;
    for (const Param* row = table; row && row->name; ++row)
    {
        if (!isModDestination(*row))
            continue;
        // Rows that add still advance n, so bit and slot numbers agree: the analog oscillator's
        // table sets bits 1, 2, 4, 5 and 6, mask 118. The limit keeps the shift below 32, past
        // which it is undefined.
        if ((row->flags & Param::ModSpecial) != 0 && n < 32)
            mask |= 1u << n;
        ++n;
    }
    return mask;
}
