// The label: variables in its text, its colour sets at rest, hovered and pressed, the state it
// switches to when clicked, its outline and rounded background, its text alignment and insets,
// fonts, background image and shadow; and the product's labels.
#include "ButtonHarness.h"
#include "JSLabel.h"

using namespace buttontest;
using uitest::FixtureProcessor;

namespace
{
// The opaque form of the "B4B4B7" that the outline test's script writes, so its pixels can be
// compared with it. A colour of six digits in the script comes out with full alpha.
const juce::Colour outlineGrey{0xffb4b4b7};

// Wraps the given members in one addControl call for a label with the ID "l". The fixed part
// already ends in a comma, so extra must start with a member and must not be empty: "x": 0 gives
// {"type": "label", "component_id": "l", "x": 0}.
juce::String labelEntry(const juce::String& extra)
{
    return R"(JSObject.addControl({"type": "label", "component_id": "l", )" + extra + "});";
}
} // namespace

// Every case builds its own label and reads back the text it holds, so the replacement is judged
// by its result and not by pixels.
TEST(Label, ReplacesTheProductsVariablesOnlyWhenAsked)
{
    const struct
    {
        // Written into the script as it stands, as a bare true or false. A null pointer leaves the
        // member out, which must give the same result as false.
        const char* escape;
        const char* text;
        // Names are replaced even where they touch their neighbours: "$OS$BUILD" becomes "M"
        // followed by "3232", and "$BITbit" becomes "64" followed by the literal "bit".
        const char* shown;
    } cases[] = {
        {"true", "Version $VERSION / Build: $OS$BUILD / $BITbit", "Version 1.0.0 / Build: M3232 / 64bit"},
        {"true", "$NAME", "PV-TOLLIS"},
        {"true", "$name $version", "PV-TOLLIS 1.0.0"},
        // Only "$BIT" must be written in capitals.
        {"true", "$bit $build $os", "$bit 3232 M"},
        {"false", "$NAME", "$NAME"},
        {nullptr, "$NAME", "$NAME"},
    };
    for (const auto& c : cases)
    {
        // Declared before the editor that refers to it, so that it is destroyed after it. The
        // other tests keep this order too.
        FixtureProcessor processor;
        juce::String extra =
            R"("x": 0, "y": 0, "width": 300, "height": 20, "text": ")" + juce::String(c.text) + "\"";
        if (c.escape != nullptr)
            extra << R"(, "escapeVariables": )" << c.escape;
        ControlEditor editor(processor, labelEntry(extra));
        auto* label = editor.find<JSLabel>("l");
        // ASSERT leaves the test at once, where EXPECT would go on to use a null pointer in the
        // next line.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->getText(), c.shown) << c.text;
    }
}

