#include "audio/RandomStreams.h"

#include "audio/Instrument.h"
#include "state/Module.h"

uint64_t RandomStreams::placeOf(Module* module, uint64_t seed) noexcept
{
    // Leaf first: each step adds the link from the parent to the module below it, up to the
    // instrument (whatever holds the instrument is no part of its places).
    constexpr int maxDepth = 32;
    int depth = 0;
    for (Module* m = module; m != nullptr && m->parent != nullptr && depth < maxDepth; m = m->parent, ++depth)
    {
        if (dynamic_cast<Instrument*>(m) != nullptr)
            break;
        Module* parent = m->parent;
        const Param* table = parent->getParameterList();
        ParamValue* values = parent->getParameterValues();
        uint64_t link = ~0ull; // not (yet) in a list of its parent
        for (int r = 0; table != nullptr && values != nullptr && r < parent->rowCount() && link == ~0ull; ++r)
        {
            if (table[r].type != Param::ModuleRow || values[r].data == nullptr)
                continue;
            auto* const* items = static_cast<Module* const*>(values[r].data);
            for (int i = 0; i < values[r].count; ++i)
                if (items[i] == m)
                {
                    link = (static_cast<uint64_t>(r) << 32) | static_cast<uint32_t>(i);
                    break;
                }
        }
        seed = mix(seed, link);
    }
    return seed;
}
