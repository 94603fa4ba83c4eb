/*
 * Prints the type names that ModuleFactory reports, one per line.
 */
#include "Command.h"

#include "state/ModuleFactory.h"

#include <cstdio>

namespace
{
int runTypes(const std::vector<std::string>& args)
{
    if (!args.empty())
        return fail("types takes no arguments");
    // Called without a buffer for the count, which sizes the array the second call fills.
    const int n = ModuleFactory::typeNames(nullptr, 0);
    // A count of 0 still gets one slot.
    std::vector<const char*> names(size_t(n > 0 ? n : 1));
    ModuleFactory::typeNames(names.data(), n);
    for (int i = 0; i < n; ++i)
        std::printf("%s\n", names[size_t(i)]);
    return 0;
}

const CommandRegistrar registrar({"types", "types                       list every module type name", runTypes});
} // namespace
