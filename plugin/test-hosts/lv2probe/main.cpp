// tromlek-lv2-probe: what an LV2 host that reads the plug-in's parameter messages learns of the
// values at load. It loads the plug-in through lilv as a plain host does (no JUCE on this side),
// plays a few blocks with no input, and prints every parameter value the plug-in sent as a
// patch:Set message on its output, one "label<TAB>value" line per parameter (6 decimals), in the
// order the metadata lists the parameters. A parameter the plug-in did not tell is not printed.
//
//   tromlek-lv2-probe URI     (the bundle's folder on LV2_PATH)
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Frames per run. The audio buffers are this long, and the plug-in is told the same number as its
// smallest and largest block.
constexpr uint32_t blockSize = 512;
// Bytes for one atom port: 1 << 17 is 131072, header included.
constexpr size_t atomCapacity = 1 << 17;
constexpr int blocks = 4;

// Gives URIs the numbers host and plug-in exchange in atoms. Ids count up from 1, because LV2
// reserves 0 for "no URID", and id n stands at uris[n - 1]. The plug-in gets a pointer to this
// object through the map and unmap features, so it has to outlive the instance.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        // A URI seen before keeps its id. The type comparisons in main rely on this, since host
        // and plug-in map the same URIs independently.
        const auto found = self.ids.find(uri);
        if (found != self.ids.end())
            return found->second;
        self.uris.emplace_back(uri);
        // Taken after the append, so the first URI mapped gets 1 and is found again at uris[0].
        const auto id = static_cast<LV2_URID>(self.uris.size());
        self.ids.emplace(uri, id);
        return id;
    }
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        const auto& self = *static_cast<UridMap*>(handle);
        // 0 and ids never handed out give null, which the reader of the messages checks for.
        return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
    }
};

int fail(const char* message)
{
    std::fprintf(stderr, "tromlek-lv2-probe: %s\n", message);
    return 1;
}

