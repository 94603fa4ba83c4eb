#!/usr/bin/env python3
"""Adds the plug-in's class to the LV2 bundle's manifest.

JUCE writes the class (lv2:InstrumentPlugin for an instrument) into dsp.ttl only, and the manifest
says no more than lv2:Plugin. A host names the class from LV2's own core bundle (lv2core.ttl),
which a user's machine often lacks (Debian's LV2 hosts do not bring it): lilv then calls the
plug-in a plain "Plugin". So the manifest states the class beside lv2:Plugin and describes the
class itself as lv2core.ttl does (its label and its parent), which lets any host name it from
this bundle alone. Run again on a manifest it has already changed, it changes nothing.

    lv2-manifest-class.py MANIFEST.ttl DSP.ttl
"""
import os
import re
import sys

LV2 = "http://lv2plug.in/ns/lv2core#"
# What lv2core.ttl says of the classes JUCE writes.
CLASSES = {
    "InstrumentPlugin": ("Instrument Plugin", "GeneratorPlugin"),
}


def main(manifest_path, dsp_path):
    manifest = open(manifest_path, encoding="utf-8").read()
    dsp = open(dsp_path, encoding="utf-8").read()
    uri = re.search(r"^<([^>]+)>\n\ta (lv2:Plugin[^;\n]*) ;\n\tlv2:binary ", manifest, re.M)
    if not uri:
        print("lv2-manifest-class.py: %s names no plug-in as JUCE writes it" % manifest_path, file=sys.stderr)
        return 1
    plugin = uri.group(1)
    block = re.search(r"^<%s>\n((?:\t.*\n)+)" % re.escape(plugin), dsp, re.M)
    classes = re.findall(r"^\ta lv2:(\w+) ;$", block.group(1), re.M) if block else []
    unknown = [c for c in classes if c != "Plugin" and c not in CLASSES]
    if unknown:
        print("lv2-manifest-class.py: no description for the class lv2:%s" % unknown[0], file=sys.stderr)
        return 1
    classes = [c for c in classes if c in CLASSES]
    if not classes:
        return 0
    types = ", ".join(["lv2:Plugin"] + ["lv2:" + c for c in classes])
    manifest = manifest.replace("<%s>\n\ta %s ;\n" % (plugin, uri.group(2)), "<%s>\n\ta %s ;\n" % (plugin, types), 1)
    for name in classes:
        label, parent = CLASSES[name]
        description = "lv2:%s\n\ta rdfs:Class ;\n\trdfs:label \"%s\" ;\n\trdfs:subClassOf lv2:%s .\n" % (
            name, label, parent)
        if description not in manifest:
            manifest = manifest.rstrip("\n") + "\n\n" + description
    if "@prefix lv2:" not in manifest or "@prefix rdfs:" not in manifest:
        print("lv2-manifest-class.py: %s lacks the lv2 or rdfs prefix" % manifest_path, file=sys.stderr)
        return 1
    # Written beside the manifest and moved over it when whole: rewritten in place, a write that
    # fails (a full disc) would leave a cut manifest, and the error of the close that reports it
    # would be lost with the file object.
    aside = manifest_path + ".new"
    try:
        with open(aside, "w", encoding="utf-8") as f:
            f.write(manifest)
            f.flush()
            os.fsync(f.fileno())
        os.replace(aside, manifest_path)
    except OSError as error:
        try:
            os.unlink(aside)
        except OSError:
            pass
        print("lv2-manifest-class.py: cannot write %s: %s" % (manifest_path, error.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: lv2-manifest-class.py MANIFEST.ttl DSP.ttl", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
