/*
 * Checks how the voice pool grows, which voice gives way when a limit is reached, and how the
 * counters follow. Notes start voices through the rig; a stolen voice stays attached to its event
 * and keeps counting while it fades, and only rendering carries it to its end. The tests therefore
 * look at voice states right after a note and at counters and detached events after some blocks.
 * One case goes past stealing altogether, where a busy pool cuts a voice at once.
 */
#include "audio/VoiceRig.h"

#include <gtest/gtest.h>

namespace
{
struct PoolRig : VoiceRig
{
    PoolRig()
    {
        // Defined before the load, which reads the preload regions. One second of sound outlasts
        // the few blocks rendered here, so a voice that disappears was stolen or cut, not played
        // out.
        SampleFixture::defineFloat(*server, "tone.wav", 48000.0f, 1, std::vector<float>(48000, 0.5f));
        SampleFixture::defineFloat(*server, "long.wav", 48000.0f, 2, std::vector<float>(2 * 96000, 0.25f));
        load("one-group.txt");
    }
    // The voices of a group, oldest first.
    std::vector<Voice*> voicesOf(Group* g)
    {
        std::vector<Voice*> out;
        for (Voice* v = g->firstVoice; v != nullptr; v = v->nextInGroup)
            out.insert(out.begin(), v);
        return out;
    }
    Voice* voiceOf(ScriptEvent* e) { return e->firstVoice; }
};
} // namespace

TEST(VoicePool, GrowsToTheLimitPlusATenthPlusTenAndNeverShrinks)
{
    PoolRig rig;
    // A limit of 32 gives 32 + 3 + 10 = 45 voices; the false argument asks for the limit itself.
    EXPECT_EQ(rig.voices().getMaxPolyphony(true), 45);
    EXPECT_EQ(rig.voices().getMaxPolyphony(false), 32);
    rig.voiceGroup(0)->setInt(VoiceGroup::RowMaxVoices, 100);
    rig.instrument->initAudio(&rig.context);
    EXPECT_EQ(rig.voices().getMaxPolyphony(true), 120);
    rig.voiceGroup(0)->setInt(VoiceGroup::RowMaxVoices, 10);
    rig.instrument->initAudio(&rig.context);
    // A limit of 10 alone would need only 10 + 1 + 10 = 21 voices, but those already made are
    // kept.
    EXPECT_EQ(rig.voices().getMaxPolyphony(true), 120);

    // Scratch memory requests reach every voice, also later ones; smaller requests change nothing.
    rig.voices().perVoiceExtraBuffer(51208);
    rig.voices().perVoiceExtraBuffer(100);
    EXPECT_EQ(rig.voices().getVoiceMemoryBytes(), 51208);
    rig.voiceGroup(0)->setInt(VoiceGroup::RowMaxVoices, 200);
    rig.instrument->initAudio(&rig.context);
    int counted = 0;
    // 230 is the pool size for a limit of 200: 200 + 20 + 10. Nothing is rendered in between, so
    // no voice finishes a fade and frees its place.
    for (int i = 0; i < 230; ++i)
    {
        ScriptEvent* e = rig.note(30 + i % 60);
        ASSERT_NE(rig.voiceOf(e), nullptr);
        EXPECT_GE(rig.voiceOf(e)->memoryBytes(), 51208);
        ++counted;
    }
    EXPECT_EQ(counted, 230);
}

