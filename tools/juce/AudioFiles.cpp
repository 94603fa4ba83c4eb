#include "AudioFiles.h"

#include "DescriptorOutputStream.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

namespace juceio
{
struct WavWriter::State
{
    int error = 0; // the stream's; declared first, as the writer's stream writes it to the end
    bool ok = true;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

WavWriter::WavWriter() : state(std::make_unique<State>()) {}

WavWriter::~WavWriter() = default;

bool WavWriter::open(int descriptor, const std::string& name, double rate, std::string& error)
{
    auto stream = std::make_unique<DescriptorOutputStream>(descriptor, state->error);
    juce::WavAudioFormat wav;
    state->writer.reset(wav.createWriterFor(stream.get(), rate, 2, 24, juce::StringPairArray(), 0));
    if (state->writer == nullptr)
    {
        error = "cannot write a WAV file at this rate: " + name;
        return false;
    }
    stream.release(); // the writer owns the stream now
    return true;
}

bool WavWriter::write(const float* left, const float* right, int frames)
{
    const float* channels[] = {left, right};
    if (state->writer == nullptr || !state->writer->writeFromFloatArrays(channels, 2, frames) ||
        state->error != 0)
        state->ok = false;
    return state->ok;
}

bool WavWriter::close()
{
    const bool wasOpen = state->writer != nullptr;
    // Writes the header's sizes, and the stream's last bytes when the writer deletes it.
    state->writer.reset();
    return wasOpen && state->ok && state->error == 0;
}

int WavWriter::error() const
{
    return state->error;
}
} // namespace juceio
