// The session state through the product processor: what it holds, the round trip into a new
// instance, and documents from outside that must change nothing they should not.
#include "HostileFiles.h"
#include "ProductFixture.h"
#include "UserFile.h"

#include <gtest/gtest.h>

using namespace plugintest;

namespace
{
// The saved state read back as text serves these tests as a snapshot: two states count as the same
// when their texts match, so what the text leaves out, such as the value of presetonly, has to be
// checked by other means.
juce::String stateText(PluginProcessorBase& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block.toString();
}

// The size comes from the string and not from a terminator, so a zero byte inside the text is
// handed on as part of the document.
void restore(PluginProcessorBase& processor, const std::string& bytes)
{
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

// Names come back in the order the object stores them, so comparing the result also checks the
// order of writing. A var that holds no object gives an empty list.
std::vector<std::string> memberNames(const juce::var& object)
{
    std::vector<std::string> names;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            names.push_back(property.name.toString().toStdString());
    return names;
}

// A processor whose state differs from a new one's everywhere the session reaches.
struct Edited
{
    // Declared before the processor so that it is destroyed after it: members go in reverse order,
    // and the fixture made the processor and its preset file.
    ProductFixture f;
    std::unique_ptr<TromlekAudioProcessor> processor;

    Edited()
    {
        // The preset is written before the processor is made, so that it is there for the library
        // to find in the lookup below.
        f.writePreset(f.user("Mine.patch"), "Beats", {{"volume", 0.4}}, "Me");
        processor = f.makeProcessor();
        auto& manager = processor->getProductProgramManager();
        // Loaded ahead of the edits: the preset gives volume 0.4, and the 0.2 set next departs
        // from it, which leaves the program both current and edited.
        manager.loadProgram(manager.getLibrary().find("User", "Beats", "Mine"));
        setValueOf(*processor, "volume", 0.2f);
        setValueOf(*processor, "tune", 0.0003f); // written with many decimals
        setValueOf(*processor, "mode", 1.0f);
        // The next two parameters tell the two kinds of document apart: a session carries
        // sessiononly and leaves out presetonly, a preset does the reverse.
        setValueOf(*processor, "sessiononly", 0.3f);
        setValueOf(*processor, "presetonly", 0.8f);
        auto& learn = processor->getMidiLearnManager();
        learn.assign(processor->getParameterIndex("volume"), 7);
        // Controller 0 is a valid binding and must not be taken for "none", which is -1. This also
        // moves cutoff away from its default controller, 21.
        learn.assign(processor->getParameterIndex("cutoff"), 0);
        processor->setLastOneShotKeyPressed(40);
    }
};
} // namespace

TEST(SessionState, ARoundTripIntoANewInstanceRestoresEverything)
{
    Edited a;
    const auto saved = stateText(*a.processor);
    auto b = a.f.makeProcessor();
    // Without this difference the restore could do nothing and the comparison after it would still
    // pass.
    ASSERT_NE(stateText(*b), saved);
    restore(*b, saved.toStdString());
    // Equal texts would also result if both processors left something out, so the values are
    // checked one by one below.
    EXPECT_EQ(stateText(*b), saved);

    EXPECT_EQ(valueOf(*b, "volume"), 0.2f);
    // Compared exactly, not within a tolerance: the decimals written to the text must lead back to
    // the same float.
    EXPECT_EQ(valueOf(*b, "tune"), 0.0003f);
    EXPECT_EQ(valueOf(*b, "mode"), 1.0f);
    EXPECT_EQ(valueOf(*b, "sessiononly"), 0.3f);
    // The edited processor had 0.8, but the session does not carry it, so the new instance keeps
    // its starting value.
    EXPECT_EQ(valueOf(*b, "presetonly"), 0.5f) << "kept in presets only";
    auto& learn = b->getMidiLearnManager();
    EXPECT_EQ(learn.getAssignedCC(b->getParameterIndex("volume")), 7);
    EXPECT_EQ(learn.getAssignedCC(b->getParameterIndex("cutoff")), 0) << "a binding to controller 0 stays";
    EXPECT_EQ(learn.getAssignedParam(21, false), -1) << "the default controller was moved away";
    auto& manager = b->getProductProgramManager();
    // An assertion and not an expectation, because the next line dereferences the pointer.
    ASSERT_NE(manager.getCurrentProgram(), nullptr);
    EXPECT_EQ(manager.getCurrentProgram()->name, "Mine");
    EXPECT_TRUE(manager.isProgramEdited());
    EXPECT_EQ(b->getLastOneShotKeyPressed(), 40);

    // And back to a new instance's own state.
    auto c = a.f.makeProcessor();
    const auto fresh = stateText(*c);
    // Restoring also has to take things away: b holds a current preset, an edited flag and moved
    // bindings, and a new instance's state must clear them again.
    restore(*b, fresh.toStdString());
    EXPECT_EQ(stateText(*b), fresh);
    EXPECT_FALSE(manager.isProgramEdited());
    EXPECT_EQ(manager.getCurrentProgram(), nullptr);
}

TEST(SessionState, TheDocumentsHoldTheirMembersInOrder)
{
    Edited a;
    const auto session = juce::JSON::parse(stateText(*a.processor));
    EXPECT_EQ(memberNames(session), (std::vector<std::string>{"general_program_information", "dsp_settings",
                                                              "product_specific_state"}));
    const auto& information = session["general_program_information"];
    EXPECT_EQ(memberNames(information),
              (std::vector<std::string>{"category", "author", "bank", "name", "is_edited"}));
    EXPECT_EQ(information["category"].toString(), "Beats");
    EXPECT_EQ(information["author"].toString(), "Me");
    EXPECT_EQ(information["bank"].toString(), "User");
    EXPECT_TRUE(static_cast<bool>(information["is_edited"]));
    EXPECT_EQ(static_cast<int>(session["product_specific_state"]["Last_One_Shot_Key_Pressed"]), 40);

    std::vector<std::string> keys;
    for (const auto& element : *session["dsp_settings"].getArray())
        keys.push_back(element["key"].toString().toStdString());
    // presetonly is missing here although it was changed to 0.8, while cutoff is listed although
    // its value was not touched.
    EXPECT_EQ(keys, (std::vector<std::string>{"volume", "tune", "mode", "sessiononly", "cutoff"}));
    const auto& volume = (*session["dsp_settings"].getArray())[0];
    EXPECT_EQ(memberNames(volume), (std::vector<std::string>{"index", "key", "value", "step", "cc"}));
    EXPECT_EQ(static_cast<int>(volume["cc"]), 7);
    // mode has no controller, so its element leaves cc out instead of writing -1. Its value 1.0 is
    // stored together with the step name B.
    const auto& mode = (*session["dsp_settings"].getArray())[2];
    EXPECT_EQ(mode["step"].toString(), "B");
    EXPECT_FALSE(mode.hasProperty("cc"));

    // The var takes its own reference to the object, which keeps it alive after the pointer
    // returned by the call is gone.
    const auto preset = juce::var(a.processor->collectStateInformation(false, true).get());
    EXPECT_EQ(memberNames(preset), (std::vector<std::string>{"general_program_information", "dsp_settings"}));
    EXPECT_EQ(memberNames(preset["general_program_information"]),
              (std::vector<std::string>{"category", "author"}));
    keys.clear();
    for (const auto& element : *preset["dsp_settings"].getArray())
    {
        keys.push_back(element["key"].toString().toStdString());
        // Volume and cutoff are bound to 7 and 0 at this point, yet a preset does not carry
        // bindings.
        EXPECT_FALSE(element.hasProperty("cc"));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"volume", "tune", "mode", "presetonly", "cutoff"}));

    // Without a current preset the texts are empty, and still written.
    auto fresh = a.f.makeProcessor();
    // Held by value, since the parsed document it is taken from lasts only for this statement.
    const auto empty = juce::JSON::parse(stateText(*fresh))["general_program_information"];
    EXPECT_EQ(memberNames(empty),
              (std::vector<std::string>{"category", "author", "bank", "name", "is_edited"}));
    EXPECT_EQ(empty["category"].toString(), "");
}

