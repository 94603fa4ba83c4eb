/*
 * Runs the life cycle of one compiled script: each compile empties the parser and the previous
 * result, copies the source, then has the parser fill this object.
 */
#include "scripting/ScriptProgram.h"

#include "scripting/Parser.h"
#include "scripting/UIControl.h"

ScriptProgram::ScriptProgram(ScriptEnvironment* environment)
    : environment(environment), parser(std::make_unique<Parser>(statusText))
{
}

ScriptProgram::~ScriptProgram()
{
    // The parser's tokens refer to variables; drop them together.
    parser.reset();
    clearCompiled();
}

void ScriptProgram::clearCompiled()
{
    code.clear();
    variables.reset();
    variableCount = 0;
    controlCount = 0;
    for (int32_t& e : entryPoints)
        e = 0;
}

bool ScriptProgram::compile(std::string_view source)
{
    parser->clear();
    clearCompiled();
    // Variables from the last compile must be gone by now, since their names point into the text
    // being replaced.
    sourceText.assign(source);
    const bool ok = parser->parse(sourceText.c_str(), sourceText.size(), *this);
    errorPosition = parser->errorPosition;
    return ok;
}
