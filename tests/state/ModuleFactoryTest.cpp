/*
 * Checks that a type name yields a module of that exact type, that a name the factory does not
 * know is passed on to a custom factory, and that a module created under a parent is appended to
 * the chosen list row. The asked counter of TestModuleTypes shows how often the custom factory was
 * consulted.
 */
#include "state/ModuleFactory.h"
#include "state/TestModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

TEST(ModuleFactory, NamesAreExactAndUnknownNamesGoToTheCustomFactory)
{
    for (const char* name : {"zone", "EffectBusX", "FilterNoSuchKind", "EffectNoSuchKind", "", "Module"})
        EXPECT_EQ(std::unique_ptr<Module>(ModuleFactory::create(name, nullptr)), nullptr) << name;

    // The names above were tried before this object existed and gave null; TestNode is created
    // while it is alive.
    TestModuleTypes types;
    std::unique_ptr<Module> node(ModuleFactory::create("TestNode", nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(types.asked, 1);
    // Known names never reach the custom factory.
    std::unique_ptr<Module> bus(ModuleFactory::create("EffectBus", nullptr));
    ASSERT_NE(bus, nullptr);
    EXPECT_STREQ(bus->getTypeName(), "EffectBus");
    EXPECT_EQ(types.asked, 1);
}

TEST(ModuleFactory, AppendsToAParentListRow)
{
    TestModuleTypes types;
    TestNode parent(nullptr);
    Module* first = ModuleFactory::create("TestLeaf", &parent, TestNode::RowChildren);
    Module* second = ModuleFactory::create("TestLeaf", &parent, TestNode::RowChildren);
    ASSERT_EQ(parent.numChildren(), 2);
    EXPECT_EQ(parent.child(0), first);
    EXPECT_EQ(parent.child(1), second);
    EXPECT_EQ(second->parent, &parent);
}

TEST(ModuleFactory, KnowsTheEffectBusAndModulator)
{
    const char* names[64];
    const int n = ModuleFactory::typeNames(names, 64);
    // Should the returned count exceed 64, min keeps the range inside the array.
    std::vector<std::string> all(names, names + std::min(n, 64));
    EXPECT_NE(std::find(all.begin(), all.end(), "EffectBus"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "EffectMod"), all.end());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}