TEST(SessionState, AStoredStepNameWinsOverAValueWhoseStepMoved)
{
    struct Case
    {
        const char* element;
        float value;
    };
    // With value 0.5 and step B, the name decides and the result is 1. A name the parameter does
    // not have, or a step that is no text, leaves the value to decide, so step 7 with value 1
    // gives 1. A name is also enough without a value: A alone gives 0.
    const Case cases[] = {
        {R"({"key": "mode", "value": 0.5, "step": "B"})", 1.0f},
        {R"({"key": "mode", "value": 0.5, "step": "X"})", 0.5f},
        {R"({"key": "mode", "value": 0.5, "step": "Gone"})", 0.5f},
        {R"({"key": "mode", "value": 1, "step": 7})", 1.0f},
        {R"({"key": "mode", "step": "A"})", 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.element);
        ProductFixture f;
        auto processor = f.makeProcessor();
        setValueOf(*processor, "mode", 0.5f);
        restore(*processor, std::string("{\"dsp_settings\": [") + c.element + "]}");
        EXPECT_EQ(valueOf(*processor, "mode"), c.value);
    }
}

TEST(SessionState, SessionsRestoreOnlyTheirOwnBindingsAndPresetsNone)
{
    ProductFixture f;
    auto processor = f.makeProcessor();
    auto& learn = processor->getMidiLearnManager();
    const int volume = processor->getParameterIndex("volume");
    const int cutoff = processor->getParameterIndex("cutoff");
    EXPECT_EQ(learn.getAssignedCC(cutoff), 21);

    restore(*processor, R"({"dsp_settings": [{"key": "volume", "value": 0.5}]})");
    // A session's settings replace the bindings as a whole: the list names volume without a cc,
    // and cutoff loses controller 21 although it is not mentioned.
    EXPECT_EQ(learn.getAssignedCC(cutoff), -1) << "not even the default controller";

    restore(*processor, R"({"dsp_settings": [{"key": "volume", "value": 0.5, "cc": 9}]})");
    EXPECT_EQ(learn.getAssignedCC(volume), 9);
    auto& manager = processor->getProductProgramManager();
    // Set by hand so that the preset below has a flag to clear.
    manager.setProgramEdited(true);
    const auto preset = juce::JSON::parse(R"({"general_program_information": {"category": "K"},
        "dsp_settings": [{"key": "volume", "value": 0.25, "cc": 3}, {"key": "tune", "value": 0.125}]})");
    // The false has the document taken as a preset: volume becomes 0.25, but its cc of 3 is passed
    // over and the binding to 9 stays.
    processor->processStateInformation(preset.getDynamicObject(), false);
    EXPECT_EQ(learn.getAssignedCC(volume), 9);
    EXPECT_EQ(learn.getAssignedParam(3, false), -1);
    EXPECT_EQ(valueOf(*processor, "volume"), 0.25f);
    EXPECT_FALSE(manager.isProgramEdited());
}

