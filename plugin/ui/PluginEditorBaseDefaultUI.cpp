// The editor base's fallback editor, generated from the host parameters when the UI scripts bind
// no control.
#include "ControlFactory.h"
#include "DSPParameter.h"
#include "JSKnob.h"
#include "JSSlider.h"
#include "JSValueDisplay.h"
#include "PluginEditorBase.h"
#include "PluginProcessorBase.h"

namespace
{
// Cells of 100 by 120 points, at most twelve to a row, inside a margin of 25.
constexpr int margin = 25;
constexpr int cellWidth = 100;
constexpr int cellHeight = 120;
constexpr int cellsPerRow = 12;
constexpr int minimumWidth = 952;
constexpr int minimumHeight = 576;
const char* const greyText = "808080";

// What the footer says the editor belongs to: maker, product, version, system and build.
const char* const makerName = "ZAVU";
const char* const productCode = "PV-TOLLIS";
const char* const productVersion = "1.0.0";
constexpr int buildNumber = 3232;
#if JUCE_MAC
const char* const systemLetter = "M";
#elif JUCE_WINDOWS
const char* const systemLetter = "W";
#else
const char* const systemLetter = "L";
#endif

// Every control of the fallback editor starts from this object; the callers then add what their
// kind needs. The position is that of the top left corner.
juce::DynamicObject::Ptr placed(int x, int y)
{
    juce::DynamicObject::Ptr properties(new juce::DynamicObject());
    properties->setProperty("x", x);
    properties->setProperty("y", y);
    return properties;
}

// The nested "images" value of a knob, slider or toggle. A frame count of 0 leaves "sprite_frames"
// out altogether, as the toggle does. The returned var holds its own reference, so the object
// outlives the local pointer.
juce::var imagesOf(const char* sprite, int frames)
{
    juce::DynamicObject::Ptr images(new juce::DynamicObject());
    images->setProperty("file_name_sprite", sprite);
    if (frames > 0)
        images->setProperty("sprite_frames", frames);
    return juce::var(images.get());
}

// A grey text line, centred or aligned as given.
juce::DynamicObject::Ptr textLine(int x, int y, int width, const char* align)
{
    auto properties = placed(x, y);
    properties->setProperty("width", width);
    properties->setProperty("height", 20);
    properties->setProperty("textColor", greyText);
    properties->setProperty("textAlign", align);
    return properties;
}
} // namespace

std::vector<jsUIControl> PluginEditorBase::generateDefaultUI()
{
    std::vector<jsUIControl> controls;
    // Skips a control that could not be made, so the result never holds a null pointer; its place
    // in the cell just stays blank. The lambda takes over no ownership: the records carry plain
    // pointers, which is why instantiate releases its unique_ptr.
    const auto add = [&controls](const juce::String& key, juce::Component* control)
    {
        if (control != nullptr)
            controls.push_back({key, {}, control});
    };
    // The toggle and the label come from the registry: the fallback editor uses whatever
    // controls of those names the program holds.
    const auto instantiate =
        [this](const char* type, const juce::DynamicObject::Ptr& properties, DSPParameter* parameter)
    { return ControlFactory::instantiate(type, this, properties.get(), parameter).release(); };

    // Width and height grow with the cells placed. Two parameters give 2 * 100 + 5 = 205 and, with
    // the right margin added after the loop, 230; a full row gives 1205 + 25 = 1230. Both results
    // are still subject to the minimum size.
    int width = 130, height = 110;
    int x = margin, y = margin, column = 1, row = 1;
    bool widthFixed = false;
    for (const auto& [index, parameter] : processor.getDSPParameters())
    {
        const auto& key = parameter->getKey();
        // A parameter without flags gets no knob, slider or toggle, but still takes a full cell
        // with its value and name.
        if (parameter->getFlags() != 0)
        {
            // More than five steps make a knob, three to five a slider, and two or fewer, 0
            // included, a toggle.
            const int steps = parameter->getNumSteps();
            if (steps > 5)
            {
                auto properties = placed(x + 20, y + 10);
                properties->setProperty("param_identifier", key);
                properties->setProperty("images", imagesOf("Smooth Knob Medium.png", 127));
                add(key, JSKnob::create(this, properties.get(), parameter));
            }
            else if (steps >= 3)
            {
                auto properties = placed(x + 32, y + 10);
                properties->setProperty("param_identifier", key);
                properties->setProperty("images", imagesOf("Vertical Slider.png", 127));
                add(key, JSSlider::create(this, properties.get(), parameter));
            }
            else
            {
                auto properties = placed(x + 24, y + 14);
                properties->setProperty("param_identifier", key);
                properties->setProperty("image_defines_control_size", true);
                properties->setProperty("images", imagesOf("Toggle Switch 2 Way.png", 0));
                add(key, instantiate("toggle", properties, parameter));
            }
        }

        // The value line starts 60 below the cell's top and is 20 high, so the name at 80 follows
        // directly beneath it. The value is tied to the parameter through "param_identifier",
        // while the name is a text fixed here.
        auto value = textLine(x, y + 60, 80, "center");
        value->setProperty("param_identifier", key);
        add(key, JSValueDisplay::create(this, value.get(), parameter));
        auto name = textLine(x, y + 80, 80, "center");
        name->setProperty("text", parameter->getName());
        add(key, instantiate("label", name, parameter));

        // Measured while a cell is placed, not when the row wraps, so exactly twelve parameters
        // don't reserve an empty second row. Five rows give 5 * 120 + 50 = 650, which leaves room
        // for the footer below the last name.
        height = std::max(height, row * cellHeight + 50);
        if (!widthFixed && width < column * cellWidth + 30)
        {
            // A full row adds its right margin here and sets widthFixed, which keeps the margin
            // from being added again after the loop. Later rows can't change the width any more.
            width = column * cellWidth + 5;
            if (column == cellsPerRow)
            {
                width += margin;
                widthFixed = true;
            }
        }
        if (column == cellsPerRow)
        {
            y += cellHeight;
            ++row;
            x = margin;
            column = 1;
        }
        else
        {
            x += cellWidth;
            ++column;
        }
    }
    if (!widthFixed)
        width += margin;
    // The minimum must be applied before the footer is placed, since its lines are positioned from
    // the final width and height.
    width = std::max(width, minimumWidth);
    height = std::max(height, minimumHeight);
    setSize(width, height);

    // At the minimum height of 576 the footer sits at 553 and ends 3 above the lower edge. Its two
    // records have an empty key and no parameter.
    auto maker = textLine(margin, height - 23, 450, "left");
    maker->setProperty("text", juce::String(makerName) + " " + productCode + " v" + productVersion +
                                   " Build " + systemLetter + juce::String(buildNumber));
    add({}, instantiate("label", maker, nullptr));
    // 230 from the right with a width of 205 makes the text end at the margin of 25: at width 952
    // it runs from 722 to 927.
    auto origin = textLine(width - 230, height - 23, 205, "right");
    origin->setProperty("text", "Auto-generated Quorvix UI");
    add({}, instantiate("label", origin, nullptr));
    return controls;
}