// One label is taken through a whole mouse gesture. Each expectation depends on the events before
// it, so the calls can't be reordered or dropped singly.
TEST(Label, ShowsItsPressedColoursOnlyWhilePressedOverItAndSwitchesOnARelease)
{
    FixtureProcessor processor;
    ControlEditor editor(processor, R"(
        JSObject.addUIStateGroup({"name": "Overlay", "states": ["Visible", "Hidden"]});
        JSObject.addControl({"type": "label", "component_id": "l", "x": 0, "y": 0, "width": 40, "height": 20,
            "backgroundColor": "FF0000", "textColor": "FFFFFF",
            "hoverColors": {"backgroundColor": "00FF00", "textColor": "FFFFFF"},
            "pressedColors": {"backgroundColor": "0000FF"},
            "ui_state_trigger": {"group_name": "Overlay", "states": ["Hidden"]}});)");
    auto* label = editor.find<JSLabel>("l");
    // Renders the label anew at each call, so that it shows the effect of the latest event. (20,
    // 10) is the middle of the 40 by 20 label, and with no text in the script that pixel shows the
    // background alone.
    const auto centre = [&] { return shot(*label).getPixelAt(20, 10); };
    EXPECT_TRUE(near(centre(), red));
    label->mouseEnter(mouseAt(*label, 20, 10));
    EXPECT_TRUE(near(centre(), green));
    label->mouseDown(mouseAt(*label, 20, 10));
    EXPECT_TRUE(near(centre(), blue));
    // A pressed set is made from transparent: the text colour it lacks is none.
    EXPECT_TRUE(label->getCurrentColours().text.isTransparent());
    // Dragged off while pressed: the colours at rest; back over it: pressed again.
    label->mouseDrag(mouseAt(*label, 60, 10));
    // The drag went to x = 60, which is 20 points past the label's right edge.
    EXPECT_TRUE(near(centre(), red));
    label->mouseDrag(mouseAt(*label, 20, 10));
    EXPECT_TRUE(near(centre(), blue));
    label->mouseUp(mouseAt(*label, 20, 10));
    // The pointer is still over the label when the button is released, so the hovered set returns
    // and not the one at rest.
    EXPECT_TRUE(near(centre(), green));
    // The group is stored under its name as written, the state in capitals: "Hidden" in the
    // trigger arrives as "HIDDEN".
    EXPECT_EQ(processor.uiStates["Overlay"], "HIDDEN");

    // Released outside it: no switch.
    processor.uiStates.clear();
    // The states were cleared first, so that an empty collection afterwards proves that this
    // second gesture stored nothing. It starts inside the label and ends at x = 60, outside it.
    label->mouseDown(mouseAt(*label, 20, 10));
    label->mouseDrag(mouseAt(*label, 60, 10));
    label->mouseUp(mouseAt(*label, 60, 10));
    label->mouseExit(mouseAt(*label, 60, 10));
    EXPECT_TRUE(processor.uiStates.empty());
    EXPECT_TRUE(near(centre(), red));
}

// The trigger's "wide open" and the group's "Wide Open" differ in case, yet both lead to
// WIDE_OPEN, in capitals and with an underscore for the space. An empty list of states gives a
// label that can be clicked but switches nothing.
TEST(Label, TriggersOnlyAStateItNames)
{
    FixtureProcessor processor;
    ControlEditor editor(processor, R"(
        JSObject.addUIStateGroup({"name": "Overlay", "states": ["Hidden", "Wide Open"]});
        JSObject.addControl({"type": "label", "component_id": "open", "x": 0, "y": 0, "width": 40, "height": 20,
            "ui_state_trigger": {"group_name": "Overlay", "states": ["wide open"]}});
        JSObject.addControl({"type": "label", "component_id": "none", "x": 0, "y": 0, "width": 40, "height": 20,
            "ui_state_trigger": {"group_name": "Overlay", "states": []}});)");
    auto* open = editor.find<JSLabel>("open");
    EXPECT_EQ(open->getTriggerStateName(), "WIDE_OPEN");
    for (auto* label : {editor.find<JSLabel>("none"), open})
    {
        // The pointer arrives before it clicks, the order in which a real mouse delivers these
        // events.
        label->mouseEnter(mouseAt(*label, 5, 5));
        click(*label, 5, 5);
    }
    EXPECT_EQ(processor.uiStates["Overlay"], "WIDE_OPEN");
    // The count shows that the two clicks left no entry for another group beside "Overlay".
    EXPECT_EQ(processor.uiStates.size(), 1u);
}

