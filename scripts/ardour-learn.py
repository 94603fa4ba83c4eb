#!/usr/bin/env python3
"""Binds a controller to Kit in the plug-in states of an Ardour session that scripts/host-test
made (scripts/ardour-automation.lua): in every VST3 chunk of the session file (the processor's
state document, which JUCE's wrapper keeps as the chunk's component state), and in every LV2
state folder of the session, whose state string is replaced with one written by tromlek-lv2-state
with the controller learned.
    ardour-learn.py SESSION_FOLDER SESSION_NAME CONTROLLER LV2_STATE_TTL"""
import base64
import json
import re
import struct
import sys
from pathlib import Path

folder, name, controller, lv2State = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3]), Path(sys.argv[4])


def learnedChunk(encoded):
    """The VST3 preset stream Ardour keeps, with the controller bound to Kit in its state."""
    data = base64.b64decode(encoded)
    if data[:4] != b"VST3":
        sys.exit("ardour-learn: a VST3 chunk without its header")
    header = data[:40]
    listAt = struct.unpack_from("<q", data, 40)[0]
    if data[listAt:listAt + 4] != b"List":
        sys.exit("ardour-learn: a VST3 chunk without its chunk list")
    count = struct.unpack_from("<i", data, listAt + 4)[0]
    entries = [struct.unpack_from("<4sqq", data, listAt + 8 + 20 * i) for i in range(count)]
    body, table = b"", []
    for ident, offset, size in entries:
        part = data[offset:offset + size]
        if ident == b"Comp":
            # The state document first, JUCE's own data behind it.
            text = part.decode("utf-8", "surrogateescape")
            document, end = json.JSONDecoder().raw_decode(text)
            for setting in document["dsp_settings"]:
                if setting["key"] == "kit":
                    setting["cc"] = controller
            part = json.dumps(document).encode() + text[end:].encode("utf-8", "surrogateescape")
        table.append((ident, 48 + len(body), len(part)))
        body += part
    listAt = 48 + len(body)
    out = header + struct.pack("<q", listAt) + body + b"List" + struct.pack("<i", len(table))
    for ident, offset, size in table:
        out += struct.pack("<4sqq", ident, offset, size)
    return base64.b64encode(out).decode()


session = folder / (name + ".ardour")
text = session.read_text()
vst3 = len(re.findall(r"<chunk>([^<]+)</chunk>", text))
text = re.sub(r"<chunk>([^<]+)</chunk>", lambda m: "<chunk>" + learnedChunk(m.group(1)) + "</chunk>", text)
session.write_text(text)

string = re.search(r':StateString> "([^"]+)"', lv2State.read_text()).group(1)
lv2 = 0
for state in folder.glob("plugins/*/state*/state.ttl"):
    ttl, n = re.subn(r'(:StateString> ")[^"]+(")', lambda m: m.group(1) + string + m.group(2), state.read_text())
    state.write_text(ttl)
    lv2 += n
print("ardour-learn: controller %d learned for Kit in %d VST3 and %d LV2 states" % (controller, vst3, lv2))