TEST(SessionState, MissingMembersKeepWhatTheyWouldHaveSet)
{
    ProductFixture f;
    f.writePreset(f.factory("Known.patch"), "Kits");
    auto processor = f.makeProcessor();
    auto& manager = processor->getProductProgramManager();
    setValueOf(*processor, "volume", 0.3f);

    // No settings: the values stay, the preset and edited flag are taken.
    restore(*processor, R"({"general_program_information": {"bank": "Factory", "category": "Kits",
        "name": "Known", "is_edited": true}})");
    EXPECT_EQ(valueOf(*processor, "volume"), 0.3f);
    EXPECT_EQ(manager.getCurrentProgram()->name, "Known");
    EXPECT_TRUE(manager.isProgramEdited());

    // A preset the library lacks: none current, its name kept for the browser.
    restore(*processor,
            R"({"general_program_information": {"bank": "User", "category": "Kits", "name": "Lost"}})");
    EXPECT_EQ(manager.getCurrentProgram(), nullptr);
    EXPECT_EQ(manager.getUnknownProgramName(), "Lost");
    // The flag was true after the previous document. This one has no is_edited, and program
    // information without it means not edited.
    EXPECT_FALSE(manager.isProgramEdited());

    // Keys of no parameter, or of one kept nowhere, and elements that are no objects.
    restore(*processor, R"({"dsp_settings": [{"key": "nosuch", "value": 1}, {"key": "internal", "value": 1},
        7, "volume", {"value": 1}, {"key": 5, "value": 1}, {"key": "tune", "value": 0.75}]})");
    EXPECT_EQ(valueOf(*processor, "internal"), 0.5f);
    EXPECT_EQ(valueOf(*processor, "volume"), 0.3f);
    // The good element comes last, after the ones that are skipped, so a bad element does not end
    // the reading of the list.
    EXPECT_EQ(valueOf(*processor, "tune"), 0.75f);
    EXPECT_EQ(manager.getUnknownProgramName(), "Lost") << "no program information: the preset stays";
}

