// The control and style registries: names are normalised both ways, unknown names create nothing,
// and a later registration replaces an earlier one.
#include "StyleFactory.h"
#include "UIFixtures.h"

#include <gtest/gtest.h>

namespace
{
// Both control factories return a plain juce::Component, so this number is the only way to tell
// which one ran last. It is shared by the tests in this process, so read it right after the
// instantiate call it belongs to.
int createdWith = 0;

juce::Component* first(PluginEditorBase*, juce::DynamicObject*, DSPParameter*)
{
    createdWith = 1;
    return new juce::Component();
}

juce::Component* second(PluginEditorBase*, juce::DynamicObject*, DSPParameter*)
{
    createdWith = 2;
    return new juce::Component();
}

// The label colour shows whether a properties object reached the factory: red for a non-null
// pointer, green for null.
juce::LookAndFeel* look(PluginEditorBase*, juce::DynamicObject* properties)
{
    auto* made = new juce::LookAndFeel_V4();
    made->setColour(juce::Label::textColourId,
                    properties != nullptr ? juce::Colours::red : juce::Colours::green);
    return made;
}

// Both objects have static storage, so their constructors run before the tests look the names up.
const Registrar fourState("4StateTestToggle", first);
const StyleRegistrar testStyle("Test Combo Style", look);
} // namespace

TEST(ControlFactory, TypeNamesAreMatchedAfterNormalisation)
{
    const struct
    {
        const char* name;
        bool creates;
    } cases[] = {
        {"4StateTestToggle", true},
        {"4statetesttoggle", true},
        {"4STATETESTTOGGLE", true},
        {"4-State-Test-Toggle", true},  // hyphens are dropped
        {"4 State Test Toggle", false}, // blanks become underscores
        {"4StateTestToggle.", false},   // so do dots
        {"", false},
    };
    for (const auto& c : cases)
    {
        auto made = ControlFactory::instantiate(c.name, nullptr, nullptr, nullptr);
        EXPECT_EQ(made != nullptr, c.creates) << c.name;
    }
    // The fixture types register with blanks and capitals and are found by their normal form.
    uitest::FixtureProcessor processor;
    // Unlike the plain factories above, which ignore their arguments, the fixture control is given
    // a real editor and a properties object.
    uitest::FixtureEditor editor(processor, {"JSObject.setProperties({});"});
    const juce::DynamicObject::Ptr properties = new juce::DynamicObject();
    EXPECT_NE(ControlFactory::instantiate("fixture_toggle", &editor, properties.get(), nullptr), nullptr);
    // The hyphen is dropped, giving "fixturetoggle", which is not the registered "fixture_toggle".
    EXPECT_EQ(ControlFactory::instantiate("fixture-toggle", &editor, properties.get(), nullptr), nullptr);
}

TEST(ControlFactory, LaterRegistrationReplacesTheEarlier)
{
    ControlFactory::add("twice_registered", first);
    EXPECT_NE(ControlFactory::instantiate("twice_registered", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(createdWith, 1);
    // Lower-casing and turning the dot into an underscore gives "twice_registered", so this
    // replaces the entry for first. The lookup below reaches the same key through its blank.
    ControlFactory::add("Twice.Registered", second); // the same normal form
    EXPECT_NE(ControlFactory::instantiate("twice registered", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(createdWith, 2);
}

TEST(StyleFactory, StylesAreFoundByNormalisedNameWithOrWithoutProperties)
{
    auto plain = StyleFactory::instantiate("test_combo_style", nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->findColour(juce::Label::textColourId), juce::Colours::green);
    const juce::DynamicObject::Ptr properties = new juce::DynamicObject();
    auto withProperties = StyleFactory::instantiate("TEST COMBO STYLE", nullptr, properties.get());
    ASSERT_NE(withProperties, nullptr);
    EXPECT_EQ(withProperties->findColour(juce::Label::textColourId), juce::Colours::red);
    // This becomes "testcombostyle", without the underscores of the registered key.
    EXPECT_EQ(StyleFactory::instantiate("test-combo-style", nullptr), nullptr);
    EXPECT_EQ(StyleFactory::instantiate("", nullptr), nullptr);
}
