#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The tool's use of JUCE, behind a plain interface: the engine and the tool's own code stay free
// of JUCE headers, and JUCE's sources build in their own library.
namespace juceio
{
// Writes stereo float frames as a 24-bit PCM WAV, a piece at a time, into a file that exists
// already (the command's temporary output), so that no render holds a whole song in memory.
class WavWriter
{
public:
    WavWriter();
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, double rate, std::string& error);
    bool write(const float* left, const float* right, int frames);
    // Completes the header and closes the file. False when any write failed.
    bool close();

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace juceio