// The corner radius of 16 is half the height of 32, so the left and right ends are half circles.
// Columns near x = 108, the middle of the width, see straight edges and give exact rows to check.
TEST(Label, DrawsItsRoundedBackgroundAndOutline)
{
    FixtureProcessor processor;
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "label", "component_id": "outline", "x": 0, "y": 0, "width": 216, "height": 32,
            "border": 2, "cornerRadius": 16, "borderColor": "B4B4B7", "backgroundColor": "00000000"});
        JSObject.addControl({"type": "label", "component_id": "filled", "x": 0, "y": 0, "width": 216, "height": 32,
            "cornerRadius": 16, "backgroundColor": "B4B4B7"});
        JSObject.addControl({"type": "label", "component_id": "square", "x": 0, "y": 0, "width": 20, "height": 20,
            "backgroundColor": "CC15151F"});)");
    // A 2-point outline inset by 1: on the edge's two rows, nothing inside.
    auto image = shot(*editor.find<JSLabel>("outline"));
    EXPECT_TRUE(near(image.getPixelAt(108, 0), outlineGrey, 12));
    EXPECT_TRUE(near(image.getPixelAt(108, 1), outlineGrey, 12));
    EXPECT_EQ(image.getPixelAt(108, 3).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(108, 16).getAlpha(), 0);
    // The curve touches column 0 at half height and covers that pixel only in part, hence the
    // wider tolerance of 40.
    EXPECT_TRUE(near(image.getPixelAt(0, 16), outlineGrey, 40));
    EXPECT_EQ(image.getPixelAt(4, 16).getAlpha(), 0);

    // Rounded: the corners stay empty.
    image = shot(*editor.find<JSLabel>("filled"));
    // The corner's circle is centred at (16, 16) with a radius of 16. The middle of pixel (0, 0)
    // is about 21.9 away from it and so lies outside the fill.
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_TRUE(near(image.getPixelAt(108, 16), outlineGrey));
    EXPECT_TRUE(near(image.getPixelAt(108, 0), outlineGrey, 12));
    // Square: the framework label's own background, alpha and all.
    image = shot(*editor.find<JSLabel>("square"));
    // Eight digits start with the alpha, so CC15151F is a fill at 204 of 255. Without a corner
    // radius it reaches into the very corner.
    EXPECT_TRUE(near(image.getPixelAt(0, 0), juce::Colour(0xcc15151f)));
}

// The places are measured from the drawn pixels, so they cover alignment, insets and font
// together.
TEST(Label, PlacesItsTextByAlignmentAndInsets)
{
    const struct
    {
        const char* extra;
        // The numbers follow from a text about 16 wide in a label of 200: right-aligned it begins
        // at 200 - 16 = 184, centred at 184 / 2 = 92. The four insets run top, left, bottom,
        // right, so 10 and 20 move the usual top of 2 to 12 and the left to 20.
        int left, top; // where the text's pixels begin, give or take
        // Larger where the place depends on the text's own width, smaller where the text starts at
        // the left edge or inset.
        int tolerance;
    } cases[] = {
        // Without "textAlign", centred both ways.
        {"", 92, 22, 8},
        // The script's alignments place the text horizontally only: at the top.
        {R"(, "textAlign": "center")", 92, 2, 8},
        {R"(, "textAlign": "left")", 0, 2, 4},
        {R"(, "textAlign": "right")", 184, 2, 8},
        {R"(, "textAlign": "sideways")", 0, 2, 4}, // no flags: left, at the top
        {R"(, "textAlign": "left", "border": [10, 20, 4, 8])", 20, 12, 4},
    };
    for (const auto& c : cases)
    {
        FixtureProcessor processor;
        ControlEditor editor(processor,
                             labelEntry(R"("x": 0, "y": 0, "width": 200, "height": 60, "text": "Hi",
            "font": "Poppins-Regular.ttf", "font_size": 16, "textColor": "FF0000")" +
                                        juce::String(c.extra)));
        // Smoothed edges of the letters are blends of red, so a wide tolerance of 120 is needed to
        // count them as text.
        const auto text = areaOf(shot(*editor.find<JSLabel>("l")), red, 120);
        // Checked first, because an empty area at (0, 0) would satisfy the left-aligned cases:
        // their tolerance of 4 takes in both 0 and 2.
        ASSERT_FALSE(text.isEmpty()) << c.extra;
        EXPECT_NEAR(text.getX(), c.left, c.tolerance) << c.extra;
        EXPECT_NEAR(text.getY(), c.top, c.tolerance) << c.extra;
    }
}

