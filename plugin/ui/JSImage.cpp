/*
 * Shows one picture from the editor's cache at the script's position, sized by the script or by
 * the picture itself, and fetches it again by name when reLookupImages() is called.
 */
#include "JSImage.h"

#include "PluginEditorBase.h"

Registrar JSImage::registrar("image", JSImage::create);

JSImage::JSImage(PluginEditorBase* editor, juce::DynamicObject* properties)
    : juce::ImageComponent(juce::String()), JSControlBase(editor, properties)
{
}

juce::Component* JSImage::create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*)
{
    auto* image = new JSImage(editor, properties);
    image->setup();
    // JUCE components start out hidden.
    image->setVisible(true);
    return image;
}

bool JSImage::propertiesSane()
{
    return hasPlacementProperties() &&
           (scriptProperties->hasProperty("image_defines_control_size") || hasDimensionProperties()) &&
           scriptProperties->hasProperty("file_name");
}

void JSImage::applyProperties()
{
    // Only a picture that was found is registered for a new lookup. If the name is unknown the
    // component stays empty, and a size taken from the image is then 0 by 0.
    if (auto* found = editor->lookupImage(scriptProperties->getProperty("file_name").toString()))
    {
        setImage(*found);
        editor->registerRetinaEnabledControl(this);
    }
    int width = 0, height = 0;
    if (static_cast<bool>(scriptProperties->getProperty("image_defines_control_size")))
    {
        // The image's pixel size, as it is set now.
        width = getImage().getWidth();
        height = getImage().getHeight();
    }
    else
    {
        width = scriptProperties->getProperty("width");
        height = scriptProperties->getProperty("height");
    }
    // Without the key JUCE's default stands, which is to take clicks. With it, the one value
    // applies to the component and its children alike.
    if (scriptProperties->hasProperty("intercepts_mouse_clicks"))
    {
        const bool intercepts = scriptProperties->getProperty("intercepts_mouse_clicks");
        setInterceptsMouseClicks(intercepts, intercepts);
    }
    // Bounds come last because the size may depend on the image set above.
    setBounds(scriptProperties->getProperty("x"), scriptProperties->getProperty("y"), width, height);
}

void JSImage::reLookupImages()
{
    // A name no longer found keeps the image on show.
    if (auto* found = editor->lookupImage(scriptProperties->getProperty("file_name").toString()))
        setImage(*found);
}
