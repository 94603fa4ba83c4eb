#pragma once

class Module;

// Told when the engine changes a parameter on its own (a learned controller, a finished glide,
// a script setting a control), so that the host side can follow.
class ParameterChangeCallback
{
public:
    virtual ~ParameterChangeCallback() = default;
    virtual void parameterChanged(Module* module, int row) = 0;
};