// Atom buffers, aligned for the atoms they carry.
std::vector<uint64_t> atomBuffer()
{
    // Elements of 8 bytes give the alignment atoms need; 131072 / 8 makes 16384 of them, all zero.
    return std::vector<uint64_t>(atomCapacity / sizeof(uint64_t), 0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: tromlek-lv2-probe URI\n");
        return 2;
    }
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (plugin == nullptr)
        return fail("no such plug-in on LV2_PATH");

    // Stands before the instance is made and lives until main returns, as do the option values
    // below, which are passed by address.
    UridMap urids;
    LV2_URID_Map map{&urids, UridMap::map};
    LV2_URID_Unmap unmap{&urids, UridMap::unmap};
    const int32_t maxBlock = blockSize;
    const int32_t sequenceSize = static_cast<int32_t>(atomCapacity);
    const LV2_URID atomInt = UridMap::map(&urids, LV2_ATOM__Int);
    // Minimum and maximum block length point at the same value because each run has exactly 512
    // frames. The entry with key 0 and a null value ends the list.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
         atomInt, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
         atomInt, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), atomInt,
         &sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The null pointer ends the list, as LV2 requires.
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000.0, features);
    if (instance == nullptr)
        return fail("the plug-in does not instantiate");

    LilvNode* audioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* controlPort = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<std::vector<float>> audio;
    // Sized for the port count at once and never resized, because ports are connected to the
    // addresses of its elements.
    std::vector<float> controls(ports, 0.0f);
    std::vector<std::vector<uint64_t>> atoms;
    std::vector<LV2_Atom_Sequence*> outputs;
    const LV2_URID sequenceType = UridMap::map(&urids, LV2_ATOM__Sequence);
    const LV2_URID chunkType = UridMap::map(&urids, LV2_ATOM__Chunk);
    audio.reserve(ports);
    atoms.reserve(ports);
    for (uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audioPort))
        {
            // Inputs and outputs alike get a buffer of their own. It is zeroed here and not filled
            // again by the host, which is what makes the input silent.
            audio.emplace_back(blockSize, 0.0f);
            lilv_instance_connect_port(instance, i, audio.back().data());
        }
        else if (lilv_port_is_a(plugin, port, controlPort))
        {
            LilvNode* value = nullptr;
            // Only the default is asked for; minimum and maximum are passed as null. A port
            // without a default starts at 0.
            lilv_port_get_range(plugin, port, &value, nullptr, nullptr);
            controls[i] = value != nullptr ? lilv_node_as_float(value) : 0.0f;
            lilv_node_free(value);
            lilv_instance_connect_port(instance, i, &controls[i]);
        }
        else if (lilv_port_is_a(plugin, port, atomPort))
        {
            atoms.push_back(atomBuffer());
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms.back().data());
            if (lilv_port_is_a(plugin, port, inputPort))
            {
                // A sequence holding just its body header is a valid one with no events, so the
                // plug-in receives no messages.
                sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
                sequence->atom.type = sequenceType;
            }
            else
                outputs.push_back(sequence);
            lilv_instance_connect_port(instance, i, sequence);
        }
        else
            lilv_instance_connect_port(instance, i, nullptr);
    }

    const LV2_URID objectType = UridMap::map(&urids, LV2_ATOM__Object);
    const LV2_URID floatType = UridMap::map(&urids, LV2_ATOM__Float);
    const LV2_URID patchSet = UridMap::map(&urids, LV2_PATCH__Set);
    const LV2_URID patchProperty = UridMap::map(&urids, LV2_PATCH__property);
    const LV2_URID patchValue = UridMap::map(&urids, LV2_PATCH__value);
    // Last value told for each parameter, keyed by the parameter's URI.
    std::map<std::string, float> told;
    lilv_instance_activate(instance);
    for (int block = 0; block < blocks; ++block)
    {
        for (auto* output : outputs)
        {
            // Before a run, an output's atom states the room behind its header, 131072 - 8 =
            // 131064 bytes, with type Chunk. The plug-in overwrites both with what it wrote, so
            // they are set again for each block; otherwise the next run would see the previous
            // output's size as its capacity.
            output->atom.size = static_cast<uint32_t>(atomCapacity - sizeof(LV2_Atom));
            output->atom.type = chunkType;
        }
        lilv_instance_run(instance, blockSize);
        for (auto* output : outputs)
        {
            // Still a Chunk when the plug-in wrote no sequence, and then there are no events to
            // walk.
            if (output->atom.type != sequenceType)
                continue;
            LV2_ATOM_SEQUENCE_FOREACH(output, event)
            {
                if (event->body.type != objectType)
                    continue;
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
                if (object->body.otype != patchSet)
                    continue;
                // Both have to start as null: the lookup fills in only the keys it finds, and the
                // test after it tells a missing one by that.
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
                // Only float values are taken; a parameter sent with another type counts as not
                // told.
                if (property == nullptr || value == nullptr ||
                    property->type != UridMap::map(&urids, LV2_ATOM__URID) || value->type != floatType)
                    continue;
                const char* name =
                    UridMap::unmap(&urids, reinterpret_cast<const LV2_Atom_URID*>(property)->body);
                // A later message for the same parameter replaces the earlier one, so the value
                // printed is the last of the four blocks.
                if (name != nullptr)
                    told[name] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
            }
        }
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    // The parameters the plug-in's metadata declares as patch:writable. Walking these rather than
    // the map gives the metadata's order, and leaves out told properties that are not declared
    // there.
    LilvNodes* parameters = lilv_world_find_nodes(world, uri, writable, nullptr);
    LILV_FOREACH(nodes, i, parameters)
    {
        const LilvNode* parameter = lilv_nodes_get(parameters, i);
        const auto found = told.find(lilv_node_as_uri(parameter));
        if (found == told.end())
            continue;
        LilvNode* text = lilv_world_get(world, parameter, label, nullptr);
        // A parameter without a label is printed under its URI.
        std::printf("%s\t%.6f\n", text != nullptr ? lilv_node_as_string(text) : lilv_node_as_uri(parameter),
                    static_cast<double>(found->second));
        lilv_node_free(text);
    }
    lilv_nodes_free(parameters);
    // Nodes belong to the world that made them, so they are freed before it.
    for (auto* node : {uri, audioPort, controlPort, atomPort, inputPort, writable, label})
        lilv_node_free(node);
    lilv_world_free(world);
    return 0;
}
