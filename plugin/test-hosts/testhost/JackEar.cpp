/*
 * Measures how loud another program's two outputs are through a JACK client of its own. open()
 * registers the inputs, sets the callback, activates the client and then connects. From then on
 * JACK calls process(), which raises the atomic peak that takePeak() reads and zeroes from the
 * caller's side. The destructor closes the client, also after an open() that failed midway.
 */
#include "JackEar.h"

#include <jack/jack.h>

#include <cmath>

JackEar::~JackEar()
{
    if (client != nullptr)
    {
        jack_deactivate(client);
        jack_client_close(client);
    }
}

bool JackEar::open(const std::string& program, std::string& error)
{
    jack_status_t status{};
    client = jack_client_open("tromlek-ear", JackNoStartServer, &status);
    if (client == nullptr)
    {
        error = "no JACK server to listen on";
        return false;
    }
    for (int c = 0; c < 2; ++c)
    {
        inputs[c] =
            jack_port_register(client, c == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (inputs[c] == nullptr)
        {
            error = "could not make the listening ports";
            return false;
        }
    }
    jack_set_process_callback(client, process, this);
    if (jack_activate(client) != 0)
    {
        error = "could not start listening";
        return false;
    }
    // JACK connects only the ports of an active client, so this follows jack_activate.
    for (int c = 0; c < 2; ++c)
    {
        const std::string from = program + ":out_" + std::to_string(c + 1);
        if (jack_connect(client, from.c_str(), jack_port_name(inputs[c])) != 0)
        {
            error = "no port " + from + " to listen to";
            return false;
        }
    }
    return true;
}

int JackEar::process(unsigned int frames, void* self)
{
    auto& ear = *static_cast<JackEar*>(self);
    float loudest = 0.0f;
    for (auto* port : ear.inputs)
    {
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (unsigned int i = 0; i < frames; ++i)
            loudest = std::fmax(loudest, std::fabs(samples[i]));
    }
    float held = ear.peak.load(std::memory_order_relaxed);
    // A failed exchange reloads held: if takePeak() zeroes 0.2 meanwhile, a loudest of 0.3 is
    // compared with 0 and stored.
    while (loudest > held && !ear.peak.compare_exchange_weak(held, loudest))
    {
    }
    return 0;
}
