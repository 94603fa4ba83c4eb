/*
 * Reads an instrument text into a Module and writes that module back out as text on standard
 * output; a bad option, an unreadable file or a refused text returns 1 before anything is written
 * there.
 */
#include "Command.h"
#include "ModuleTextReader.h"

#include "state/InstrumentText.h"
#include "state/Module.h"

#include <cstdio>
#include <memory>

namespace
{
int runText(const std::vector<std::string>& args)
{
    // The last of --full and --compact wins, so "--full --compact" gives compact output, as does
    // giving neither.
    bool full = false;
    std::string path;
    for (const auto& a : args)
    {
        if (a == "--full")
            full = true;
        else if (a == "--compact")
            full = false;
        else if (!a.empty() && a[0] == '-')
            return fail("text: unknown option " + a);
        else if (path.empty())
            path = a;
        else
            return fail("text: only one file can be given");
    }
    if (path.empty())
        return fail("usage: vombrix text [--full|--compact] FILE");
    std::string text;
    if (!readWholeFile(path, InputFile::Kind::instrumentText, text))
        return 1;
    std::string failure;
    const std::unique_ptr<Module> module = readModuleText(text, failure);
    if (!module)
        return fail(path + ": not a valid instrument text: " + failure);
    int length = 0;
    // serialize sets length, which bounds the write below.
    std::unique_ptr<char[]> out(serialize(module.get(), length, full));
    std::fwrite(out.get(), 1, size_t(length), stdout);
    return 0;
}

const CommandRegistrar registrar({"text", "text [--full|--compact] FILE   rewrite an instrument text", runText});
} // namespace