TEST(VoicePool, TotalLimitStealsTheOldestWhichFadesWhileTheNewNoteSounds)
{
    PoolRig rig;
    Group* g = rig.group(0);
    g->setInt(Group::RowVoiceGroup, 1); // "Pair": Max Voices 2, Oldest, Fade Time 10 ms
    ScriptEvent* a = rig.note(60);
    ScriptEvent* b = rig.note(62);
    rig.render(2);
    ScriptEvent* c = rig.note(64);
    // Two voices were playing, so the third note takes the oldest. It is marked at once but still
    // belongs to its event until the fade is over.
    EXPECT_EQ(rig.voiceOf(a)->state, Voice::Stolen);
    EXPECT_TRUE(rig.voiceOf(a)->fading);
    EXPECT_EQ(rig.voiceOf(b)->state, Voice::Playing);
    EXPECT_EQ(rig.voiceGroup(1)->voices, 3) << "a fading voice keeps counting";
    // During the fade a fourth note steals the second voice, not the fading one.
    ScriptEvent* d = rig.note(65);
    // Only the second and third voices still play, which is the limit again, so the older of these
    // two goes.
    EXPECT_EQ(rig.voiceOf(b)->state, Voice::Stolen);
    EXPECT_EQ(rig.voiceOf(c)->state, Voice::Playing);
    EXPECT_EQ(rig.voiceOf(d)->state, Voice::Playing);
    // 10 ms at 48 kHz is 7.5 blocks.
    rig.render(9);
    EXPECT_EQ(a->firstVoice, nullptr);
    EXPECT_EQ(b->firstVoice, nullptr);
    EXPECT_EQ(rig.voiceGroup(1)->voices, 2);
    // Voice group 0 counts these voices too, although the group plays through voice group 1.
    EXPECT_EQ(rig.voiceGroup(0)->voices, 2);
    EXPECT_EQ(g->voices, 2);
}

TEST(VoicePool, StealingRulesByCase)
{
    struct Case
    {
        const char* what;
        int mode;
        int maxVoices;
        int perKey;
        int preferReleased;
        std::vector<int> notes;    // started in order
        std::vector<int> released; // indexes of notes released before the last note
        int expectedVictim;        // index into notes; -1 none
    };
    // The last note in each row is the one that needs room and is never its own victim: "newest"
    // with 60, 61, 62, 63 takes index 2, the 62. With a limit per key, the second 60 takes the
    // first although the total limit of 32 is far off.
    const Case cases[] = {
        {"per-key limit steals the previous voice on the note", 0, 32, 1, 1, {60, 62, 60}, {}, 0},
        {"prefer released: the released one goes first", 0, 4, 0, 1, {60, 61, 62, 63, 64}, {1}, 1},
        {"prefer released off: the oldest goes", 0, 4, 0, 0, {60, 61, 62, 63, 64}, {1}, 0},
        {"newest", 1, 3, 0, 0, {60, 61, 62, 63}, {}, 2},
        {"highest note", 2, 3, 0, 0, {60, 72, 62, 63}, {}, 1},
        {"lowest note", 3, 3, 0, 0, {60, 48, 62, 63}, {}, 1},
        {"a mode outside the list steals nothing", 7, 2, 0, 0, {60, 61, 62}, {}, -1},
    };
    for (const Case& c : cases)
    {
        PoolRig rig;
        VoiceGroup* vg = rig.voiceGroup(1);
        vg->maxVoices = c.maxVoices;
        vg->perKeyVoices = c.perKey;
        vg->voiceStealing = c.mode;
        vg->preferReleased = c.preferReleased;
        rig.group(0)->setInt(Group::RowVoiceGroup, 1);
        std::vector<ScriptEvent*> events;
        // Starts all notes but the last. The block after each moves the clock on, so their time
        // stamps differ.
        for (size_t i = 0; i + 1 < c.notes.size(); ++i)
        {
            events.push_back(rig.note(c.notes[i]));
            rig.render(1);
        }
        for (int r : c.released)
            rig.release(events[static_cast<size_t>(r)]);
        // Collected before the last note starts, so the list holds only voices that could give way
        // to it.
        std::vector<Voice*> before;
        for (ScriptEvent* e : events)
            before.push_back(rig.voiceOf(e));
        rig.note(c.notes.back());
        for (size_t i = 0; i < before.size(); ++i)
        {
            const bool stolen = before[i]->state == Voice::Stolen;
            // Checks each earlier voice, so a second victim fails as surely as a wrong one. A
            // released voice that is passed over must not be marked stolen.
            EXPECT_EQ(stolen, static_cast<int>(i) == c.expectedVictim) << c.what << ": voice " << i;
        }
    }
}

