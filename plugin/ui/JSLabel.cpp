/*
 * Shows a script-defined label and, on a click, can switch the editor to another UI state. The
 * script's properties are read in applyProperties, which fills three colour sets, the image, the
 * outline, the shadow and the trigger. The mouse handlers only keep the hovered and pressed flags
 * up to date and ask for a repaint. paint then picks the colour set from those two flags, so a
 * change to the flags shows up at the next paint without further bookkeeping.
 */
#include "JSLabel.h"

#include "EnhancedImage.h"
#include "PluginEditorBase.h"

// JSMuncher lower-cases a script's type before the lookup, so the name is kept in lower case here.
Registrar JSLabel::registrar("label", JSLabel::create);

// None of these places the text vertically: such text sits at the top of the label.
const std::map<juce::String, int> JSLabel::justificationMap = {
    {"left", juce::Justification::left},
    {"right", juce::Justification::right},
    {"center", juce::Justification::horizontallyCentred},
    {"justified", juce::Justification::horizontallyJustified},
};

namespace
{
// What the about box and the patch saver show of the product.
constexpr const char* productVersion = "1.0.0";
constexpr const char* productCode = "PV-TOLLIS";
constexpr const char* productBits = "64";
constexpr const char* productBuild = "3232";
constexpr const char* productOSLetter = "M";
} // namespace

JSLabel::JSLabel(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : juce::Label({}, {}), JSControlBase(editor, properties, parameter)
{
    // These are the defaults for a script that gives no "textAlign" or "border": text centred both
    // ways, with no inset around it.
    setJustificationType(juce::Justification::centred);
    setBorderSize(juce::BorderSize<int>(0));
    if (scriptProperties->hasProperty("ui_state_trigger"))
        setupStateTriggers(scriptProperties->getProperty("ui_state_trigger"));
}

juce::Component* JSLabel::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                 DSPParameter* parameter)
{
    // setup() is a separate step because virtual calls made while a base constructor runs would
    // not reach this class's overrides. Nothing here keeps the pointer, so the caller takes over
    // the label.
    auto* label = new JSLabel(editor, properties, parameter);
    label->setup();
    return label;
}

bool JSLabel::propertiesSane()
{
    return hasPlacementProperties() && hasDimensionProperties();
}

juce::String JSLabel::substituteVariables(const juce::String& text)
{
    // The flag means "ignore case", so "$name $Version" becomes "PV-TOLLIS 1.0.0", while "$bit"
    // stays as typed because that variable is matched exactly. Each pass works on the result of
    // the one before; the order does not matter as long as no inserted value contains a "$".
    return text.replace("$VERSION", productVersion, true)
        .replace("$NAME", productCode, true)
        .replace("$BIT", productBits, false)
        .replace("$BUILD", productBuild, true)
        .replace("$OS", productOSLetter, true);
}

void JSLabel::getColoursFromProperties(const juce::var& properties, JSLabelColourSet& set)
{
    // The table holds references into the caller's set, so the assignment in the loop writes
    // straight through to it.
    const struct
    {
        const char* key;
        juce::Colour& colour;
    } keys[] = {{"textColor", set.text}, {"backgroundColor", set.background}, {"borderColor", set.border}};
    for (const auto& k : keys)
        if (properties.hasProperty(k.key))
            k.colour = colourFromHex(properties.getProperty(k.key, {}).toString());
}