// The labels overlap in the editor, but each is found by its ID and drawn by itself, so none shows
// up in another's picture.
TEST(Label, BorderInsetsFontsAndTheirFailures)
{
    FixtureProcessor processor;
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "label", "component_id": "insets", "x": 0, "y": 0, "width": 40, "height": 20,
            "border": [4, 8, 4, 8], "borderColor": "FF0000"});
        JSObject.addControl({"type": "label", "component_id": "framed", "x": 0, "y": 0, "width": 40, "height": 20,
            "border": 3, "borderColor": "FF0000"});
        JSObject.addControl({"type": "label", "component_id": "font", "x": 0, "y": 0, "width": 40, "height": 20,
            "font": "Poppins-SemiBold.ttf", "font_size": 22});
        JSObject.addControl({"type": "label", "component_id": "sizeOnly", "x": 0, "y": 0, "width": 40, "height": 20,
            "font_size": 22});
        JSObject.addControl({"type": "label", "component_id": "noFont", "x": 0, "y": 0, "width": 40, "height": 20,
            "font": "No Such.ttf", "font_size": 22});
        JSObject.addControl({"type": "label", "component_id": "colourless", "x": 0, "y": 0, "width": 60, "height": 20,
            "text": "Invisible"});
        JSObject.addControl({"type": "label", "component_id": "pictured", "x": 0, "y": 0, "width": 40, "height": 20,
            "backgroundImage": "test on.png", "text": "Over", "textColor": "00FF00", "backgroundColor": "0000FF"});
        JSObject.addControl({"type": "label", "component_id": "unplaced", "x": 0, "y": 0, "width": 40, "text": "x"});
        JSObject.addControl({"type": "label", "identifier": "named", "x": 1, "y": 2, "width": 3, "height": 4});)");
    // Four insets draw no outline; a single number is both.
    auto* insets = editor.find<JSLabel>("insets");
    EXPECT_EQ(insets->getBorderSize(), juce::BorderSize<int>(4, 8, 4, 8));
    EXPECT_EQ(paintedPixels(shot(*insets)), 0);
    auto* framed = editor.find<JSLabel>("framed");
    EXPECT_EQ(framed->getBorderSize(), juce::BorderSize<int>(3));
    // Column 1 at half height lies within the frame of 3 along the left edge.
    EXPECT_TRUE(near(shot(*framed).getPixelAt(1, 10), red));

    EXPECT_FLOAT_EQ(editor.find<JSLabel>("font")->getFont().getHeight(), 22.0f);
    // Compared with the font the editor looks up, so the test does not depend on how the font file
    // spells its name.
    EXPECT_EQ(editor.find<JSLabel>("font")->getFont().getTypefaceName(),
              editor.lookupFont("Poppins-SemiBold.ttf")->getTypefaceName());
    // Taken from a plain JUCE label instead of a written number, since the default belongs to the
    // framework. Both labels below ask for 22 and keep this height, because a size is applied only
    // together with a font that is found.
    const float standard = juce::Label().getFont().getHeight();
    EXPECT_FLOAT_EQ(editor.find<JSLabel>("sizeOnly")->getFont().getHeight(), standard);
    EXPECT_FLOAT_EQ(editor.find<JSLabel>("noFont")->getFont().getHeight(), standard);

    // Without a text colour the text is transparent.
    EXPECT_EQ(paintedPixels(shot(*editor.find<JSLabel>("colourless"))), 0);
    // A background image is stretched over the label and nothing else is drawn.
    EXPECT_EQ(areaOf(shot(*editor.find<JSLabel>("pictured")), red, 10), juce::Rectangle<int>(0, 0, 40, 20));

    // The script gives this label a width but no height, and an incomplete rectangle leaves it
    // unplaced.
    EXPECT_TRUE(editor.find<JSLabel>("unplaced")->getBounds().isEmpty());
    auto* named = editor.find<JSLabel>("named");
    // This label has an "identifier" in place of a "component_id", and is found by it in the same
    // way.
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
}

