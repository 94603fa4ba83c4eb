#include "Command.h"

#include "state/InstrumentText.h"
#include "state/Log.h"
#include "state/Module.h"

#include <cstdio>
#include <memory>
#include <sstream>

namespace
{
std::string& readerLog()
{
    static std::string lines;
    return lines;
}

void collect(const char* line)
{
    readerLog() += line;
}

// The reader's lines of a failed read in one: its reason and the line of the text it stopped at.
std::string failureReason(const std::string& log)
{
    std::string reason, where;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const std::string report = " deserialize failed at ";
        const size_t at = line.find(report);
        if (at != std::string::npos)
        {
            // "line N: context", or "line N, why: context" when the report gives its own reason.
            const size_t from = at + report.size();
            const size_t colon = line.find(": ", from);
            where = line.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            if (const size_t comma = where.find(", "); comma != std::string::npos)
            {
                reason = where.substr(comma + 2);
                where.resize(comma);
            }
        }
        else if (reason.empty() && line != " missing }" && !line.empty())
            reason = line;
    }
    if (where.empty())
        return "it does not begin with a module block";
    return (reason.empty() ? std::string("a block is cut short") : reason) + ", at " + where;
}
int runText(const std::vector<std::string>& args)
{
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
    if (!readWholeFile(path, text))
        return 1;
    // The reader's lines are gathered: a failure is told in one line, the notes of a text that
    // reads (unknown rows, labels that match nothing) follow as they are.
    readerLog().clear();
    setLogSink(collect);
    std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
    setLogSink([](const char* line) { std::fputs(line, stderr); });
    if (!module)
        return fail(path + ": not a valid instrument text: " + failureReason(readerLog()));
    std::fputs(readerLog().c_str(), stderr);
    int length = 0;
    std::unique_ptr<char[]> out(serialize(module.get(), length, full));
    std::fwrite(out.get(), 1, size_t(length), stdout);
    return 0;
}

const CommandRegistrar registrar({"text", "text [--full|--compact] FILE   rewrite an instrument text", runText});
} // namespace
