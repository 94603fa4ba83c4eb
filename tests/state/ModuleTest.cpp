#include "state/Module.h"
#include "state/TestModules.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class Counting : public Module
{
public:
    Counting(const Param* rows, void* const* storage, bool apply) : Module(nullptr) { initParams(rows, storage, apply); }
    void setParameter(int row, ParamValue& value) override
    {
        order.push_back(row);
        Module::setParameter(row, value);
    }
    std::vector<int> order;
};

const Param terminatorOnly[] = {{nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr}};
} // namespace

TEST(Module, EmptyTableGivesNoRows)
{
    Counting m(terminatorOnly, nullptr, true);
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_TRUE(m.order.empty());
}

TEST(Module, DefaultsPassThroughSetParameterOncePerScalarRowInOrder)
{
    TestNode node(nullptr);
    EXPECT_DOUBLE_EQ(node.gain, 0.629960525);
    EXPECT_DOUBLE_EQ(node.time, 1.0);
    EXPECT_EQ(node.key, 60);
    EXPECT_STREQ(node.label, "none"); // the row's default text, not a copy
    EXPECT_EQ(node.name, nullptr);
    // Gain, Time, Mode, Key and Meter are the scalar rows of type 0, 1 and 2.
    EXPECT_EQ(node.setCalls, 5);

    double a = 0, b = 0;
    const Param rows[] = {
        {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "C", nullptr},
        {"A", nullptr, 0, 0.25, 1, 0, 1, Param::Normalised, 0, nullptr, nullptr},
        {"B", nullptr, 0, 3, 9, 0, 1, Param::Real, 0, nullptr, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
    };
    const char* type = nullptr;
    void* const storage[] = {&type, &a, &b};
    Counting applied(rows, storage, true);
    EXPECT_EQ(applied.order, (std::vector<int>{1, 2}));
    Counting stored(rows, storage, false);
    EXPECT_TRUE(stored.order.empty());
    EXPECT_DOUBLE_EQ(b, 3.0);
    EXPECT_STREQ(stored.getTypeName(), "C");
}

TEST(Module, TextValuesAreCopiedAndReplaced)
{
    TestNode node(nullptr);
    node.setText(TestNode::RowLabel, "first");
    const char* first = node.label;
    EXPECT_STREQ(first, "first");
    node.setText(TestNode::RowLabel, "second"); // frees the first copy (checked by the sanitizer)
    EXPECT_STREQ(node.label, "second");
    node.setText(TestNode::RowLabel, nullptr);
    EXPECT_EQ(node.label, nullptr);
    node.setText(TestNode::RowModule, "Other");
    EXPECT_STREQ(node.getTypeName(), "TestNode");
}

TEST(Module, FixedArraysIgnoreIndexesPastTheirSize)
{
    TestNode node(nullptr);
    node.setDouble(TestNode::RowValues, 0.5, 3);
    node.setDouble(TestNode::RowValues, 0.9, 4);
    node.setDouble(TestNode::RowValues, 0.9, -1);
    EXPECT_DOUBLE_EQ(node.values4[3], 0.5);
}

TEST(ModuleList, InsertRemoveAndReplace)
{
    ParamValue row;
    ModuleList list;
    list.init(row);
    auto* a = new TestLeaf(nullptr);
    auto* b = new TestLeaf(nullptr);
    auto* c = new TestLeaf(nullptr);
    EXPECT_EQ(list.insertDelete(0, a), nullptr); // into an empty list
    EXPECT_EQ(list.insertDelete(1, b), nullptr); // at count: appends
    EXPECT_EQ(list.insertDelete(0, c), nullptr); // at the front
    ASSERT_EQ(row.count, 3);
    EXPECT_EQ(row.data, static_cast<const void*>(list.begin()));
    EXPECT_EQ(list[0], c);
    EXPECT_EQ(list[1], a);
    EXPECT_EQ(list[2], b);

    EXPECT_EQ(list.insertDelete(1, nullptr), a);
    delete a;
    EXPECT_EQ(list.insertDelete(7, nullptr), nullptr); // nothing there
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1], b);

    auto* d = new TestLeaf(nullptr);
    EXPECT_EQ(list.replace(5, d), nullptr);
    ASSERT_EQ(list.size(), 6);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(list[i], nullptr);
    EXPECT_EQ(list[5], d);

    Module* last = list.replace(0, nullptr);
    EXPECT_EQ(last, c);
    delete last;
}

// A text appends a module list's children one by one: the storage grows by a share of itself,
// not by one entry per child, or reading a mapped library takes time in the square of its
// zones. Insertions in the middle still keep the order, and the row keeps pointing at the
// storage in use.
TEST(ModuleList, AppendingManyChildrenGrowsTheStorageSeldom)
{
    constexpr int n = 10000;
    std::vector<Module*> children;
    for (int i = 0; i < n; ++i)
        children.push_back(new TestLeaf(nullptr));
    ParamValue row;
    ModuleList list;
    list.init(row);
    int allocations = 0;
    {
        AllocationScope scope;
        for (int i = 0; i < n; i += 2)
            list.insertDelete(list.size(), children[static_cast<size_t>(i)]);
        for (int i = 1; i < n; i += 2)
            list.insertDelete(i, children[static_cast<size_t>(i)]);
        allocations = scope.count();
    }
    EXPECT_LT(allocations, 60);
    ASSERT_EQ(row.count, n);
    EXPECT_EQ(row.data, static_cast<const void*>(list.begin()));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(list[i], children[static_cast<size_t>(i)]) << i;
}

TEST(ModuleList, RemovingTheOnlyChildLeavesAnEmptyList)
{
    ParamValue row;
    ModuleList list;
    list.init(row);
    auto* a = new TestLeaf(nullptr);
    list.insertDelete(0, a);
    delete list.insertDelete(0, nullptr);
    EXPECT_EQ(row.count, 0);
    EXPECT_NE(row.data, nullptr); // the old array stays published
}
