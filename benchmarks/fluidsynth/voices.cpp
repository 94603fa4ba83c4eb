// The established engine's side of compare-fluidsynth.sh: N mono voices of FluidSynth playing the
// signal of bench-VoiceRender's mono rows (a 44.1 kHz 16-bit sample, looping, written by this
// program into a minimal SoundFont of its own) at 48 kHz, four-point interpolation, reverb and
// chorus off, on the calling thread. Prints the voice-seconds rendered per CPU-second.
//
//   fluidsynth-voices CASE VOICES SECONDS [PITCHES [BLOCKS]]
//   CASE "plain": the zone's filter and volume envelope at their defaults;
//        "filter": a 12 dB low-pass at about 1.44 kHz with 6 dB of resonance and a volume
//        envelope (attack 0, decay 0.5 s, sustain 0.7, release 0.2 s), the chain of
//        bench-VoiceRender's "FilterLP12 + ADSR to volume".
//   SECONDS: CPU time to render for, after half a second of sound that lets the envelopes settle.
//   PITCHES: the notes spread over that many keys a semitone apart around the sample's own (1, the
//        default: every voice at the sample's pitch), as bench-VoiceRender's --render spreads them.
//   BLOCKS: where given and above 0, renders that many 64-frame blocks instead (SECONDS is then
//        ignored) and prints the voice-seconds rendered, for timing the whole process from outside.
#include <fluidsynth.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr int sampleFrames = 441000;

