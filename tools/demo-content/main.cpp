// demo-content: writes the demo kit's sources for `vombrix pack`.
//
//   demo-content --script TEMPLATE.script --text TEMPLATE.txt --out DIR
//
// Into DIR it writes the one-shot samples of the five kits (samples/*.wav, sixteen a kit) and
// the reverb's two impulse responses, the kit's first script with its repeated blocks expanded
// (demo-kit.script), the instrument text (demo-kit.txt), the pack manifest (demo.json) and the
// demo song (demo.mid). Everything is synthesised here from fixed rules and seeds, so two runs
// write the same bytes.

#include "DrumSynth.h"
#include "Impulses.h"
#include "OutputFile.h"
#include "Patterns.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace democontent;
namespace fs = std::filesystem;

namespace
{
constexpr int songTempo = 120;

bool readText(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Written beside the file and moved over it when whole: a run that fails part way (a full disc)
// fails the build and leaves no cut sample or song that the packer or a test could take.
bool writeFile(const fs::path& path, const std::string& bytes)
{
    std::string error;
    if (!writeFileReplacing(path.string(), bytes, error))
    {
        std::fprintf(stderr, "demo-content: %s\n", error.c_str());
        return false;
    }
    return true;
}

std::string le(uint32_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string wavFile(const DrumSound& d)
{
    const int bytesPerSample = d.bits / 8;
    const double full = std::ldexp(1.0, d.bits - 1) - 1.0;
    std::string pcm;
    pcm.reserve(d.frames.size() * bytesPerSample);
    for (double x : d.frames)
    {
        double q = std::round(x * full);
        q = q > full ? full : q < -full ? -full : q;
        pcm += le(static_cast<uint32_t>(static_cast<int32_t>(q)), bytesPerSample);
    }
    const uint32_t blockAlign = d.channels * bytesPerSample;
    return "RIFF" + le(36 + pcm.size(), 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(d.channels, 2) +
           le(d.sampleRate, 4) + le(d.sampleRate * blockAlign, 4) + le(blockAlign, 2) + le(d.bits, 2) +
           "data" + le(pcm.size(), 4) + pcm;
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (static_cast<unsigned char>(c) >= 32)
            out += c;
    }
    return out + "\"";
}

// Lines between "'@repeat" and "'@end" are written 16 times, with @N standing for 1 to 16 and
// @G for 0 to 15 (the group index); the lines "'@style-items" and "'@kit-items" become one menu
// item per style and per kit.
std::string expandScript(const std::string& source)
{
    std::istringstream in(source);
    std::string out, line, block;
    bool inBlock = false;
    auto replaceAll = [](std::string s, const std::string& what, const std::string& with)
    {
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
            s.replace(at, what.size(), with);
        return s;
    };
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (trimmed == "'@repeat")
        {
            inBlock = true;
            block.clear();
        }
        else if (trimmed == "'@end" && inBlock)
        {
            inBlock = false;
            for (int i = 0; i < 16; ++i)
                out += replaceAll(replaceAll(block, "@N", std::to_string(i + 1)), "@G", std::to_string(i));
        }
        else if (trimmed == "'@style-items" || trimmed == "'@kit-items")
        {
            const bool styles = trimmed == "'@style-items";
            const std::vector<std::string>& names = styles ? styleNames() : kitNames();
            const std::string indent = line.substr(0, line.size() - trimmed.size());
            for (size_t s = 0; s < names.size(); ++s)
                out += indent + "add_menu_item(" + (styles ? "$style" : "$kit") + ", \"" + names[s] + "\", " +
                       std::to_string(s) + ")\n";
        }
        else if (inBlock)
            block += line + "\n";
        else
            out += line + "\n";
    }
    return out;
}

std::string sampleName(const DrumSound& d)
{
    return "Demo/" + d.fileStem + ".wav";
}

// One group per instrument: its amplitude envelope (the script's decay control drives its
// decay), velocity to volume, and one zone per kit. The zones of kit k lie 16 k keys above the
// instrument's key, with their root on it; the script selects a kit by setting every group's
// mapping shift to -16 k, so that the key looks up that kit's zone and plays it at its own
// pitch. Every group plays into the character bus, which plays into the master bus, whose
// filter the script's filter control drives and whose reverb its reverb control sets. The open
// hat and the closed hats sit in two voice groups of one exclusive group, so that a closed hat
// chokes a ringing open one.
std::string groupText(const std::vector<const DrumSound*>& kits)
{
    const DrumSound& d = *kits.front();
    const int voiceGroup = d.key == 46 ? 1 : d.key == 42 || d.key == 44 ? 2 : 0;
    std::ostringstream g;
    g << "    {\n"
      << "      \"Module\": \"Group\",\n"
      << "      \"Name\": " << quoted(d.name) << ",\n"
      << "      \"Voice Group\": " << voiceGroup << ",\n"
      << "      \"Output\": -1,\n"
      << "      \"ModSources\": [\n"
      << "        { \"Module\": \"ModSourceADSR\", \"Name\": \"Amp\", \"Attack\": 0.0, \"Hold\": 0.0, "
         "\"Decay\": 0.8, "
         "\"Sustain\": 0.0, \"Release\": 0.4 }\n"
      << "      ],\n"
      << "      \"ModRoutings\": [\n"
      << "        { \"Module\": \"ModRouting\", \"Source\": \"Mod 1\", \"Depth\": 1.0, \"Dest\": \"Volume\" "
         "},\n"
      << "        { \"Module\": \"ModRouting\", \"Source\": \"Velocity\", \"Depth\": 0.5, \"Dest\": "
         "\"Volume\" }\n"
      << "      ],\n"
      << "      \"Zones\": [\n";
    for (size_t k = 0; k < kits.size(); ++k)
    {
        const DrumSound& z = *kits[k];
        const int key = z.key + soundsPerKit * z.kit;
        g << "        { \"Module\": \"Zone\", \"Sample\": " << quoted(sampleName(z))
          << ", \"Root Key\": " << z.key << ", \"Low Key\": " << key << ", \"High Key\": " << key
          << ", \"End\": " << z.frameCount() << " }" << (k + 1 < kits.size() ? "," : "") << "\n";
    }
    g << "      ]\n"
      << "    }";
    return g.str();
}

std::string midiFilesText()
{
    std::ostringstream m;
    bool first = true;
    for (int s = 0; s < stylesCount; ++s)
        for (int p = 0; p < phrasesPerStyle; ++p)
        {
            const Phrase phrase = makePhrase(s, p);
            m << (first ? "" : ",\n") << "    { \"Module\": \"MidiFile\", \"Name\": " << quoted(phrase.name)
              << ", \"Data\": [ ";
            const auto words = patternWords(phrase);
            for (size_t i = 0; i < words.size(); ++i)
                m << (i ? ", " : "") << words[i];
            m << " ] }";
            first = false;
        }
    return m.str();
}

bool replaceMarker(std::string& text, const std::string& marker, const std::string& with)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
    {
        std::fprintf(stderr, "demo-content: the instrument template has no %s\n", marker.c_str());
        return false;
    }
    text.replace(at, marker.size(), with);
    return true;
}

std::string manifestText(const std::vector<DrumSound>& kit, const std::vector<DrumSound>& impulses)
{
    std::ostringstream m;
    m << "{\n  \"uuid\": \"6d656f77-0000-4000-8000-64656d6f6b69\",\n"
      << "  \"instruments\": [ { \"name\": \"Demo Kit\", \"file\": \"demo-kit.txt\" } ],\n"
      << "  \"samples\": [\n";
    for (size_t i = 0; i < kit.size(); ++i)
    {
        const DrumSound& d = kit[i];
        m << "    { \"name\": " << quoted(sampleName(d))
          << ", \"file\": " << quoted("samples/" + d.fileStem + ".wav") << ", \"compression\": \""
          << (d.lossless ? "lossless" : "plain") << "\"";
        // Plain samples keep their first tenth of a second in the preloaded start region.
        if (!d.lossless)
            m << ", \"start_frames\": " << std::min(d.frameCount(), d.sampleRate / 10);
        m << ", \"overview_points\": 200 },"
          << "\n";
    }
    // The convolution reads its impulses whole from memory: no start region, no overview.
    for (size_t i = 0; i < impulses.size(); ++i)
        m << "    { \"name\": " << quoted(sampleName(impulses[i]))
          << ", \"file\": " << quoted("samples/" + impulses[i].fileStem + ".wav")
          << ", \"compression\": \"plain\" }" << (i + 1 < impulses.size() ? "," : "") << "\n";
    m << "  ]\n}\n";
    return m.str();
}
} // namespace

