// The binding, argument-check, function-expansion and declaration passes of the compiler.
#include "scripting/Parser.h"

#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/ScriptTables.h"
#include "scripting/UIControl.h"
#include "scripting/Variable.h"
#include "state/EngineConfig.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace
{
// Relies on linkFunctionsAndExterns having set the identifier kinds. A null token or one without
// an identifier gives false, so callers may pass a next pointer unchecked.
bool isBuiltin(const Token* t)
{
    return t != nullptr && t->kind == tok::Name && t->ident != nullptr && t->ident->kind == Ident::Builtin;
}

bool hasPrefix(const char* name, const char* prefix)
{
    // strncmp stops at the end of the shorter string, so a name shorter than the prefix is a
    // mismatch and is not read past its terminator.
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Such functions declare a control: the variable's name stands between the function name and the
// parentheses, which the argument check and createVariables both depend on.
bool isDeclarationFunction(const ScriptFunctionEntry* f)
{
    return hasPrefix(f->name, "ui_") || hasPrefix(f->name, "prop_");
}

// Builds the key for matching names regardless of case. Only A to Z are changed, so the result
// does not depend on the locale, and the length is taken from the identifier rather than from a
// terminator.
std::string folded(const Ident* id)
{
    std::string s(id->text, static_cast<size_t>(id->length));
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}
} // namespace

// Classifies each identifier first, then checks the calls, because the check reads the kind and
// function entry set by the first loop. Like the other passes it returns -1 on success; a result
// of 0 or more is an error that callers hand straight up.
int Parser::linkFunctionsAndExterns(ScriptEnvironment& environment)
{
    // The nesting error leaves without undoing its own increment, so the counter has to start from
    // zero on each run.
    callNesting = 0;
    for (Ident* id = idents; id != nullptr; id = id->next)
    {
        if (id->kind != Ident::Name)
            continue;
        // The function table is asked first, so a name found in both tables becomes a function and
        // never gets an extern variable.
        if (const ScriptFunctionEntry* f = lookupScriptFunction(id->text, id->length))
        {
            id->function = f;
            id->kind = Ident::Builtin;
        }
        else
        {
            const int x = lookupExternVar(id->text, id->length);
            // Index 0 is a valid extern. Binding the variable this early also makes
            // createVariables refuse a script declaration of the same name, since it accepts only
            // unbound identifiers.
            if (x >= 0)
                id->variable = &environment.externVariable(x);
        }
    }
    for (Token* t = head.next; t != nullptr; t = t->next)
    {
        if (isBuiltin(t))
        {
            // The token is passed by reference and comes back on the last token of the call, so
            // the loop resumes behind it and nested calls are not checked a second time.
            const int error = checkFunctionArgumentsAt(t, false);
            if (error >= 0)
                return error;
        }
    }
    return -1;
}

// Compares the arguments written with the number in the function's entry. On success the token is
// moved to the closing parenthesis, or to the statement end if a call has no parentheses; the
// callers' loops continue from there.
int Parser::checkFunctionArgumentsAt(Token*& token, bool nested)
{
    Token* fn = token;
    const ScriptFunctionEntry* f = fn->ident->function;
    int expected = f->argumentCount();
    // A function without arguments may be written bare. Adding an empty pair turns "f" into "f()",
    // so later code meets one form only; the new tokens borrow the function's position for error
    // reports.
    if (expected == 0 && (fn->next == nullptr || fn->next->kind != tok::OpenParen))
    {
        Token* open = insertAfter(fn, tok::OpenParen, fn->position);
        insertAfter(open, tok::CloseParen, fn->position);
    }
    Token* p = fn->next;
    if (isDeclarationFunction(f))
    {
        // A declaration is a statement of its own and cannot supply a value inside another call.
        if (nested)
            return fail("Unexpected ui control", fn->position);
        // Steps over the declared name to the opening parenthesis. Meeting another function on the
        // way means the name is missing or wrong.
        while (p->kind != tok::OpenParen && p->kind != tok::EndStatement)
        {
            if (isBuiltin(p))
                return fail("Unexpected function", p->position);
            p = p->next;
        }
        // An entry with 4 arguments therefore needs 3 between the parentheses.
        --expected; // the declared variable
    }
    int count = 0;
    // Without parentheses the count stays 0, which passes only if nothing is expected, as for a
    // control whose sole argument is its variable.
    if (p->kind == tok::EndStatement)
        token = p;
    else if (p->kind != tok::OpenParen)
        return fail("Missing (", p->position);
    else if (p->next->kind == tok::CloseParen)
        token = p->next;
    else
    {
        int depth = 1;
        int commas = 0;
        bool invalid = false;
        Token* previous = p;
        Token* q = p->next;
        // Counts commas up to the matching parenthesis. A nested built-in call is consumed by the
        // recursion, so in f(a, g(b, c), d) the comma inside g is not seen here: two commas are
        // counted, giving three arguments.
        for (;; previous = q, q = q->next)
        {
            if (q->kind == tok::EndStatement)
                return fail("Missing )", q->position);
            if (q->kind == tok::OpenParen)
                ++depth;
            else if (q->kind == tok::CloseParen)
            {
                // A comma right before a closing parenthesis leaves an argument empty.
                if (previous->kind == tok::Comma)
                    invalid = true;
                if (--depth == 0)
                    break;
            }
            else if (q->kind == tok::Comma)
            {
                // Catches an empty first argument and doubled commas, as in f(,a) and f(a,,b).
                if (previous->kind == tok::Comma || previous->kind == tok::OpenParen)
                    invalid = true;
                ++commas;
            }
            else if (isBuiltin(q))
            {
                // Calls nest by recursion here; bound it so that no source can exhaust the stack.
                if (++callNesting > maxCallNesting)
                    return fail("Too many nested calls", q->position);
                // On return q stands on the nested call's closing parenthesis, which must not
                // lower this call's depth; the loop step moves past it.
                const int error = checkFunctionArgumentsAt(q, true);
                --callNesting;
                if (error >= 0)
                    return error;
            }
        }
        // An empty argument turns the count into -1, so it is reported as a wrong number of
        // arguments.
        count = invalid ? -1 : commas + 1;
        token = q;
    }
    if (count != expected)
    {
        // The longest text, with an 11-character int, takes 31 bytes including the terminator.
        char message[40];
        if (expected == 1)
            std::snprintf(message, sizeof message, "Expected 1 argument");
        else
            std::snprintf(message, sizeof message, "Expected %d arguments", expected);
        return fail(message, fn->position);
    }
    return -1;
}

// Takes each definition out of the token list and puts a copy of it wherever it is called. A
// definition is stored only at its end, so it must come before its calls, and an explicit call to
// itself is undefined. Calls in a body are expanded before the body is stored, so copies need no
// second scan.
int Parser::inlineFunctions()
{
    bool inDefinition = false;
    Token* definitionPrevious = nullptr;
    Token* definitionFirst = nullptr;
    auto findDefinition = [&](const Ident* name) -> const FuncDef*
    {
        if (name == nullptr)
            return nullptr;
        // Searches from the newest, so a later definition of the same name replaces an earlier one
        // for the calls that follow. Names are compared by Ident pointer, not by text.
        for (auto d = functions.rbegin(); d != functions.rend(); ++d)
            if (d->name == name)
                return &*d;
        return nullptr;
    };
    // Replaces the tokens after `previous` up to (not including) `after` with a copy of the
    // definition; returns the copy's last token, or null when the script grew too large.
    auto expand = [&](Token* previous, const FuncDef& d, Token* after) -> Token*
    {
        // Tested before anything is linked. Functions that call earlier ones twice double in
        // length at each level, so a short source could otherwise grow without bound.
        if (tokenCount + d.length > config::scriptMaxTokens)
            return nullptr;
        Token* tail = previous;
        for (const Token* s = d.first;; s = s->next)
        {
            // Copies keep the position of the definition's tokens, so an error found later inside
            // a copy points into the function's body.
            tail->next = newToken(s->kind, s->position, s->ident, s->value);
            tail = tail->next;
            // The test follows the copy so that the last token is included.
            if (s == d.last)
                break;
        }
        tail->next = after;
        return tail;
    };

    // Starting from the list head gives even the first token a predecessor, which unlinking and
    // replacing need.
    Token* previous = &head;
    for (Token* t = head.next; t != nullptr; previous = t, t = t->next)
    {
        if (t->kind == tok::Function)
        {
            if (inDefinition)
                return fail("Expected end function", previous->position);
            inDefinition = true;
            definitionPrevious = previous;
            definitionFirst = t;
        }
        else if (t->kind == tok::End && t->ident != nullptr && t->ident->is("function"))
        {
            if (!inDefinition)
                return fail("Unexpected end function", previous->position);
            int length = 0;
            // Counts from the function token up to, but not including, the end token, which is
            // added when the entry is stored: four tokens before the end give a length of 5.
            for (const Token* s = definitionFirst; s != t; s = s->next)
                ++length;
            functions.push_back({definitionFirst->ident, definitionFirst, t, length + 1});
            // Unlinks the definition and closes its own chain. Going back to the token before it
            // lets the loop step continue with the first token after it.
            definitionPrevious->next = t->next;
            t->next = nullptr;
            t = definitionPrevious;
            inDefinition = false;
        }
        else if (t->kind == tok::Call)
        {
            const FuncDef* d = findDefinition(t->ident);
            if (d == nullptr)
                return fail("Undefined function", t->position);
            Token* tail = expand(previous, *d, t->next);
            if (tail == nullptr)
                return fail("Script too large", t->position);
            // Continuing from the copy's last token keeps the copied function and end tokens from
            // being taken for a new definition.
            t = tail;
        }
        else if (t->kind == tok::Name && previous->kind == tok::EndStatement && t->ident != nullptr &&
                 t->ident->kind != Ident::Builtin)
        {
            // A call may also be a bare name or a name with "()" that fills the whole statement.
            // Anything else starting with a name, such as an assignment, is left alone, and so is
            // a name without a definition.
            Token* after = t->next;
            if (after->kind == tok::OpenParen && after->next->kind == tok::CloseParen)
                after = after->next->next;
            if (after->kind != tok::EndStatement)
                continue;
            const FuncDef* d = findDefinition(t->ident);
            if (d == nullptr)
                continue;
            Token* tail = expand(previous, *d, after);
            if (tail == nullptr)
                return fail("Script too large", t->position);
            t = tail;
        }
    }
    return -1;
}

// Creates the declared variables and binds each identifier to one. The order matters: missing
// declare tokens are added before counting, the count sizes the array, and names are resolved only
// once all declarations are bound.
int Parser::createVariables(ScriptProgram& program)
{
    ScriptEnvironment& environment = *program.environment;

    // Keys of the pgs_ built-ins, and "declare" wherever a declaration may omit it.
    Token* previous = &head;
    for (Token* t = head.next; t != nullptr; previous = t, t = t->next)
    {
        if (isBuiltin(t))
        {
            const ScriptFunctionEntry* f = t->ident->function;
            if (hasPrefix(f->name, "pgs_"))
            {
                // The key is the first token inside the parentheses. Binding it to the
                // environment's variable of that name keeps the check for unknown identifiers from
                // rejecting it, as a key is not declared.
                Token* key = t->next->kind == tok::OpenParen ? t->next->next : nullptr;
                if (key == nullptr || key->ident == nullptr)
                    return fail("Expected PGS key", t->position);
                key->ident->variable = environment.globalVariable(key->ident->text, key->ident->length);
            }
            if (isDeclarationFunction(f) && previous->kind != tok::Declare)
                previous = insertAfter(previous, tok::Declare, t->position);
        }
        else if (t->kind == tok::Const && previous->kind != tok::Declare)
            previous = insertAfter(previous, tok::Declare, t->position);
    }

    int declarations = 0;
    int controls = 0;
    for (Token* t = head.next; t != nullptr; t = t->next)
    {
        if (t->kind != tok::Declare)
            continue;
        ++declarations;
        // Must accept the same declarations as controls as the loop below does, since this count
        // decides where the plain variables start.
        if (isBuiltin(t->next))
        {
            if (!isDeclarationFunction(t->next->ident->function))
                return fail("Unexpected function", t->next->position);
            ++controls;
        }
    }

    // Identifiers keep pointers into this array, so it is allocated once at its full size; the
    // extra element keeps it from being empty.
    program.variables = std::make_unique<Variable[]>(static_cast<size_t>(declarations) + 1);
    Variable* vars = program.variables.get();
    int nextControl = 0;
    // Controls fill the front of the array and plain variables follow. With five declarations of
    // which two are controls, the plain ones start at index 2.
    int nextVariable = controls;
    for (Token* t = head.next; t != nullptr; t = t->next)
    {
        if (t->kind != tok::Declare)
            continue;
        Token* n = t->next;
        bool modifier = false;
        bool isConst = false;
        bool isPolyphonic = false;
        if (n->kind == tok::Const || n->kind == tok::Polyphonic)
        {
            modifier = true;
            isConst = n->kind == tok::Const;
            isPolyphonic = n->kind == tok::Polyphonic;
            // The modifier is unlinked, leaving the name directly after declare.
            t->next = n->next;
            n = t->next;
        }
        if (n->kind != tok::Name)
            return fail("Expected variable name", n->position);
        // A control function after a modifier falls through to the error below. The counting loop
        // did not count it either, so control indexes stay within their part.
        if (isBuiltin(n) && !modifier)
        {
            Token* v = n->next;
            // An identifier that already has a variable is a repeated declaration, an extern or a
            // key, and is refused.
            if (v->kind != tok::Name || v->ident == nullptr || v->ident->kind == Ident::Builtin ||
                v->ident->variable != nullptr)
                return fail("Expected variable name", v->position);
            Variable& var = vars[nextControl];
            const char* f = n->ident->function->name;
            if (!std::strcmp(f, "ui_label") || !std::strcmp(f, "ui_text_edit") ||
                !std::strcmp(f, "prop_text"))
                var.allocArray(0, true);
            else if (!std::strcmp(f, "ui_table") || !std::strcmp(f, "prop_array") ||
                     !std::strcmp(f, "prop_meter"))
                var.allocArray(0, false);
            var.control = std::make_unique<UIControl>(&var, nextControl, &program);
            const char* name = v->ident->text;
            int length = v->ident->length;
            // Drops the type character from the shown name: "$Volume" with length 7 becomes
            // "Volume" with length 6. A name of one character is kept whole.
            if (length > 1 && (name[0] == '$' || name[0] == '%' || name[0] == '@'))
            {
                ++name;
                --length;
            }
            var.control->name.set(std::string(name, static_cast<size_t>(length)).c_str());
            var.name = var.control->name.get();
            var.nameLength = length;
            v->ident->variable = &var;
            ++nextControl;
            continue;
        }
        if (n->ident == nullptr || n->ident->kind == Ident::Builtin || n->ident->variable != nullptr)
            return fail("Expected variable name", n->position);
        Variable& var = vars[nextVariable++];
        const Ident* id = n->ident;
        // The spelling decides the type: "@msg" and "msg$" are strings, "$count" is not.
        bool isString = id->text[0] == '!' || id->text[0] == '@' || id->text[id->length - 1] == '$';
        const bool isArray = n->next->kind == tok::OpenBracket;
        Token* a = n->next;
        if (isArray)
        {
            // Finds the end of the size expression, which may hold brackets itself, as in [n[2] +
            // 1], so that an initial value after it can be seen.
            int depth = 0;
            for (; a->kind != tok::EndStatement; a = a->next)
            {
                if (a->kind == tok::OpenBracket)
                    ++depth;
                else if (a->kind == tok::CloseBracket && --depth == 0)
                {
                    a = a->next;
                    break;
                }
            }
        }
        if (a->kind == tok::Equal)
        {
            // A string literal as first initial value makes the variable a string whatever its
            // name; one opening parenthesis is skipped for lists.
            Token* b = a->next;
            if (b->kind == tok::OpenParen)
                b = b->next;
            if (b->kind == tok::String)
                isString = true;
        }
        if (isString || isArray)
            var.allocArray(0, isString);
        if (isArray)
            var.type = isString ? Variable::StringArray : Variable::IntegerArray;
        // Unlike a control's name, this one keeps its type character and points at the
        // identifier's own text.
        var.name = id->text;
        var.nameLength = id->length;
        var.isConst = isConst;
        var.isPolyphonic = isPolyphonic;
        n->ident->variable = &var;
    }
    program.variableCount = nextVariable;
    program.controlCount = controls;

    // Names used with other letter case share the declared variable.
    std::unordered_map<std::string, Variable*> byFoldedName;
    // emplace keeps the first entry, so if two bound names differ only in case, the one earlier in
    // the identifier list serves the other spellings.
    for (Ident* id = idents; id != nullptr; id = id->next)
        if (id->variable != nullptr)
            byFoldedName.emplace(folded(id), id->variable);
    for (Ident* id = idents; id != nullptr; id = id->next)
    {
        if (id->kind != Ident::Name || id->variable != nullptr)
            continue;
        auto found = byFoldedName.find(folded(id));
        if (found != byFoldedName.end())
            id->variable = found->second;
    }
    for (Token* t = head.next; t != nullptr; t = t->next)
        if (t->ident != nullptr && t->kind == tok::Name && t->ident->kind == Ident::Name &&
            t->ident->variable == nullptr)
            return fail("Unknown identifier", t->position);

    // Every use of a polyphonic variable is indexed by the current event's POLY ID.
    polyId.variable = &environment.externVariable(externPolyId);
    // Turns x into x[id], at the declaration too. This has to come after the declaration loop,
    // which would take the bracket for an array. Moving on to the closing bracket skips the
    // inserted tokens.
    for (Token* t = head.next; t != nullptr; t = t->next)
    {
        if (t->kind != tok::Name || t->ident == nullptr || t->ident->variable == nullptr ||
            !t->ident->variable->isPolyphonic)
            continue;
        Token* open = insertAfter(t, tok::OpenBracket, t->position);
        Token* index = insertAfter(open, tok::Name, t->position, &polyId);
        t = insertAfter(index, tok::CloseBracket, t->position);
    }
    return -1;
}
