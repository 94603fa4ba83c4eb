#pragma once

class Module;

// A process-wide extension asked for type names the engine does not know.
class CustomModuleFactory
{
public:
    virtual ~CustomModuleFactory() = default;
    virtual Module* create(const char* typeName, Module* parent) = 0;
};

// Turns a module type name into a module. Module classes register their creators from static
// initialisers (see ModuleRegistrar), so the factory itself knows no class.
class ModuleFactory
{
public:
    using Creator = Module* (*)(Module* parent);
    // Creator of a family recognised by prefix; gets the rest of the name.
    using PrefixCreator = Module* (*)(const char* rest, Module* parent);

    // New module whose parent is `parent`, or null. With listRow >= 0 (and a parent and a
    // result) the module is also appended to that module-list row of the parent.
    static Module* create(const char* typeName, Module* parent, int listRow = -1);

    static void setCustomModuleFactory(CustomModuleFactory* factory);

    static void registerType(const char* typeName, Creator creator);
    static void registerPrefix(const char* prefix, PrefixCreator creator);
    // Every registered exact type name, sorted.
    static int typeNames(const char** out, int capacity);
};

// Registers a module class under its type name: `static ModuleRegistrar<Zone> reg("Zone");`
template <class T>
struct ModuleRegistrar
{
    explicit ModuleRegistrar(const char* typeName)
    {
        ModuleFactory::registerType(typeName, [](Module* parent) -> Module* { return new T(parent); });
    }
};
