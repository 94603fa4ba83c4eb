/*
 * Stores row values with integer rows held to their range, and compares type name prefixes.
 */
#include "audio/RowValues.h"

#include "state/Param.h"

#include <cmath>
#include <cstring>

namespace RowValues
{
void storeClamped(Module& module, int row, ParamValue& value)
{
    const Param* table = module.getParameterList();
    if (table == nullptr || row < 0 || row >= module.rowCount())
        return;
    const Param& p = table[row];
    if (p.type == Param::Int && value.data != nullptr)
    {
        int32_t v = *static_cast<const int32_t*>(value.data);
        // A row whose minimum exceeds its maximum has no usable range and is stored as given.
        if (p.minimum <= p.maximum)
        {
            if (v < p.minimum)
                v = static_cast<int32_t>(p.minimum);
            else if (v > p.maximum)
                v = static_cast<int32_t>(p.maximum);
        }
        ParamValue clamped{&v, value.count};
        // The qualified call goes straight to the base version, so an overriding setParameter can
        // use this helper without calling itself.
        module.Module::setParameter(row, clamped);
        return;
    }
    module.Module::setParameter(row, value);
}

bool hasPrefix(const char* typeName, const char* prefix)
{
    return typeName != nullptr && std::strncmp(typeName, prefix, std::strlen(prefix)) == 0;
}
} // namespace RowValues
