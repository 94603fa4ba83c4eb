#pragma once

// What the product editor's tests share: the product's processor over a fake engine that
// declares the product's parameter keys, with a preset library and a home folder of its own in
// a temporary folder; the product editor over it; and helpers to find its controls.
#include "ButtonHarness.h"
#include "FakeEngine.h"
#include "LinkOpener.h"
#include "PluginTestSupport.h"
#include "ProductFixture.h"
#include "TromlekAudioProcessor.h"
#include "TromlekEditor.h"
#include "UIFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace producttest
{
// Every test's images come from one decoded set: editors of one processor share its cache, and
// decoding every image again for each processor takes long under the sanitizers.
inline const PluginEditorBase::ImageCache& decodedImages()
{
    static const PluginEditorBase::ImageCache images = []
    {
        PluginEditorBase::ImageCache cache;
        PluginEditorBase::retrieveImagesFromResources(cache);
        return cache;
    }();
    return images;
}

// The product's keys (the framework fixture's list, with its ranges) as engine parameters,
// indexed in list order; `first` moves one key to index 0 of the processor.
inline void declareProductParameters(FakeEngine& engine, const juce::String& first = {})
{
    auto specs = uitest::productParameters();
    if (first.isNotEmpty())
        for (size_t i = 0; i < specs.size(); ++i)
            if (specs[i].key == first)
            {
                auto moved = specs[i];
                specs.erase(specs.begin() + static_cast<long>(i));
                specs.insert(specs.begin(), moved);
                break;
            }
    int index = 0;
    for (const auto& entry : specs)
    {
        const int at = index++;
        auto& p = engine.addParameter(at);
        p.key = entry.key.toStdString();
        p.name = entry.key.toStdString();
        p.minValue = entry.minValue;
        p.maxValue = entry.maxValue;
        p.resolution = entry.resolution;
        const float range = entry.maxValue - entry.minValue;
        p.value = range > 0 ? (entry.initValue - entry.minValue) / range : 0.0f;
        // Hidden parameters take the indexes after the host's; the one moved first is the host's
        // first.
        p.persistence = entry.flags == 0 && at > 0 ? 0 : 7;
        if (entry.resolution > 1)
            for (int step = 0; step < entry.resolution; ++step)
                p.steps.push_back(entry.key.toStdString() + " " + std::to_string(step));
    }
}

// A product processor and its surroundings in a temporary folder.
struct ProductEditorFixture : plugintest::ProductFixture
{
    std::unique_ptr<plugintest::ScopedEnvironment> home;
    std::unique_ptr<TromlekAudioProcessor> processor;

    ProductEditorFixture()
    {
        (folder / "home").createDirectory();
        home = std::make_unique<plugintest::ScopedEnvironment>(
            "HOME", (folder / "home").getFullPathName().toRawUTF8());
    }

    // The processor, once the preset files the test wants are written.
    TromlekAudioProcessor& start(const juce::String& firstKey = {})
    {
        processor = makeProductProcessor(firstKey);
        return *processor;
    }

    std::unique_ptr<TromlekAudioProcessor> makeProductProcessor(const juce::String& firstKey = {})
    {
        if (library == nullptr)
            freshLibrary();
        auto fake = std::make_unique<FakeEngine>();
        declareProductParameters(*fake, firstKey);
        auto made = std::make_unique<TromlekAudioProcessor>(std::move(fake), dialogs, *library, &blob);
        made->initializeAllParameters();
        made->imageCache = decodedImages();
        return made;
    }

    std::unique_ptr<TromlekEditor> makeEditor(TromlekAudioProcessor& on)
    {
        return std::make_unique<TromlekEditor>(on, &on.getProductProgramManager());
    }
    std::unique_ptr<TromlekEditor> makeEditor() { return makeEditor(*processor); }

    DSPParameter* parameter(const juce::String& key) const
    {
        return processor->getDSPParameter(processor->getParameterIndex(key));
    }
};

template <typename Control> Control* find(PluginEditorBase& editor, const juce::String& path)
{
    return dynamic_cast<Control*>(editor.findChildWithIDRecursive(path));
}

// The first control bound to the key, of a type.
template <typename Control> Control* boundTo(const PluginEditorBase& editor, const juce::String& key)
{
    for (const auto& [index, record] : editor.getBoundControls())
        if (record.paramKey == key)
            if (auto* control = dynamic_cast<Control*>(record.control))
                return control;
    return nullptr;
}

// The first control without a parameter whose script entry holds the property with that value.
template <typename Control>
Control* unboundWith(const PluginEditorBase& editor, const char* property, const juce::String& value)
{
    for (const auto& record : editor.getUnboundControls())
        if (auto* base = dynamic_cast<JSControlBase*>(record.control))
            if (base->getScriptProperties().getProperty(property).toString() == value)
                if (auto* control = dynamic_cast<Control*>(record.control))
                    return control;
    return nullptr;
}

// Replaces the desktop opener for the life of the object and records every address.
struct RecordedLinks
{
    juce::StringArray opened;
    RecordedLinks()
    {
        LinkOpener::setOpener(
            [this](const juce::String& address)
            {
                opened.add(address);
                return true;
            });
    }
    ~RecordedLinks() { LinkOpener::setOpener({}); }
};
} // namespace producttest
