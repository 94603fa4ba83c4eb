#pragma once

// What modulation routings need of the instrument that owns them. The instrument implements it;
// a routing finds it among its ancestors.
class ModulationHost
{
public:
    virtual ~ModulationHost() = default;

    // Address of the instrument's pitch-bend range in octaves ("Pitch Bend Range" / 12).
    virtual const float* pitchBendRangeOctaves() const = 0;
    // Something changed rows on its own (a routing's destination changed its depth units), so
    // host views must re-read parameters.
    virtual void noteInternalParameterChange() = 0;
};