// A host's bytes are bounded like any file's: too large or nested too deep, a state restores
// nothing and says why in one line.
TEST(SessionState, AStateBeyondTheBoundsIsRefusedInOneLine)
{
    Edited a;
    const auto before = stateText(*a.processor);
    // Left open inside the pad string. The cases append filler and then the closing quote and
    // brace, which makes a well-formed document of whatever length is wanted.
    const std::string setsVolume = R"({"dsp_settings": [{"key": "volume", "value": 0.125}], "pad": ")";
    const std::string cases[] = {
        "{\"product_specific_state\": " + std::string(50000, '[') + "}",
        setsVolume + std::string(static_cast<size_t>(UserFile::largestFile), 'x') + "\"}",
    };
    for (const auto& bytes : cases)
    {
        // Made anew for each document, before the restore, so that the count below covers the
        // lines of this one alone.
        LogCapture log;
        restore(*a.processor, bytes);
        // The oversized document sets volume to 0.125 ahead of its padding, so the unchanged text
        // shows that nothing was applied before the refusal.
        EXPECT_EQ(stateText(*a.processor), before);
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("Tromlek: the session state was not restored: ")) << lines[0];
    }
    // Just inside the bound it is restored.
    restore(*a.processor, setsVolume + std::string(1000, 'x') + "\"}");
    // The same document with a short pad does set the volume, so the refusal above came from the
    // size and not from the content.
    EXPECT_FLOAT_EQ(valueOf(*a.processor, "volume"), 0.125f);
}

TEST(SessionState, HostileDocumentsChangeNothing)
{
    Edited a;
    const auto before = stateText(*a.processor);
    const std::string valid = before.toStdString();
    // Cut-off documents, complete JSON that is no object, objects without known members, and known
    // members of the wrong type. The well-formed ones matter as well: an object with no usable
    // dsp_settings must leave the bindings alone, unlike a proper list, which replaces them.
    const std::string cases[] = {
        "",
        "{",
        valid.substr(0, valid.size() / 2),
        valid.substr(0, valid.size() - 1),
        "[]",
        "42",
        "\"text\"",
        "null",
        "{}",
        R"({"foo": 1})",
        R"({"general_program_information": "Mine", "dsp_settings": {"key": "volume"}, "product_specific_state": 4})",
        std::string(100000, '['),
        "{\"dsp_settings\": " + std::string(40, '[') + std::string(40, ']') + "}",
        std::string("{\"dsp_settings\": [{\"key\": \"vol\xff\xfe\", \"value\": 1}]}"),
        std::string("{\0\"dsp_settings\": []}", 20),
        // Numbers JUCE's parser would overflow on.
        R"({"dsp_settings": [{"key": "volume", "value": 55555555555555555555}]})",
        R"({"dsp_settings": [{"key": "volume", "value": -1234567890123456789.5}]})",
        R"({"dsp_settings": [{"key": "volume", "value": 1e5555555555}]})",
        R"({"dsp_settings": [{"key": "volume", "value": 1E+55555555555}]})",
        // A minus the parser would read past the end after; an overlong UTF-8 sequence.
        R"({"dsp_settings": [{"key": "volume", "value": -)",
        R"({"dsp_settings": [{"key": "volume", "value": -.5}]})",
        std::string("{\"dsp_settings\": [{\"key\": \"vol\xe0\x9b\x8c\", \"value\": 1}]}"),
        std::string("{\"dsp_settings\": [{\"key\": \"volume\", \"value\": -\0"
                    "2222}]}",
                    46),
    };
    // One processor goes through the whole list, so a change made by one document would show in
    // the comparisons after it too.
    for (const auto& bytes : cases)
    {
        SCOPED_TRACE(bytes.substr(0, 60));
        restore(*a.processor, bytes);
        // The text holds values, bindings, program information and the last key, so a single
        // comparison covers them together.
        EXPECT_EQ(stateText(*a.processor), before);
    }
    // These calls bypass restore, which takes pointer and size from one string and so cannot pass
    // a null pointer with a positive size, or a negative size.
    a.processor->setStateInformation(nullptr, 10);
    a.processor->setStateInformation(valid.data(), -5);
    a.processor->processStateInformation(nullptr, true);
    EXPECT_EQ(stateText(*a.processor), before);
}

