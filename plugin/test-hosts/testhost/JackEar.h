#pragma once

// An ear on a JACK server: a client of its own whose two inputs are connected to another
// program's outputs, keeping the loudest sample heard. The editor's end-to-end host hears the
// stand-alone program with it, as a user hears what a click on a key plays. Kept apart from JUCE,
// whose own JACK device has no use for another program's ports.
#include <atomic>
#include <string>

struct _jack_client;
struct _jack_port;

class JackEar
{
public:
    JackEar() = default;
    ~JackEar();
    JackEar(const JackEar&) = delete;
    JackEar& operator=(const JackEar&) = delete;

    // Connects to the default server and to the ports "<program>:out_1" and "<program>:out_2".
    // False, with the reason in `error`, when there is no server or no such ports.
    bool open(const std::string& program, std::string& error);
    // The loudest sample heard since the last call.
    float takePeak() noexcept { return peak.exchange(0.0f); }

private:
    static int process(unsigned int frames, void* self);

    _jack_client* client = nullptr;
    _jack_port* inputs[2] = {nullptr, nullptr};
    std::atomic<float> peak{0.0f};
};