int main(int argc, char** argv)
{
    std::string scriptPath, textPath, outPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (i + 1 < argc && (a == "--script" || a == "--text" || a == "--out"))
            (a == "--script" ? scriptPath : a == "--text" ? textPath : outPath) = argv[++i];
        else
        {
            std::fprintf(stderr, "usage: demo-content --script FILE --text FILE --out DIR\n");
            return 1;
        }
    }
    if (scriptPath.empty() || textPath.empty() || outPath.empty())
    {
        std::fprintf(stderr, "usage: demo-content --script FILE --text FILE --out DIR\n");
        return 1;
    }
    std::string scriptTemplate, instrumentTemplate;
    if (!readText(scriptPath, scriptTemplate) || !readText(textPath, instrumentTemplate))
    {
        std::fprintf(stderr, "demo-content: cannot read %s or %s\n", scriptPath.c_str(), textPath.c_str());
        return 1;
    }
    // A broken template is reported before anything is written.
    for (const char* marker : {"\"@GROUPS@\"", "\"@MIDI_FILES@\"", "\"@SCRIPT@\""})
        if (instrumentTemplate.find(marker) == std::string::npos)
        {
            std::fprintf(stderr, "demo-content: the instrument template has no %s\n", marker);
            return 1;
        }
    const fs::path out(outPath);
    std::error_code ec;
    fs::create_directories(out / "samples", ec);
    if (ec)
    {
        std::fprintf(stderr, "demo-content: cannot create %s\n", (out / "samples").string().c_str());
        return 1;
    }

    std::vector<DrumSound> kit;
    for (int k = 0; k < kitCount; ++k)
        for (DrumSound& d : synthesiseKit(k))
            kit.push_back(std::move(d));
    for (const DrumSound& d : kit)
        if (!writeFile(out / "samples" / (d.fileStem + ".wav"), wavFile(d)))
            return 1;
    std::string groups;
    for (int i = 0; i < soundsPerKit; ++i)
    {
        std::vector<const DrumSound*> zones;
        for (int k = 0; k < kitCount; ++k)
            zones.push_back(&kit[static_cast<size_t>(k * soundsPerKit + i)]);
        groups += (groups.empty() ? "" : ",\n") + groupText(zones);
    }
    const std::vector<DrumSound> impulses = synthesiseImpulses();
    for (const DrumSound& d : impulses)
        if (!writeFile(out / "samples" / (d.fileStem + ".wav"), wavFile(d)))
            return 1;
    const std::string script = expandScript(scriptTemplate);
    std::string text = instrumentTemplate;
    if (!replaceMarker(text, "\"@GROUPS@\"", groups) ||
        !replaceMarker(text, "\"@MIDI_FILES@\"", midiFilesText()) ||
        !replaceMarker(text, "\"@SCRIPT@\"", quoted(script)))
        return 1;
    if (!writeFile(out / "demo-kit.script", script) || !writeFile(out / "demo-kit.txt", text) ||
        !writeFile(out / "demo.json", manifestText(kit, impulses)) ||
        !writeFile(out / "demo.mid", demoSong(songTempo)))
        return 1;
    return 0;
}