struct Writer
{
    std::vector<unsigned char> bytes;
    void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v)
    {
        u8(v & 0xff);
        u8((v >> 8) & 0xff);
    }
    void u32(uint32_t v)
    {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void name(const char* s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            u8(i < std::strlen(s) ? static_cast<unsigned char>(s[i]) : 0);
    }
    void tag(const char* t) { name(t, 4); }
    // A chunk: its tag, its size (filled in by end) and, for a list, the list's type.
    size_t begin(const char* t, const char* listType = nullptr)
    {
        tag(t);
        const size_t at = bytes.size();
        u32(0);
        if (listType != nullptr)
            tag(listType);
        return at;
    }
    void end(size_t at)
    {
        const uint32_t n = static_cast<uint32_t>(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<unsigned char>((n >> (8 * i)) & 0xff);
        if (n % 2 != 0)
            u8(0);
    }
};

// One preset with one instrument zone over all keys, playing the sample at its own rate at key 60.
std::vector<unsigned char> soundFont(bool filter, bool tuned)
{
    Writer w;
    const size_t riff = w.begin("RIFF", "sfbk");
    const size_t info = w.begin("LIST", "INFO");
    size_t c = w.begin("ifil");
    w.u16(2);
    w.u16(1);
    w.end(c);
    c = w.begin("isng");
    w.name("EMU8000", 8);
    w.end(c);
    c = w.begin("INAM");
    w.name("bench", 6);
    w.end(c);
    w.end(info);

    const size_t sdta = w.begin("LIST", "sdta");
    c = w.begin("smpl");
    for (int i = 0; i < sampleFrames; ++i)
        w.u16(static_cast<uint16_t>(
            static_cast<int16_t>(12000.0 * std::sin(0.05 * i) + 3000.0 * std::sin(0.9 * i))));
    for (int i = 0; i < 46; ++i)
        w.u16(0);
    w.end(c);
    w.end(sdta);

    const size_t pdta = w.begin("LIST", "pdta");
    c = w.begin("phdr");
    w.name("bench", 20);
    w.u16(0); // preset
    w.u16(0); // bank
    w.u16(0); // bag
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.name("EOP", 20);
    w.u16(0);
    w.u16(0);
    w.u16(1);
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.end(c);
    c = w.begin("pbag");
    w.u16(0);
    w.u16(0);
    w.u16(1);
    w.u16(0);
    w.end(c);
    c = w.begin("pmod");
    for (int i = 0; i < 10; ++i)
        w.u8(0);
    w.end(c);
    c = w.begin("pgen");
    w.u16(41); // instrument
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.end(c);
    c = w.begin("inst");
    w.name("bench", 20);
    w.u16(0);
    w.name("EOI", 20);
    w.u16(1);
    w.end(c);

    std::vector<std::pair<int, int>> gens;
    if (filter)
    {
        // 20 * 1250^0.6 Hz = 1443 Hz is 8955 cents above 8.176 Hz.
        gens.push_back({8, 8955});    // initialFilterFc
        gens.push_back({9, 60});      // initialFilterQ, centibels
        gens.push_back({34, -12000}); // attackVolEnv: as short as it gets
        gens.push_back({36, -1200});  // decayVolEnv: 0.5 s
        gens.push_back({37, 31});     // sustainVolEnv: 3.1 dB down, about 0.7
        gens.push_back({38, -2786});  // releaseVolEnv: 0.2 s
    }
    gens.push_back({54, 1});               // sampleModes: loop
    gens.push_back({56, tuned ? 100 : 0}); // scaleTuning: semitones, or every key at the sample's rate
    gens.push_back({58, 60});              // overridingRootKey
    gens.push_back({53, 0});               // sampleID, last
    c = w.begin("ibag");
    w.u16(0);
    w.u16(0);
    w.u16(static_cast<unsigned>(gens.size()));
    w.u16(0);
    w.end(c);
    c = w.begin("imod");
    for (int i = 0; i < 10; ++i)
        w.u8(0);
    w.end(c);
    c = w.begin("igen");
    for (const auto& g : gens)
    {
        w.u16(static_cast<unsigned>(g.first));
        w.u16(static_cast<uint16_t>(static_cast<int16_t>(g.second)));
    }
    w.u16(0);
    w.u16(0);
    w.end(c);
    c = w.begin("shdr");
    w.name("bench", 20);
    w.u32(0);
    w.u32(sampleFrames);
    w.u32(0);
    w.u32(sampleFrames);
    w.u32(44100);
    w.u8(60);
    w.u8(0);
    w.u16(0);
    w.u16(1); // mono
    w.name("EOS", 20);
    for (int i = 0; i < 5; ++i)
        w.u32(0);
    w.u8(0);
    w.u8(0);
    w.u16(0);
    w.u16(0);
    w.end(c);
    w.end(pdta);
    w.end(riff);
    return w.bytes;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "filter") != 0))
    {
        std::fprintf(stderr, "usage: %s plain|filter VOICES SECONDS [PITCHES [BLOCKS]]\n", argv[0]);
        return 2;
    }
    const bool filter = std::strcmp(argv[1], "filter") == 0;
    const int voices = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const int pitches = argc > 4 ? std::atoi(argv[4]) : 1;
    const long fixedBlocks = argc > 5 ? std::atol(argv[5]) : 0;
    if (voices < 1 || pitches < 1 || pitches > 64)
    {
        std::fprintf(stderr, "VOICES at least 1, PITCHES 1..64\n");
        return 2;
    }

    const std::vector<unsigned char> font = soundFont(filter, pitches > 1);
    char path[] = "/tmp/fluidsynth-voices-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, font.data(), font.size()) != static_cast<ssize_t>(font.size()))
    {
        std::perror("sound font");
        return 1;
    }
    close(fd);

    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 48000.0);
    fluid_settings_setint(settings, "synth.polyphony", voices > 64 ? voices + 64 : 128);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int id = fluid_synth_sfload(synth, path, 1);
    unlink(path);
    if (id < 0)
    {
        std::fprintf(stderr, "the sound font did not load\n");
        return 1;
    }
    fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_4THORDER);
    // A note again on the same channel and key would end the one before: the voices take keys
    // and channels of their own (every key plays the sample at its rate; channel 10 holds drums).
    for (int i = 0; i < voices; ++i)
    {
        if (pitches > 1)
        {
            // Key by key as the other engine spreads them; the voices of one key on channels of
            // their own.
            const int channel = (i / pitches) % 15;
            fluid_synth_noteon(synth, channel < 9 ? channel : channel + 1, 60 - pitches / 2 + i % pitches,
                               100);
            continue;
        }
        const int channel = i % 15;
        fluid_synth_noteon(synth, channel < 9 ? channel : channel + 1, 30 + i / 15, 100);
    }

    std::vector<float> left(64), right(64);
    const auto block = [&] { fluid_synth_write_float(synth, 64, left.data(), 0, 1, right.data(), 0, 1); };
    for (int b = 0; b < 375; ++b)
        block();
    if (fluid_synth_get_active_voice_count(synth) != voices)
    {
        std::fprintf(stderr, "%d voices sound, not %d\n", fluid_synth_get_active_voice_count(synth), voices);
        return 1;
    }
    if (fixedBlocks > 0)
    {
        for (long b = 0; b < fixedBlocks; ++b)
            block();
        std::printf("%.1f\n", static_cast<double>(fixedBlocks) * 64.0 / 48000.0 * voices);
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return 0;
    }
    long blocks = 0;
    const double start = cpuSeconds();
    double used = 0.0;
    do
    {
        for (int b = 0; b < 100; ++b)
            block();
        blocks += 100;
        used = cpuSeconds() - start;
    } while (used < seconds);
    std::printf("%.1f\n", static_cast<double>(blocks) * 64.0 / 48000.0 * voices / used);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return 0;
}
