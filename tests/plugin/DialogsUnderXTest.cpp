// The product's processor created as a host creates it, on a display, with no content set up:
// construction must return at once and the dialogs come afterwards, one after the other, each
// once; without a window manager they go to standard error, and the process lives on. Run by
// scripts/under-x (which sets TROMLEK_WINDOW_MANAGER), with and without a window manager.
#include "IUserDialogs.h"
#include "PluginTestSupport.h"
#include "TromlekAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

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

    // A plug-in scanner: create, ask, destroy. Nothing waits and nothing opens afterwards.
    const double start = juce::Time::getMillisecondCounterHiRes();
    {
        std::unique_ptr<juce::AudioProcessor> scanned(createPluginFilter());
        EXPECT_EQ(scanned->getName(), "PV-TOLLIS");
    }
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    pumpUntil([] { return false; }, 200.0);
    EXPECT_EQ(modalCount(), 0);

    if (!windows)
    {
        // The warning alone, on standard error, once; the process goes on.
        std::unique_ptr<juce::AudioProcessor> kept(createPluginFilter());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pumpUntil([] { return modalCount() > 0; }, 500.0));
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Pulvaran TOLLIS: Content could not be loaded from "), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        return;
    }

    // An instance that stays: the notice, the file dialog (cancelled), then the warning.
    std::unique_ptr<juce::AudioProcessor> kept(createPluginFilter());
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

    // Gone while its notice is open: the notice may be closed afterwards, and no more follow.
    std::unique_ptr<juce::AudioProcessor> closing(createPluginFilter());
    ASSERT_TRUE(pumpUntil([] { return modalCount() > 0; }, shownWithin));
    closing.reset();
    juce::ModalComponentManager::getInstance()->getModalComponent(0)->exitModalState(0);
    EXPECT_FALSE(pumpUntil([] { return modalCount() > 0; }, 300.0));
    kept.reset();
}