TEST(VoicePool, ExclusiveGroupsSilenceEachOtherButNotThemselves)
{
    PoolRig rig;
    rig.group(1)->setInt(Group::RowActive, 1);
    ASSERT_TRUE(rig.start());
    rig.group(0)->setInt(Group::RowVoiceGroup, 2); // "Hats", exclusive 1
    rig.group(1)->setInt(Group::RowVoiceGroup, 3); // "Open", exclusive 1
    // Both groups play every key: one note starts a voice in each. Play them apart.
    rig.group(1)->setInt(Group::RowActive, 0);
    ScriptEvent* closed1 = rig.note(60);
    ScriptEvent* closed2 = rig.note(62);
    // Switching a group off does not end its voices; both are still attached and looked at below.
    rig.group(0)->setInt(Group::RowActive, 0);
    rig.group(1)->setInt(Group::RowActive, 1);
    ScriptEvent* open = rig.note(64);
    // The new note silences all voices of the other group with the same exclusive number, not just
    // one.
    EXPECT_EQ(closed1->firstVoice->state, Voice::Stolen);
    EXPECT_EQ(closed2->firstVoice->state, Voice::Stolen);
    EXPECT_EQ(open->firstVoice->state, Voice::Playing);
    ScriptEvent* open2 = rig.note(65);
    EXPECT_EQ(open->firstVoice->state, Voice::Playing) << "its own voice group is left alone";
    EXPECT_EQ(open2->firstVoice->state, Voice::Playing);
}

TEST(VoicePool, WithEveryVoiceBusyANewNoteCutsTheOldest)
{
    PoolRig rig;
    rig.voiceGroup(0)->voiceStealing = 9; // steals nothing, so every voice stays busy
    // 45 voices with a limit of 32: as nothing is stolen, the notes run past the limit until the
    // pool is full.
    const int total = rig.voices().getMaxPolyphony(true);
    std::vector<ScriptEvent*> events;
    for (int i = 0; i < total; ++i)
        events.push_back(rig.note(40 + i % 40));
    EXPECT_EQ(rig.activeVoices(), total);
    // Remembered now, because the event loses its voice when the extra note starts.
    Voice* oldest = events[0]->firstVoice;
    ScriptEvent* extra = rig.note(90);
    EXPECT_EQ(events[0]->firstVoice, nullptr) << "the oldest voice was cut";
    // The same voice object plays the new note, without a fade or a rendered block in between, so
    // the totals below stay unchanged.
    EXPECT_EQ(extra->firstVoice, oldest);
    EXPECT_EQ(rig.activeVoices(), total);
    EXPECT_EQ(rig.voiceGroup(0)->voices, total);
}

TEST(VoicePool, AZeroFadeTimeEndsAStolenVoiceAtItsNextBlock)
{
    PoolRig rig;
    rig.voiceGroup(1)->fadeTime = 0;
    rig.voiceGroup(1)->maxVoices = 1;
    rig.group(0)->setInt(Group::RowVoiceGroup, 1);
    ScriptEvent* a = rig.note(60);
    rig.render(1);
    rig.note(61);
    // Even without a fade the voice is only marked here; the next render detaches it.
    EXPECT_EQ(a->firstVoice->state, Voice::Stolen);
    rig.render(1);
    EXPECT_EQ(a->firstVoice, nullptr);

    // Frees the voice still playing note 61 without rendering. The pool, both voice groups and the
    // group must all be back at zero, or later notes would meet their limits too early.
    rig.voices().freeAll();
    EXPECT_EQ(rig.activeVoices(), 0);
    EXPECT_EQ(rig.voiceGroup(0)->voices, 0);
    EXPECT_EQ(rig.voiceGroup(1)->voices, 0);
    EXPECT_EQ(rig.group(0)->voices, 0);
}