void JSLabel::applyProperties()
{
    const auto& p = *scriptProperties;
    // A missing property converts to false, which leaves the text exactly as the script wrote it.
    const bool substitute = static_cast<bool>(p.getProperty("escapeVariables"));
    if (p.hasProperty("text"))
    {
        const auto text = p.getProperty("text").toString();
        setText(substitute ? substituteVariables(text) : text, juce::dontSendNotification);
    }
    if (p.hasProperty("cornerRadius"))
        cornerRadius = p.getProperty("cornerRadius");

    // The normal colours must be complete first, because setFrom copies them for a state that has
    // no colours of its own.
    getColoursFromProperties(juce::var(scriptProperties.get()), normalColours);
    const auto setFrom = [&](const char* key, JSLabelColourSet& set)
    {
        if (p.hasProperty(key))
        {
            // The set is cleared rather than started from the normal colours: if "hoverColors"
            // names only "textColor", the hover background and border become transparent.
            set = {};
            getColoursFromProperties(p.getProperty(key), set);
        }
        else
            set = normalColours;
    };
    setFrom("pressedColors", pressedColours);
    setFrom("hoverColors", hoverColours);

    if (p.hasProperty("backgroundImage"))
    {
        // The qualifier is needed because juce::Label has a member named editor as well, which
        // makes the plain name ambiguous.
        backgroundImage = JSControlBase::editor->lookupImage(p.getProperty("backgroundImage").toString());
        JSControlBase::editor->registerRetinaEnabledControl(this);
    }
    if (p.hasProperty("textAlign"))
    {
        // These alignments place the text horizontally and at the top; the framework would
        // centre a text vertically that has no vertical placement.
        const auto found = justificationMap.find(p.getProperty("textAlign").toString());
        // An unknown name contributes no horizontal flag, leaving just the top placement.
        const int flags = found != justificationMap.end() ? found->second : 0;
        setJustificationType(juce::Justification(flags | juce::Justification::top));
    }
    if (p.hasProperty("font"))
        if (auto* found = JSControlBase::editor->lookupFont(p.getProperty("font").toString()))
        {
            // The size is set on a copy, so the font that the lookup points to keeps its own
            // height. Without a font found, "font_size" has no effect.
            auto chosen = *found;
            if (p.hasProperty("font_size"))
                chosen.setHeight(static_cast<float>(p.getProperty("font_size")));
            setFont(chosen);
        }
    if (p.hasProperty("border"))
    {
        const auto border = p.getProperty("border");
        // An array must hold exactly four numbers (top, left, bottom, right) and only insets the
        // text; another length is ignored. A single number insets the text and also sets the width
        // of the outline that paint draws.
        if (const auto* sides = border.getArray())
        {
            if (sides->size() == 4)
                setBorderSize(juce::BorderSize<int>(sides->getReference(0), sides->getReference(1),
                                                    sides->getReference(2), sides->getReference(3)));
        }
        else
        {
            borderWidth = border;
            setBorderSize(juce::BorderSize<int>(borderWidth));
        }
    }
    if (p.hasProperty("identifier"))
        setComponentID(p.getProperty("identifier").toString());
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));

    if (p.hasProperty("shadowRadius") && (p.hasProperty("shadowAlpha") || p.hasProperty("shadowColor")))
    {
        // "shadowAlpha" wins when both are given and makes the shadow black. Without a usable
        // "shadowOffset" the offset stays (0, 0).
        const auto colour =
            p.hasProperty("shadowAlpha")
                ? juce::Colours::black.withAlpha(static_cast<float>(p.getProperty("shadowAlpha")))
                : colourFromHex(p.getProperty("shadowColor").toString());
        juce::Point<int> offset;
        if (const auto* xy = p.getProperty("shadowOffset").getArray(); xy != nullptr && xy->size() >= 2)
            offset = {static_cast<int>(xy->getReference(0)), static_cast<int>(xy->getReference(1))};
        shadow = juce::DropShadow(colour, static_cast<int>(p.getProperty("shadowRadius")), offset);
        shadower = std::make_unique<juce::DropShadower>(shadow);
        shadower->setOwner(this);
    }

    if (p.hasProperty("ui_state_trigger"))
    {
        const auto trigger = p.getProperty("ui_state_trigger");
        triggerGroupName = trigger.getProperty("group_name", {}).toString();
        // An empty list names no state to switch to.
        if (const auto* states = trigger.getProperty("states", {}).getArray();
            states != nullptr && !states->isEmpty())
        {
            // Only the first state counts. The name is brought into the form JSMuncher stores, so
            // "Main Page" becomes "MAIN_PAGE"; the group name is kept as written, as it is there.
            triggerState = states->getFirst().toString().replaceCharacter(' ', '_').toUpperCase();
            triggersState = true;
        }
    }
}

void JSLabel::reLookupImages()
{
    // The image is not owned here, so the raw pointer that paint uses is fetched again under the
    // same name.
    if (scriptProperties->hasProperty("backgroundImage"))
        backgroundImage =
            JSControlBase::editor->lookupImage(scriptProperties->getProperty("backgroundImage").toString());
}

void JSLabel::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void JSLabel::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void JSLabel::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void JSLabel::mouseDrag(const juce::MouseEvent& event)
{
    // The drag still arrives here when the pointer is outside, so the position is tested by hand.
    // Dragging off and back on sets hovered again, and a release then counts as a click.
    const bool over = getLocalBounds().contains(event.getEventRelativeTo(this).getPosition());
    if (over != hovered)
    {
        hovered = over;
        repaint();
    }
}

void JSLabel::mouseUp(const juce::MouseEvent& event)
{
    // The trigger fires only if hovered still holds, so pressing, dragging off and letting go
    // cancels the click.
    pressed = false;
    repaint();
    juce::Label::mouseUp(event);
    if (hovered && triggersState && JSControlBase::editor != nullptr)
        JSControlBase::editor->changeUIState(triggerGroupName, triggerState);
}

void JSLabel::setColours(const JSLabelColourSet& set)
{
    currentColours = set;
    // A rounded label draws its own background; the framework's would fill the corners.
    setColour(juce::Label::backgroundColourId,
              cornerRadius != 0 ? juce::Colours::transparentBlack : set.background);
    setColour(juce::Label::textColourId, set.text);
}

void JSLabel::paint(juce::Graphics& g)
{
    // The pressed colours need both flags: a pressed label with the pointer dragged off shows its
    // normal colours.
    setColours(pressed && hovered ? pressedColours : (hovered ? hoverColours : normalColours));
    if (backgroundImage != nullptr)
    {
        // The whole image is stretched to the label's size, and the return leaves out the panel,
        // the outline and the text.
        g.drawImage(*backgroundImage, 0, 0, getWidth(), getHeight(), 0, 0, backgroundImage->getWidth(),
                    backgroundImage->getHeight());
        return;
    }
    if (cornerRadius >= 1)
    {
        g.setColour(currentColours.background);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), static_cast<float>(cornerRadius));
    }
    if (borderWidth >= 1)
    {
        // A stroke is centred on its path, so the path is moved inwards by half the width. With a
        // width of 2 on a 100 by 20 label the path is 98 by 18 at (1, 1), and the stroke ends at
        // the label's edge.
        const int b = borderWidth;
        g.setColour(currentColours.border);
        g.drawRoundedRectangle(juce::Rectangle<int>(b / 2, b / 2, getWidth() - b, getHeight() - b).toFloat(),
                               static_cast<float>(cornerRadius), static_cast<float>(b));
    }
    juce::Label::paint(g);
}
