/*
 * Turns a type name into a module through two tables of creators and an optional custom factory.
 * Creation looks for an exact name, else for a prefix, and asks the custom factory when neither
 * gave a module. The exact table must stay sorted, because registration and lookup both search it
 * by bisection. The tables take no lock, so registration must not run alongside a lookup on
 * another thread.
 */
#include "state/ModuleFactory.h"

#include "state/Module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Entry
{
    std::string name;
    ModuleFactory::Creator creator;
};

struct PrefixEntry
{
    std::string prefix;
    ModuleFactory::PrefixCreator creator;
};

// Function-local statics: registrations run from static initialisers in any order.
std::vector<Entry>& types()
{
    static std::vector<Entry> table;
    return table;
}

std::vector<PrefixEntry>& prefixes()
{
    static std::vector<PrefixEntry> table;
    return table;
}

std::atomic<CustomModuleFactory*> customFactory{nullptr};
} // namespace

void ModuleFactory::registerType(const char* typeName, Creator creator)
{
    auto& t = types();
    auto it = std::lower_bound(t.begin(), t.end(), typeName,
                               [](const Entry& e, const char* name) { return e.name < name; });
    // Registering a name again replaces its creator, so the table holds each name once.
    if (it != t.end() && it->name == typeName)
        it->creator = creator;
    else
        t.insert(it, Entry{typeName, creator});
}

void ModuleFactory::registerPrefix(const char* prefix, PrefixCreator creator)
{
    prefixes().push_back(PrefixEntry{prefix, creator});
}

// Returns the full number of names even beyond capacity, so capacity 0 just counts them. The
// pointers lead into the table, and a later registration may invalidate them.
int ModuleFactory::typeNames(const char** out, int capacity)
{
    int n = 0;
    for (const auto& e : types())
    {
        if (n < capacity)
            out[n] = e.name.c_str();
        ++n;
    }
    return n;
}

Module* ModuleFactory::create(const char* typeName, Module* parent, int listRow)
{
    if (typeName == nullptr)
        return nullptr;
    Module* module = nullptr;
    // Exact names first; the families with a prefix ("Filter", "Effect", "ModSource") register
    // their full names, so a known prefix with an unknown kind finds nothing here.
    const auto& t = types();
    auto it = std::lower_bound(t.begin(), t.end(), typeName,
                               [](const Entry& e, const char* name) { return e.name < name; });
    if (it != t.end() && it->name == typeName)
        module = it->creator(parent);
    else
    {
        // The first registered prefix that matches decides, even if its creator returns null.
        for (const auto& p : prefixes())
            if (std::strncmp(typeName, p.prefix.c_str(), p.prefix.size()) == 0)
            {
                module = p.creator(typeName + p.prefix.size(), parent);
                break;
            }
    }
    if (module == nullptr)
    {
        if (CustomModuleFactory* custom = customFactory.load())
            module = custom->create(typeName, parent);
    }
    if (module != nullptr && parent != nullptr && listRow >= 0 && listRow < parent->rowCount())
    {
        // The current count is the index just past the last child: with 3 children, index 3
        // appends.
        ParamValue v{module, parent->getParameterValues()[listRow].count};
        parent->setParameter(listRow, v);
    }
    return module;
}

void ModuleFactory::setCustomModuleFactory(CustomModuleFactory* factory)
{
    customFactory.store(factory);
}
