/*
 * Checks the behaviour of voice elements through the FilterTestProbe element: which rows can be
 * modulated, who owns the routings, and what render does to the signal and the slots. The element
 * holds rows and routings, while a FilterState holds what changes for one voice. The render tests
 * keep one order: init ties the state to the element and its slots to neutral, modulation or the
 * test writes slots, then render reads them, works on the channels in place and resets the slots.
 * The last test takes an element through text and back.
 */
#include "filters/TestElements.h"
#include "modulation/FakeVoice.h"
#include "state/InstrumentText.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Gains are compared within this.
constexpr float gainTolerance = 1e-5f;

// A stereo block of 64 frames. The channel pointers refer to the object's own arrays, so a copied
// Block would still point into the one it was copied from.
struct Block
{
    float left[64];
    float right[64];
    float* channels[2] = {left, right};
    explicit Block(float value = 0.5f)
    {
        // The sign flips from frame to frame: with 0.5, frame 0 holds 0.5 and frame 1 holds -0.5.
        for (int i = 0; i < 64; ++i)
            left[i] = right[i] = value * (i % 2 ? -1.0f : 1.0f);
    }
};
} // namespace

TEST(Filter, DestinationSlotsAreTheModulatableRowsInOrder)
{
    auto probe = makeModule<FilterTestProbe>("FilterTestProbe");
    ASSERT_NE(probe, nullptr);
    const Param* rows = probe->getParameterList();
    EXPECT_STREQ(rows[0].name, "Module");
    EXPECT_STREQ(rows[1].name, "Bypass");
    EXPECT_STREQ(rows[2].name, "ModRoutings");
    EXPECT_EQ(Filter::countModDestinations(rows), FilterTestProbe::NumSlots);
    // The result is a bit mask indexed by slot, and the level's bit is the only one set.
    EXPECT_EQ(Filter::multiplicativeSlots(rows), 1u << FilterTestProbe::SlotLevel);
    // Exact equality leaves no room for padding or a further member in the state.
    EXPECT_EQ(sizeof(FilterState), sizeof(void*) + sizeof(RandomGenerator) + config::filterStateBytes);
}

TEST(Filter, RoutingListTakesRoutingsOnlyAndOwnsThem)
{
    auto probe = makeModule<FilterTestProbe>("FilterTestProbe");
    LogCapture log;
    for (const char* type : {"ModRouting", "ModRouting", "ModRouting"})
        ASSERT_NE(ModuleFactory::create(type, probe.get(), Filter::RowModRoutings), nullptr);
    EXPECT_EQ(probe->modRoutings().size(), 3);
    auto lfo = makeModule<Module>("ModSourceLFO");
    // Asking only tests the type and hands nothing over, so an entry already in the list can be
    // asked about too.
    EXPECT_FALSE(probe->acceptsChild(Filter::RowModRoutings, *lfo));
    EXPECT_TRUE(probe->acceptsChild(Filter::RowModRoutings, *probe->modRoutings()[0]));
    // Handed over through the factory, a module that is no routing is dropped (and deleted).
    ModuleFactory::create("ModSourceLFO", probe.get(), Filter::RowModRoutings);
    EXPECT_EQ(probe->modRoutings().size(), 3);

    // Removing entry 1 deletes it; the others keep their order.
    Module* first = probe->modRoutings()[0];
    Module* last = probe->modRoutings()[2];
    // A null module with an index asks for removal of that entry.
    ParamValue remove{nullptr, 1};
    probe->setParameter(Filter::RowModRoutings, remove);
    ASSERT_EQ(probe->modRoutings().size(), 2);
    EXPECT_EQ(probe->modRoutings()[0], first);
    EXPECT_EQ(probe->modRoutings()[1], last);
    ParamValue outOfRange{nullptr, 7};
    probe->setParameter(Filter::RowModRoutings, outOfRange);
    EXPECT_EQ(probe->modRoutings().size(), 2);
}

