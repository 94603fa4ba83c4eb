/*
 * Gives the state-layer tests three Module types and a factory hook that builds two of them by
 * name. Each module describes itself through a static row table and a storage list of matching
 * order, both handed to initParams in its constructor. TestNode overrides setParameter to treat
 * its list, single child and word rows itself and leaves the other rows to the base class. A
 * TestModuleTypes object has to be alive while modules are to be created through the factory.
 */
#pragma once

#include "state/Module.h"
#include "state/ModuleFactory.h"

#include <cstring>

// Module types used only by the state-layer tests: a node with a row of every kind, and a leaf.
// They are made through the custom factory so that the engine's own type list stays clean.
class TestLeaf : public Module
{
public:
    explicit TestLeaf(Module* parent) : Module(parent)
    {
        // One pointer per table row, in table order: entry 0 backs "Module" and entry 1 backs
        // "Level".
        void* const storage[] = {&typeNameStorage, &level};
        initParams(table(), storage, true);
    }
    static const Param* table()
    {
        static const Param rows[] = {
            {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "TestLeaf", nullptr},
            {"Level", nullptr, 0, 0.5, 1, 0, 1, Param::Normalised, 0, nullptr, nullptr},
            {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
        };
        return rows;
    }
    const char* typeNameStorage = nullptr;
    double level = 0;
};

class TestNode : public Module
{
public:
    // These values index the table, the storage list and the inherited values, so a row added or
    // moved here must change place in all of them.
    enum Row
    {
        RowModule,
        RowGain,
        RowTime,
        RowMode,
        RowKey,
        RowName,
        RowMeter,
        RowValues,
        RowChildren,
        RowSub,
        RowWords,
        RowLabel,
    };
    static constexpr int wordCapacity = 64;

    explicit TestNode(Module* parent) : Module(parent)
    {
        // The null entry holds the place of RowChildren, which has no plain field behind it;
        // without it, sub, words and label would shift onto the wrong rows.
        void* const storage[] = {&typeNameStorage, &gain, &time, &mode, &key, &name, &meterValue,
                                 values4,          nullptr, &sub, words, &label};
        initParams(table(), storage, true);
        // Ties the list to the value of its own row, in place of the storage pointer left null
        // above.
        children.init(values[RowChildren]);
    }
    // sub is null when no child was set, and deleting null does nothing.
    ~TestNode() override { delete sub; }

    static const Param* table()
    {
        // The Values row's 4 matches the length of values4, while Children and Words start at 0
        // and grow through setParameter. The row with a null name closes the table.
        static const Param rows[] = {
            {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "TestNode", nullptr},
            {"Gain", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
            {"Time", "s", 0, 1, 10, 0, 1, Param::Real, 0, nullptr, nullptr},
            {"Mode", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Oldest|Newest|Quietest", nullptr},
            {"Key", nullptr, 0, 60, 127, 0, 1, Param::Int, 10, nullptr, nullptr},
            {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
            {"Meter", nullptr, 0, 0, 100, 0, 1, Param::Int, 4, nullptr, nullptr},
            {"Values", nullptr, -1, 0, 1, 0, 4, Param::Real, 0, nullptr, nullptr},
            {"Children", nullptr, 0, 0, 0, Param::Structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
            {"Sub", nullptr, 0, 0, 0, 0, 1, Param::ModuleRow, 0, nullptr, nullptr},
            {"Words", nullptr, 0, 0, 0, 0, 0, Param::Int, 15, nullptr, nullptr},
            {"Label", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, "none", nullptr},
            {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
        };
        return rows;
    }

    void setParameter(int row, ParamValue& value) override
    {
        // Counted before any branch, so a word write that is dropped for its index still counts.
        ++setCalls;
        if (row == RowChildren)
        {
            // Here value.count is the position in the list; whatever insertDelete gives back is
            // destroyed at once.
            delete children.insertDelete(value.count, static_cast<Module*>(value.data));
            return;
        }
        if (row == RowSub)
        {
            // The old child goes first, and the pointer is cleared so that the base class never
            // sees a dangling one when it handles the row.
            delete sub;
            sub = nullptr;
        }
        if (row == RowWords)
        {
            // value.count is the index of one word, not a length. Indexes outside 0 to 63 are
            // ignored without a message.
            if (value.count >= 0 && value.count < wordCapacity)
            {
                words[value.count] = *static_cast<const int32_t*>(value.data);
                // The count only grows: with 3 words held, writing index 5 makes it 6 and leaves
                // words 3 and 4 as they were, while rewriting index 1 keeps it.
                if (value.count >= values[RowWords].count)
                    values[RowWords].count = value.count + 1;
            }
            return;
        }
        Module::setParameter(row, value);
    }

    bool acceptsChild(int row, const Module& child) const override
    {
        // Only the Children row is choosy, taking TestLeaf alone; other rows accept any type.
        return row != RowChildren || std::strcmp(child.getTypeName(), "TestLeaf") == 0;
    }

    int numChildren() const { return children.size(); }
    Module* child(int i) const { return children[i]; }

    const char* typeNameStorage = nullptr;
    double gain = 0, time = 0;
    int32_t mode = 0, key = 0, meterValue = 0;
    const char* name = nullptr;
    const char* label = nullptr;
    double values4[4] = {};
    Module* sub = nullptr;
    int32_t words[wordCapacity] = {};
    ModuleList children;
    int setCalls = 0;
};

// Installs a custom factory for the test types while it lives.
class TestModuleTypes : public CustomModuleFactory
{
public:
    // Keep one object at a time: the destructor clears the hook instead of putting back an earlier
    // factory.
    TestModuleTypes() { ModuleFactory::setCustomModuleFactory(this); }
    ~TestModuleTypes() override { ModuleFactory::setCustomModuleFactory(nullptr); }
    Module* create(const char* typeName, Module* parent) override
    {
        // Also counts requests for unknown names, which end in null.
        ++asked;
        if (std::strcmp(typeName, "TestNode") == 0)
            return new TestNode(parent);
        if (std::strcmp(typeName, "TestLeaf") == 0)
            return new TestLeaf(parent);
        return nullptr;
    }
    // A stand-in with the type name that the writer puts on one line.
    class OneLine : public Module
    {
    public:
        // create() does not know "Zone", so a test constructs this type directly.
        explicit OneLine(Module* parent) : Module(parent)
        {
            static const Param rows[] = {
                {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Zone", nullptr},
                {"Sample", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, nullptr, nullptr},
                {"Root Key", nullptr, 0, 60, 127, 0, 1, Param::Int, 10, nullptr, nullptr},
                {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
            };
            void* const storage[] = {&typeNameStorage, &sample, &rootKey};
            initParams(rows, storage, true);
        }
        const char* typeNameStorage = nullptr;
        const char* sample = nullptr;
        int32_t rootKey = 0;
    };
    int asked = 0;
};
