#include "ModuleTextReader.h"

#include "state/InstrumentText.h"
#include "state/Log.h"
#include "state/Module.h"

#include <cstdio>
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

void writeStandardError(const char* line)
{
    std::fputs(line, stderr);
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
} // namespace

std::unique_ptr<Module> readModuleText(const std::string& text, std::string& failure)
{
    readerLog().clear();
    setLogSink(collect);
    std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
    setLogSink(writeStandardError);
    if (!module)
        failure = failureReason(readerLog());
    else
        std::fputs(readerLog().c_str(), stderr);
    readerLog().clear();
    return module;
}
