#include "AudioFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

namespace juceio
{
struct WavWriter::State
{
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool ok = true;
};

WavWriter::WavWriter() : state(std::make_unique<State>()) {}

WavWriter::~WavWriter() = default;

bool WavWriter::open(const std::string& path, double rate, std::string& error)
{
    // JUCE wants absolute paths; the tool's arguments may be relative to the working directory.
    const juce::File file =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk() || !stream->setPosition(0) || !stream->truncate().wasOk())
    {
        error = "cannot write " + path;
        return false;
    }
    juce::WavAudioFormat wav;
    state->writer.reset(wav.createWriterFor(stream.get(), rate, 2, 24, juce::StringPairArray(), 0));
    if (state->writer == nullptr)
    {
        error = "cannot write a WAV file at this rate: " + path;
        return false;
    }
    stream.release(); // the writer owns the stream now
    return true;
}

bool WavWriter::write(const float* left, const float* right, int frames)
{
    const float* channels[] = {left, right};
    if (state->writer == nullptr || !state->writer->writeFromFloatArrays(channels, 2, frames))
        state->ok = false;
    return state->ok;
}

bool WavWriter::close()
{
    const bool wasOpen = state->writer != nullptr;
    state->writer.reset(); // writes the header's sizes and flushes
    return wasOpen && state->ok;
}
} // namespace juceio
