#include "AudioFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>

namespace juceio
{
namespace
{
// JUCE wants absolute paths; the tool's arguments may be relative to the working directory.
juce::File fileAt(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
}
} // namespace

bool readMidiFile(const std::string& path, MidiSong& song, std::string& error)
{
    const juce::File file = fileAt(path);
    if (!file.existsAsFile())
    {
        error = "cannot open MIDI file " + path;
        return false;
    }
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        error = "cannot open MIDI file " + path;
        return false;
    }
    juce::MidiFile midi;
    int format = 0;
    if (!midi.readFrom(in, true, &format) || midi.getNumTracks() == 0)
    {
        error = "not a standard MIDI file: " + path;
        return false;
    }
    const short timeFormat = midi.getTimeFormat();
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents(tempos);
    song.firstTempo = 0.0;
    if (tempos.getNumEvents() > 0)
    {
        const double secondsPerQuarter = tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
        if (secondsPerQuarter > 0.0)
            song.firstTempo = 60.0 / secondsPerQuarter;
    }
    // Ticks per quarter note; SMPTE-timed files are converted through seconds at 120 BPM.
    const bool smpte = timeFormat <= 0;
    if (smpte)
        midi.convertTimestampTicksToSeconds();

    song.messages.clear();
    song.lengthBeats = 0.0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const juce::MidiMessageSequence* track = midi.getTrack(t);
        for (int e = 0; e < track->getNumEvents(); ++e)
        {
            const juce::MidiMessage& m = track->getEventPointer(e)->message;
            const double stamp = m.getTimeStamp();
            const double beats = smpte ? stamp * 2.0 : stamp / static_cast<double>(timeFormat);
            song.lengthBeats = std::max(song.lengthBeats, beats);
            const int size = m.getRawDataSize();
            const juce::uint8* raw = m.getRawData();
            if (size < 1 || size > 3 || raw[0] < 0x80 || raw[0] >= 0xF0)
                continue;
            MidiMessageAt out;
            out.beats = beats;
            for (int b = 0; b < size; ++b)
                out.bytes[b] = raw[b];
            song.messages.push_back(out);
        }
    }
    // Merged tracks in time order; events at one position keep their file order.
    std::stable_sort(song.messages.begin(), song.messages.end(),
                     [](const MidiMessageAt& a, const MidiMessageAt& b) { return a.beats < b.beats; });
    return true;
}

bool writeStereoWav(const std::string& path, const float* left, const float* right, int64_t frames,
                    double rate, std::string& error)
{
    const juce::File file = fileAt(path);
    // Written beside the target and moved over it at the end, so a failed render leaves no
    // half-written or empty file behind.
    const juce::File partial = file.getSiblingFile(file.getFileName() + ".partial");
    std::unique_ptr<juce::FileOutputStream> stream = partial.createOutputStream();
    if (stream == nullptr || !stream->openedOk())
    {
        error = "cannot write " + path;
        return false;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, 2, 24, juce::StringPairArray(), 0));
    if (writer == nullptr)
    {
        partial.deleteFile();
        error = "cannot write a WAV file at this rate: " + path;
        return false;
    }
    stream.release(); // the writer owns the stream now
    const float* channels[] = {left, right};
    bool ok = true;
    constexpr int64_t chunk = 65536;
    for (int64_t at = 0; ok && at < frames; at += chunk)
    {
        const float* pieces[] = {channels[0] + at, channels[1] + at};
        ok = writer->writeFromFloatArrays(pieces, 2, static_cast<int>(std::min(chunk, frames - at)));
    }
    writer.reset();
    if (!ok || !partial.moveFileTo(file))
    {
        partial.deleteFile();
        error = "cannot write " + path;
        return false;
    }
    return true;
}
} // namespace juceio