// A shadow needs a radius and, with it, an alpha or a colour; either part alone gives none. An
// alpha yields black at that strength and wins over a colour: "803D8BA5" with an alpha of 1 ends
// as opaque black.
TEST(Label, CastsTheShadowTheScriptDescribes)
{
    const struct
    {
        const char* extra;
        bool shadowed;
        // This and the two members below are read only in the cases with a shadow; the others
        // leave the loop before them.
        juce::Colour colour;
        int radius;
        juce::Point<int> offset;
    } cases[] = {
        {R"(, "shadowRadius": 8, "shadowAlpha": 0.5, "shadowOffset": [0, 3])",
         true,
         juce::Colours::black.withAlpha(0.5f),
         8,
         {0, 3}},
        {R"(, "shadowRadius": 4, "shadowColor": "3D8BA5")", true, juce::Colour(0xff3d8ba5), 4, {}},
        {R"(, "shadowRadius": 4, "shadowColor": "803D8BA5", "shadowAlpha": 1)",
         true,
         juce::Colours::black,
         4,
         {}},
        {R"(, "shadowRadius": 4)", false, {}, 0, {}},
        {R"(, "shadowAlpha": 0.5)", false, {}, 0, {}},
    };
    for (const auto& c : cases)
    {
        FixtureProcessor processor;
        // Held by pointer so that the editor can be destroyed inside the loop while the processor
        // still lives.
        auto editor = std::make_unique<ControlEditor>(
            processor, labelEntry(R"("x": 20, "y": 20, "width": 40, "height": 20)" + juce::String(c.extra)));
        auto* label = editor->find<JSLabel>("l");
        ASSERT_EQ(label->getShadower() != nullptr, c.shadowed) << c.extra;
        if (!c.shadowed)
            continue;
        EXPECT_EQ(label->getShadow().colour, c.colour) << c.extra;
        EXPECT_EQ(label->getShadow().radius, c.radius) << c.extra;
        EXPECT_EQ(label->getShadow().offset, c.offset) << c.extra;
        // Hidden and shown by its UI state, and gone with its editor, as its label is.
        label->setVisible(false);
        label->setVisible(true);
        // The label belongs to the editor, so its pointer must not be used after this. Nothing is
        // compared here: the hiding, showing and destroying pass by running through.
        editor.reset();
    }
}

// The expected bounds and texts are those of the product's script, so a change to its layout or
// wording has to be repeated here.
TEST(ProductScript, BuildsTheLabelsOfTheMenuBarAndTheAboutBox)
{
    FixtureProcessor processor;
    uitest::FixtureEditor editor(processor, {});
    auto* save = dynamic_cast<JSLabel*>(editor.findChildWithIDRecursive("savebutton"));
    // The cast gives null both for a missing ID and for a control of another type, so this one
    // check covers the two.
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->getText(), "Save");
    EXPECT_EQ(save->getBounds(), juce::Rectangle<int>(499, 12, 29, 16));
    auto* name = dynamic_cast<JSLabel*>(
        editor.findChildWithIDRecursive("about_overlay_container/about_overlay/about_name_lbl"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getText(), "PV-TOLLIS");
    juce::StringArray texts;
    // Gathers the texts of the labels that are bound to no parameter, so that the long ones can be
    // checked without knowing their IDs. Controls of other types fail the cast and are skipped.
    for (const auto& record : editor.getUnboundControls())
        if (auto* label = dynamic_cast<JSLabel*>(record.control))
            texts.add(label->getText());
    EXPECT_TRUE(texts.contains("Version 1.0.0 / Build: M3232 / 64bit"));
    EXPECT_TRUE(texts.contains("Your preset will be saved in\nthe custom library of PV-TOLLIS."));
    // The panel's centred position drops its fraction.
    auto* panel = editor.findChildWithIDRecursive("about_overlay_container/about_overlay");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(253, 58, 590, 515));

    // The overlay's container closes it when clicked.
    editor.handleUIStateChange("AboutOverlay", "VISIBLE", true);
    auto* container = dynamic_cast<JSLabel*>(editor.findChildWithIDRecursive("about_overlay_container"));
    ASSERT_TRUE(container->isVisible());
    // (10, 10) is above and to the left of the panel at (253, 58), a place where the container
    // itself is what a user would hit.
    container->mouseEnter(mouseAt(*container, 10, 10));
    click(*container, 10, 10);
    // Checked straight after the click, without a timer call or drained messages: the switch
    // reaches the container's visibility at once.
    EXPECT_FALSE(container->isVisible());
    EXPECT_EQ(processor.uiStates["AboutOverlay"], "HIDDEN");
}
