#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The tool's use of JUCE, behind a plain interface: the engine and the tool's own code stay free
// of JUCE headers, and JUCE's sources build in their own library.
namespace juceio
{
// Writes stereo float frames as a 24-bit PCM WAV, a piece at a time, into a file open already
// (the command's temporary output, whose descriptor stays the caller's), so that no render
// holds a whole song in memory.
class WavWriter
{
public:
    WavWriter();
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // `descriptor` is an empty file open for writing; `name` names it in the error.
    bool open(int descriptor, const std::string& name, double rate, std::string& error);
    bool write(const float* left, const float* right, int frames);
    // Completes the header and writes what is buffered. False when any write failed.
    bool close();
    // The system's error number of the first write that failed; 0 while all went well.
    int error() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace juceio
