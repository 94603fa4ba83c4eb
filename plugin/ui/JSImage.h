#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"

// "image": a static picture from the image cache (the editor's background, the about box's
// logo), drawn fitted and centred in its bounds. It has no parameter.
class JSImage final : public juce::ImageComponent, public JSControlBase
{
public:
    JSImage(PluginEditorBase* editor, juce::DynamicObject* properties);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    bool isTextual() override { return false; }
    void reLookupImages() override;
    bool propertiesSane() override;
    void applyProperties() override;

private:
    static Registrar registrar;
};
