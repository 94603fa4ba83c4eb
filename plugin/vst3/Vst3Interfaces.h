#pragma once

// The VST3 interfaces the block splitter stands between: Steinberg's headers, which JUCE brings,
// kept out of our warnings. Their interface identifiers are defined once, in JUCE's VST3 wrapper.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

// The interface `Interface` of `object` (with a reference taken), or null where it has none.
template <typename Interface> Interface* optionalInterface(Steinberg::FUnknown* object)
{
    void* found = nullptr;
    if (object->queryInterface(Interface::iid, &found) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}
