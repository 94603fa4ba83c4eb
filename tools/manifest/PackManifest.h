#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The manifest of `vombrix pack`: a JSON object that names the instrument texts and sample files
// of a content file, with the options of each.
//
//   {
//     "uuid": "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6",   optional; default derived from the manifest
//     "version": {"major": 1, "minor": 1, "patch": 0},  optional; default 1.1.0
//     "sample_starts_msec": 500,                         optional; default 0
//     "instruments": [ {"name": "Kit", "file": "kit.txt"} ],
//     "samples": [ {"name": "Kick.wav", "file": "kick.wav",
//                   "compression": "plain" | "lossless",   optional; default "plain"
//                   "start_frames": 22050,                 optional, plain only: frames in the start region
//                   "overview_points": 400} ]              optional; default 0 (no stored overview)
//   }
//
// Reading a manifest opens none of the files it names: the text alone is checked here, so that
// a fault of the manifest's own is found before any sample is read, and so that the reader can
// be fuzzed without a file system.
struct PackManifest
{
    struct Instrument
    {
        std::string name;
        std::string file; // as written: a relative name counts from the manifest's folder
    };
    struct Sample
    {
        std::string name;
        std::string file; // as written, like an instrument's
        bool lossless = false;
        uint32_t startFrames = 0;
        uint32_t overviewPoints = 0;
    };

    // Deeper nesting than this is no manifest of ours; refusing it before the JSON parser builds
    // the tree keeps a hostile text from costing gigabytes of nodes (a manifest may hold 16 MiB).
    static constexpr int deepestNesting = 32;

    std::string uuid; // not checked here: the content writer refuses a text that is no UUID
    uint8_t major = 1, minor = 1, patch = 0;
    uint32_t sampleStartsMsec = 0;
    std::vector<Instrument> instruments; // in the manifest's order: the first is the one loaded
    std::vector<Sample> samples;

    // Reads a manifest's text. False, with the manifest as it was, for anything but a manifest:
    // `error` is then the one line `pack` prints after the manifest's name (a JSON parser's message
    // for text that is no JSON or a value of the wrong type or a missing key, "\"start_frames\"
    // must be an integer from 0 to 4294967295" and the like for the options, "nested deeper than
    // 32 levels" for deep nesting).
    static bool parse(const std::string& text, PackManifest& manifest, std::string& error);
};