TEST(SessionState, ValuesAreClampedAndWhatIsNoNumberIsRefused)
{
    struct Case
    {
        const char* value;
        float expected; // volume starts at 0.2
    };
    // Finite numbers out of range are clamped: 5 becomes 1 and -3 becomes 0. 1e999 is too large
    // for a double and is refused instead of clamped to 1, so volume stays at 0.2. Text, booleans
    // and arrays are not converted, even when they hold 0.5.
    const Case values[] = {{"5", 1.0f},       {"-3", 0.0f},   {"1e999", 0.2f}, {"-1e999", 0.2f},
                           {"\"0.5\"", 0.2f}, {"true", 0.2f}, {"[0.5]", 0.2f}, {"0.75", 0.75f}};
    for (const auto& c : values)
    {
        SCOPED_TRACE(c.value);
        // A new processor for each value, so that volume is back at 0.2 and a refusal can be told
        // from a change.
        Edited a;
        restore(*a.processor,
                std::string(R"({"dsp_settings": [{"key": "volume", "value": )") + c.value + "}]}");
        EXPECT_EQ(valueOf(*a.processor, "volume"), c.expected);
    }

    struct Bound
    {
        const char* cc;
        int expected;
    };
    // Controllers are neither clamped nor rounded: 128 does not become 127, and 7.5 does not
    // become 7. Such a cc leaves the parameter without a binding, -1, while 0 and 127 are both
    // accepted.
    const Bound controllers[] = {{"127", 127}, {"0", 0},      {"128", -1},  {"-1", -1},
                                 {"7.5", -1},  {"\"7\"", -1}, {"1e300", -1}};
    for (const auto& c : controllers)
    {
        SCOPED_TRACE(c.cc);
        Edited a;
        restore(*a.processor,
                std::string(R"({"dsp_settings": [{"key": "tune", "value": 0.5, "cc": )") + c.cc + "}]}");
        EXPECT_EQ(a.processor->getMidiLearnManager().getAssignedCC(a.processor->getParameterIndex("tune")),
                  c.expected);
    }

    struct Key
    {
        const char* note;
        int expected; // 40 before
    };
    // A whole number may be written as 38.0. What is no number, or lies outside the range like 200
    // and -1, keeps the former key 40 instead of resetting it.
    const Key keys[] = {{"38", 38},  {"38.0", 38}, {"1e300", 40}, {"\"38\"", 40},
                        {"200", 40}, {"-1", 40},   {"null", 40}};
    for (const auto& c : keys)
    {
        SCOPED_TRACE(c.note);
        Edited a;
        restore(*a.processor,
                std::string(R"({"product_specific_state": {"Last_One_Shot_Key_Pressed": )") + c.note + "}}");
        EXPECT_EQ(a.processor->getLastOneShotKeyPressed(), c.expected);
    }
}
