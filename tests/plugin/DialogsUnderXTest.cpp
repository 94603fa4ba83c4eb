// The product's processor created as a host creates it, on a display, with no content set up:
// construction never waits for the message thread (a dialog, its answer), on whichever thread the
// host creates it, and the dialogs come afterwards, one after the other, each once; without a
// window manager they go to standard error, and the process lives on. Run by scripts/under-x
// (which sets TROMLEK_WINDOW_MANAGER), with and without a window manager.
#include "IUserDialogs.h"
#include "PluginTestSupport.h"
#include "TromlekAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace juce
{
// JUCE's own step of its Linux message loop (what a plug-in's message thread runs).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// What a dialog that comes (or goes) is given: the bound only stops a test that waits for one in
// vain, as a loaded machine may take seconds to show a window. Waits that nothing may come within
// are short: there a slow machine can only hide a fault, never make one.
constexpr double shownWithin = 60000.0;
// What construction is given before it counts as waiting for the message thread: it only stops a
// construction that would wait for ever, however long a loaded machine takes to construct.
constexpr double hangBound = 60000.0;

// Runs the message loop until the condition holds or the time is up; true when it held.
bool pumpUntil(const std::function<bool()>& done, double milliseconds)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (done())
            return true;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return done();
}

int modalCount()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}

// Closes every dialog that is open, as if the user had answered each.
void closeDialogs()
{
    for (int i = modalCount(); --i >= 0;)
        if (auto* shown = juce::ModalComponentManager::getInstance()->getModalComponent(i))
            shown->exitModalState(0);
}

// Where the host creates its processor: on its message thread (as a VST3 host does), or on a
// thread of its own while its message thread is busy with other work (a scanner's worker, an LV2
// host's loader).
enum class CreatedOn
{
    messageThread,
    hostThread
};

// Creates the processor as the host does, and fails when construction waited for anything the
// message thread does: a dialog opening, its answer, a message delivered.
std::unique_ptr<juce::AudioProcessor> createWithoutWaiting(CreatedOn where)
{
    std::unique_ptr<juce::AudioProcessor> created;
    if (where == CreatedOn::messageThread)
    {
        // A message posted before construction is delivered by any message loop that runs.
        // Should construction run one itself (to wait for a dialog's answer), the message comes
        // while it still runs: it then says so, closes what is open and comes again, so that the
        // test fails instead of hanging.
        struct Watch
        {
            bool constructing = true;
            bool deliveredInside = false;
        };
        const auto watch = std::make_shared<Watch>();
        const auto look = std::make_shared<std::function<void()>>();
        *look = [watch, weak = std::weak_ptr<std::function<void()>>(look)]
        {
            if (!watch->constructing)
                return;
            watch->deliveredInside = true;
            closeDialogs();
            // Later, not at once: the loop would deliver a message posted now in the same turn.
            if (const auto again = weak.lock())
                juce::Timer::callAfterDelay(10, [again] { (*again)(); });
        };
        juce::MessageManager::callAsync([look] { (*look)(); });
        created.reset(createPluginFilter());
        watch->constructing = false;
        // Not delivered here: the message loop delivers everything posted so far at once, and
        // what the constructor posted must wait for the caller's loop.
        EXPECT_FALSE(watch->deliveredInside) << "construction ran the message loop";
        return created;
    }

    // The message thread is held here until construction has returned: whatever construction
    // waits for on it never comes, and the wait runs to its bound.
    juce::WaitableEvent returned;
    std::thread host(
        [&]
        {
            created.reset(createPluginFilter());
            returned.signal();
        });
    const bool withoutWaiting = returned.wait(hangBound);
    EXPECT_TRUE(withoutWaiting) << "construction waited for the message thread";
    if (!withoutWaiting) // the message thread goes on, so that the host's thread can end
        pumpUntil(
            [&returned]
            {
                closeDialogs();
                return returned.wait(0);
            },
            shownWithin);
    host.join();
    return created;
}

// Empty XDG folders: no settings file, so no content.
class NoContent
{
public:
    NoContent()
    {
        root = plugintest::newTemporaryFolder("tromlek-x-");
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            setenv(name, root.getFullPathName().toRawUTF8(), 1);
    }
    ~NoContent() { root.deleteRecursively(); }
    juce::File root;
};
} // namespace

TEST(UnderX, WithoutContentConstructionNeverWaitsAndEachDialogComesOnceAfterIt)
{
    const char* windowManager = std::getenv("TROMLEK_WINDOW_MANAGER");
    if (windowManager == nullptr || std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a virtual display: run by scripts/under-x";
    const bool windows = juce::String(windowManager) == "1";
    EXPECT_EQ(IUserDialogs::system().canChooseFiles(), windows);
    NoContent noContent;

    for (const auto where : {CreatedOn::messageThread, CreatedOn::hostThread})
    {
        SCOPED_TRACE(where == CreatedOn::messageThread ? "created on the message thread"
                                                       : "created on a thread of the host's");
        // A plug-in scanner: create, ask, destroy. Nothing waits and nothing opens afterwards.
        {
            const auto scanned = createWithoutWaiting(where);
            ASSERT_NE(scanned, nullptr);
            EXPECT_EQ(scanned->getName(), "PV-TOLLIS");
        }
        pumpUntil([] { return false; }, 200.0);
        EXPECT_EQ(modalCount(), 0);

        if (!windows)
        {
            // The warning alone, on standard error, once, after construction; the process goes on.
            const auto kept = createWithoutWaiting(where);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(pumpUntil([] { return modalCount() > 0; }, 500.0));
            const auto err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.find("Pulvaran TOLLIS: Content could not be loaded from "), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            continue;
        }

        // An instance that stays: the notice, the file dialog (cancelled), then the warning.
        const auto kept = createWithoutWaiting(where);
        ASSERT_NE(kept, nullptr);
        kept->prepareToPlay(48000.0, 512);
        juce::StringArray seen;
        for (int dialog = 0; dialog < 3; ++dialog)
        {
            ASSERT_TRUE(pumpUntil([] { return modalCount() > 0; }, shownWithin)) << "dialog " << dialog;
            auto* shown = juce::ModalComponentManager::getInstance()->getModalComponent(0);
            ASSERT_NE(shown, nullptr);
            seen.add(shown->getName());
            // The host keeps playing while a dialog is open.
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            kept->processBlock(buffer, midi);
            EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
            shown->exitModalState(0);
            ASSERT_TRUE(pumpUntil([] { return modalCount() == 0; }, shownWithin));
        }
        EXPECT_EQ(seen[0], "PV-TOLLIS");
        EXPECT_TRUE(seen[1].startsWith("Please locate ")) << seen[1];
        EXPECT_EQ(seen[2], "Pulvaran TOLLIS");
        EXPECT_FALSE(pumpUntil([] { return modalCount() > 0; }, 300.0)) << "nothing a second time";
    }
    if (!windows)
        return;

    // Gone while its notice is open: the notice may be closed afterwards, and no more follow.
    std::unique_ptr<juce::AudioProcessor> closing(createPluginFilter());
    ASSERT_TRUE(pumpUntil([] { return modalCount() > 0; }, shownWithin));
    closing.reset();
    juce::ModalComponentManager::getInstance()->getModalComponent(0)->exitModalState(0);
    EXPECT_FALSE(pumpUntil([] { return modalCount() > 0; }, 300.0));
}