TEST(Filter, SlotsReturnToNeutralAfterEveryBlock)
{
    auto probe = makeModule<FilterTestProbe>("FilterTestProbe");
    probe->setDouble(FilterTestProbe::RowLevel, 0.5); // 4 · 0.125 = 0.5
    FakeVoice voice;
    voice.setVelocity(64);
    FilterState state;
    probe->init(&state, &voice, 1.0f / 44100.0f);
    EXPECT_EQ(state.owner, probe.get());
    // Neutral depends on the slot's kind: 1 for a factor, 0 for an offset.
    EXPECT_EQ(state.slots()[FilterTestProbe::SlotLevel], 1.0f);
    EXPECT_EQ(state.slots()[FilterTestProbe::SlotCutoff], 0.0f);

    // Velocity scales the level at full depth; a key routing moves the cutoff.
    auto velocity = std::make_unique<ModRouting>(probe.get());
    velocity->setInt(ModRouting::RowSource, ModRouting::Velocity);
    velocity->setInt(ModRouting::RowDest, FilterTestProbe::SlotLevel);
    velocity->setDouble(ModRouting::RowDepth, 1.0);
    Mod m;
    m.init(velocity.get(), &voice, state.slots(), nullptr, nullptr, 0.00145f);
    ASSERT_TRUE(m.isMultiplicative());

    // Velocity 64 gives 0.5, so the expected gain is 0.5 · 0.5 = 0.25 and the first sample 0.5 ·
    // 0.25 = 0.125.
    const float velocityValue = 63.0f / 126.0f;
    for (int b = 0; b < 3; ++b)
    {
        // Applied anew before each render, because render has reset the slot; repeating the block
        // shows that no factor carries over.
        m.apply();
        Block block;
        int channels = 2;
        probe->render(&state, block.channels, 64, channels);
        EXPECT_NEAR(state.get<FilterTestProbe::State>()->lastGain, 0.5f * velocityValue, gainTolerance);
        EXPECT_NEAR(block.left[0], 0.25f * velocityValue, gainTolerance);
        EXPECT_EQ(state.slots()[FilterTestProbe::SlotLevel], 1.0f);
    }
    // Without routings it renders as its rows say, block after block.
    for (int b = 0; b < 3; ++b)
    {
        Block block;
        int channels = 2;
        probe->render(&state, block.channels, 64, channels);
        // Frame 1 enters as -0.5 and the level row alone halves it.
        EXPECT_NEAR(block.right[1], -0.25f, gainTolerance);
        EXPECT_NEAR(state.get<FilterTestProbe::State>()->lastCutoff, 1003.0f, 1.0f);
    }
}

TEST(Filter, BypassPassesTheSignalUntouched)
{
    auto probe = makeModule<FilterTestProbe>("FilterTestProbe");
    probe->setInt(Filter::RowBypass, 1);
    EXPECT_TRUE(probe->isBypassed());
    FakeVoice voice;
    FilterState state;
    probe->init(&state, &voice, 1.0f / 44100.0f);
    // Written by hand to show that a bypassed render still clears the slots, so no stale offset
    // waits for the element to be switched on.
    state.slots()[FilterTestProbe::SlotCutoff] = 0.3f;
    Block block(0.7f);
    Block reference(0.7f);
    int channels = 2;
    probe->render(&state, block.channels, 64, channels);
    EXPECT_EQ(std::memcmp(block.left, reference.left, sizeof block.left), 0);
    EXPECT_EQ(std::memcmp(block.right, reference.right, sizeof block.right), 0);
    EXPECT_EQ(state.slots()[FilterTestProbe::SlotCutoff], 0.0f);
}

TEST(Filter, ElementWithRoutingsReadsAndWritesAsText)
{
    auto probe = makeModule<FilterTestProbe>("FilterTestProbe");
    probe->setInt(Filter::RowBypass, 1);
    probe->setDouble(FilterTestProbe::RowCutoff, 0.25);
    Module* r = ModuleFactory::create("ModRouting", probe.get(), Filter::RowModRoutings);
    // Set as a slot number, written as the row's name, and read back as the same number.
    r->setInt(ModRouting::RowDest, FilterTestProbe::SlotMode);
    int length = 0;
    std::unique_ptr<char[]> text(serialize(probe.get(), length, false));
    EXPECT_NE(std::strstr(text.get(), "\"Bypass\": \"On\""), nullptr);
    EXPECT_NE(std::strstr(text.get(), "\"Dest\": \"Mode\""), nullptr);
    std::unique_ptr<Module> back(deserialize(text.get(), nullptr));
    ASSERT_NE(back, nullptr);
    auto* element = dynamic_cast<FilterTestProbe*>(back.get());
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(element->isBypassed());
    // 0.25 is exact in binary, so plain equality holds.
    EXPECT_EQ(element->cutoff, 0.25);
    ASSERT_EQ(element->modRoutings().size(), 1);
    EXPECT_EQ(static_cast<ModRouting*>(element->modRoutings()[0])->getDest(), FilterTestProbe::SlotMode);
    EXPECT_EQ(element->modRoutings()[0]->parent, element);
}
