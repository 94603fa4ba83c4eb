#!/usr/bin/env python3
"""Sends one MIDI controller message into a JACK MIDI input, then exits: the real-host test's way
to move a learned controller (jack_midiseq plays notes only). It talks to libjack directly, so it
needs nothing beyond the JACK library that jackd2 brings.
    jack-send-cc.py TARGET_PORT CONTROLLER VALUE"""
import ctypes
import sys
import time

JACK_NO_START_SERVER = 0x01
JACK_PORT_IS_OUTPUT = 0x2
PROCESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)


def main():
    target, controller, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if not (0 <= controller <= 127 and 0 <= value <= 127):
        sys.exit("jack-send-cc: controller and value must be 0 to 127")
    jack = ctypes.CDLL("libjack.so.0")
    jack.jack_client_open.restype = ctypes.c_void_p
    jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    jack.jack_port_register.restype = ctypes.c_void_p
    jack.jack_port_register.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                                        ctypes.c_ulong]
    jack.jack_port_get_buffer.restype = ctypes.c_void_p
    jack.jack_port_get_buffer.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    jack.jack_midi_clear_buffer.argtypes = [ctypes.c_void_p]
    jack.jack_midi_event_write.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t]
    jack.jack_set_process_callback.argtypes = [ctypes.c_void_p, PROCESS, ctypes.c_void_p]
    jack.jack_activate.argtypes = [ctypes.c_void_p]
    jack.jack_connect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    jack.jack_port_name.restype = ctypes.c_char_p
    jack.jack_port_name.argtypes = [ctypes.c_void_p]
    jack.jack_port_connected.argtypes = [ctypes.c_void_p]
    jack.jack_deactivate.argtypes = [ctypes.c_void_p]
    jack.jack_client_close.argtypes = [ctypes.c_void_p]

    status = ctypes.c_int(0)
    client = jack.jack_client_open(b"tromlek-cc", JACK_NO_START_SERVER, ctypes.byref(status))
    if not client:
        sys.exit(f"jack-send-cc: no JACK server (status {status.value})")
    port = jack.jack_port_register(client, b"out", b"8 bit raw midi", JACK_PORT_IS_OUTPUT, 0)
    message = (ctypes.c_ubyte * 3)(0xB0, controller, value)
    # Sent in several cycles once the connection is in the graph: a message written in the
    # cycle before a new connection takes effect is lost, and a controller set again to the
    # same value changes nothing.
    repeats = 8
    state = {"armed": False, "sent": 0, "cycles_after": 0}

    def process(frames, _):
        buffer = jack.jack_port_get_buffer(port, frames)
        jack.jack_midi_clear_buffer(buffer)
        if state["sent"] >= repeats:
            state["cycles_after"] += 1
        elif state["armed"] and jack.jack_port_connected(port) > 0 and \
                jack.jack_midi_event_write(buffer, 0, message, 3) == 0:
            state["sent"] += 1
        return 0

    callback = PROCESS(process)
    jack.jack_set_process_callback(client, callback, None)
    if jack.jack_activate(client) != 0:
        sys.exit("jack-send-cc: cannot activate")
    if jack.jack_connect(client, jack.jack_port_name(port), target.encode()) != 0:
        sys.exit(f"jack-send-cc: cannot connect to {target}")
    state["armed"] = True
    deadline = time.monotonic() + 10
    # The message is delivered in the cycle it was written in; two more cycles see it through.
    while state["cycles_after"] < 2:
        if time.monotonic() > deadline:
            sys.exit("jack-send-cc: the message was not sent")
        time.sleep(0.005)
    jack.jack_deactivate(client)
    jack.jack_client_close(client)
    print(f"sent controller {controller} value {value} to {target}")


if __name__ == "__main__":
    main()
