/*
 * Splits script text into a linked list of tokens and drives the passes that turn it into
 * bytecode. parse clears the earlier state, records line ends, runs tokenize and then the linking,
 * inlining, variable and bytecode passes in that order. Each pass returns -1 to go on or the text
 * position of an error, which parse turns into a message with a line number. Tokens and
 * identifiers are owned by the parser, and identifiers point into the source text, so that text
 * must stay in place while they are used.
 */
#include "scripting/Parser.h"

#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/ScriptTables.h"
#include "scripting/Variable.h"
#include "state/EngineConfig.h"
#include "state/Log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// Several spellings may share a kind: "=", "==" and ":=" all give 10.
struct Keyword
{
    const char* text;
    int32_t length;
    int32_t kind;
};

// Tried in this order, so "==" is found before "=", "<<" before "<=" and "<".
constexpr Keyword keywords[] = {
    {"not", 3, 0},      {".not.", 5, 1},
    {"*", 1, 3},        {"/", 1, 4},
    {"mod", 3, 5},      {"+", 1, 6},
    {"-", 1, 7},        {"<<", 2, 8},
    {">>", 2, 9},       {"==", 2, 10},
    {"=", 1, 10},       {":=", 2, 10},
    {"!=", 2, 13},      {"<>", 2, 13},
    {"#", 1, 13},       {">=", 2, 14},
    {"<=", 2, 15},      {"<", 1, 11},
    {">", 1, 12},       {";", 1, 37},
    {"and", 3, 16},     {"or", 2, 17},
    {".and.", 5, 18},   {".or.", 4, 19},
    {"&", 1, 20},       {"[", 1, 47},
    {"]", 1, 50},       {"(", 1, 48},
    {",", 1, 49},       {")", 1, 51},
    {"on", 2, 38},      {"function", 8, 39},
    {"end", 3, 40},     {"call", 4, 32},
    {"exit", 4, 33},    {"return", 6, 33},
    {"if", 2, 41},      {"else", 4, 42},
    {"while", 5, 43},   {"select", 6, 44},
    {"case", 4, 45},    {"to", 2, 46},
    {"declare", 7, 34}, {"var", 3, 34},
    {"const", 5, 35},   {"polyphonic", 10, 36},
};
static_assert(sizeof(keywords) / sizeof(keywords[0]) == 46);

// The keyword rows starting with each character, in table order, so that a position tries
// only the rows that can match there.
struct KeywordStarts
{
    // No first character may have more rows than this. "<" has four: "<<", "<>", "<=" and "<".
    static constexpr int maxRows = 8;
    int8_t rows[256][maxRows];
    int8_t count[256] = {};
    // Only the counts start at zero; row slots beyond a character's count are never filled, so
    // readers must stop at the count.
    KeywordStarts()
    {
        for (int i = 0; i < static_cast<int>(sizeof(keywords) / sizeof(keywords[0])); ++i)
        {
            const auto c = static_cast<unsigned char>(keywords[i].text[0]);
            rows[c][count[c]++] = static_cast<int8_t>(i);
        }
    }
};
const KeywordStarts keywordStarts;

// Also decides where a word keyword ends. The tokenizer tests digits before names, so a digit can
// continue a name but not start one.
bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '$' || c == '%' || c == '@' || c == '_';
}

bool startsWith(const char* p, const char* end, const char* word)
{
    const size_t n = std::strlen(word);
    // The length is compared first so that the comparison never reads past the end of the text.
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// Whether `symbol` is one word of the defines text: runs of characters from "-" up, other than ";".
bool isDefined(const char* defines, const char* symbol, size_t length)
{
    // An empty symbol counts as undefined, so USE_CODE_IF() drops its block.
    if (defines == nullptr || length == 0)
        return false;
    const char* p = defines;
    auto inWord = [](char c) { return static_cast<unsigned char>(c) >= 0x2D && c != ';'; };
    while (*p != '\0')
    {
        while (*p != '\0' && !inWord(*p))
            ++p;
        const char* start = p;
        while (*p != '\0' && inWord(*p))
            ++p;
        // Whole words must match: the symbol PRO is not found in a defines text that holds only
        // PROX.
        if (static_cast<size_t>(p - start) == length && std::memcmp(start, symbol, length) == 0)
            return true;
    }
    return false;
}
} // namespace

bool Ident::is(const char* word) const
{
    const size_t n = std::strlen(word);
    // The text runs on into the rest of the source without a terminator, so the length has to
    // match as well as the characters.
    return static_cast<size_t>(length) == n && std::memcmp(text, word, n) == 0;
}

// The status buffer must hold config::scriptStringSlot characters, the limit that fail writes to.
Parser::Parser(char* statusText) : statusText(statusText)
{
    polyId.text = externVars[externPolyId].name;
    polyId.length = static_cast<int32_t>(std::strlen(polyId.text));
    polyId.kind = Ident::Name;
    // The list head counts as a finished statement, so line ends before the first token add
    // nothing, and `last` can be examined before there is a token.
    head.kind = tok::EndStatement;
}

Parser::~Parser() = default;

void Parser::clear()
{
    idents = nullptr;
    identMap.clear();
    identStore.clear();
    tokenChunks.clear();
    chunkUsed = 0;
    tokenCount = 0;
    functions.clear();
    head.next = nullptr;
    // The tokens that `last` could point to have just been freed, so it must go back to the head.
    last = &head;
    polyId.variable = nullptr;
}

// Takes tokens from blocks of 1024 that do not move, so pointers to earlier tokens stay valid when
// token 1025 opens a second block. The token is not linked into the list; the caller does that.
Token* Parser::newToken(int kind, int position, Ident* ident, int value)
{
    constexpr int chunkSize = 1024;
    if (tokenChunks.empty() || chunkUsed == chunkSize)
    {
        tokenChunks.push_back(std::make_unique<Token[]>(chunkSize));
        chunkUsed = 0;
    }
    Token* t = &tokenChunks.back()[chunkUsed++];
    ++tokenCount;
    t->kind = kind;
    t->position = position;
    t->ident = ident;
    t->value = value;
    t->next = nullptr;
    return t;
}

// Leaves `last` alone, so after an insertion behind the final token it no longer marks the end of
// the list.
Token* Parser::insertAfter(Token* where, int kind, int position, Ident* ident)
{
    Token* t = newToken(kind, position, ident);
    t->next = where->next;
    where->next = t;
    return t;
}

// Keeps the pointer to the text without copying the characters. Callers look the text up first, so
// that one spelling has one identifier.
Ident* Parser::newIdent(const char* text, int length, int kind)
{
    auto id = std::make_unique<Ident>();
    id->text = text;
    id->length = length;
    id->kind = kind;
    id->next = idents;
    idents = id.get();
    identMap.emplace(std::string_view(text, static_cast<size_t>(length)), id.get());
    identStore.push_back(std::move(id));
    return idents;
}

// Only looks up. On a miss it returns null and sets isNew, and the caller creates the identifier,
// because its kind depends on where the word stands.
Ident* Parser::findOrAddIdent(const char* text, int length, bool& isNew)
{
    auto found = identMap.find(std::string_view(text, static_cast<size_t>(length)));
    isNew = found == identMap.end();
    return isNew ? nullptr : found->second;
}

int Parser::fail(const char* message, int position)
{
    const char* m = message != nullptr && message[0] != '\0' ? message : "Error";
    std::snprintf(statusText, config::scriptStringSlot, "%s", m);
    // Negative results mean success to the callers, so an error position is held to 0 or more.
    return std::max(position, 0);
}

// Gives the first spelling in the table, so 10 yields "==" and 13 yields "!=". Codes without a
// keyword, such as 2, yield null.
const char* Parser::opcodeText(int opcode)
{
    for (const Keyword& k : keywords)
        if (k.kind == opcode)
            return k.text;
    return nullptr;
}

int Parser::lineOf(int position) const
{
    return 1 +
           static_cast<int>(std::lower_bound(lineEnds.begin(), lineEnds.end(), position) - lineEnds.begin());
}

// Counts lines from the text itself and does not use the recorded line ends. With a null `text` it
// only returns the number, as the warning for wide literals uses it.
int Parser::addScriptLineToErrorText(char* text, const char* source, int position)
{
    int line = 1;
    if (source != nullptr)
    {
        for (int i = 0; i < position && source[i] != '\0'; ++i)
        {
            const char c = source[i];
            if (c != '\n' && c != '\r')
                continue;
            const char pair = c == '\n' ? '\r' : '\n';
            // A carriage return and line feed, in either order, are one line end; two equal
            // characters are two.
            if (source[i + 1] == pair)
            {
                if (i + 1 >= position)
                    break; // the position lies on the second character of this line end
                ++i;
            }
            ++line;
        }
    }
    if (text != nullptr)
    {
        const size_t n = std::strlen(text);
        if (n < static_cast<size_t>(config::scriptStringSlot))
            std::snprintf(text + n, config::scriptStringSlot - n, " at line %d", line);
    }
    return line;
}

// Returns -1 when the text is used up, or the position of the error. Rebuilds the list from the
// head, so earlier tokens must have been cleared.
int Parser::tokenize(const char* src, const char* end, const char* defines)
{
    last = &head;
    const char* p = src;
    auto position = [&](const char* at) { return static_cast<int>(at - source); };
    auto append = [&](int kind, const char* at, Ident* ident = nullptr, int value = 0)
    {
        last->next = newToken(kind, position(at), ident, value);
        last = last->next;
    };
    auto number = [&](int32_t value, const char* at)
    {
        // A unary minus directly before a number becomes the number itself and keeps the position
        // of the sign. The unsigned subtraction lets -2147483648 through without signed overflow.
        if (last->kind == tok::UnaryMinus)
        {
            last->kind = tok::Number;
            last->value = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
        }
        else
            append(tok::Number, at, nullptr, value);
    };

    for (;;)
    {
        if (p >= end)
        {
            if (last->kind != tok::EndStatement)
                append(tok::EndStatement, end);
            return -1;
        }
        const char c = *p;
        if (c == ' ' || c == '\t')
        {
            ++p;
            continue;
        }
        if (c == '\n' || c == '\r')
        {
            // A run of line ends adds a single end of statement, so blank lines leave no tokens.
            if (last->kind != tok::EndStatement)
                append(tok::EndStatement, p);
            ++p;
            continue;
        }
        if (c == '\'')
        {
            // Stops before the line end, which still has to close the statement.
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
            continue;
        }
        if (c == '.' && end - p >= 3 && p[1] == '.' && p[2] == '.')
        {
            // Continues the statement: the rest of the line and all blank space after it, line
            // ends included, go without an end of statement.
            p += 3;
            while (p < end && *p != '\n' && *p != '\r')
                ++p;
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
            continue;
        }
        if (c == '{')
        {
            // Braces nest, so "{a {b} c}" is one comment. Line ends inside do not close a
            // statement, and an unclosed brace swallows the rest of the text.
            int depth = 0;
            do
            {
                if (*p == '{')
                    ++depth;
                else if (*p == '}')
                    --depth;
                ++p;
            } while (p < end && depth > 0);
            continue;
        }
        if (c >= '0' && c <= '9')
        {
            const char* at = p;
            uint32_t v = 0;
            bool wide = false;
            while (p < end && *p >= '0' && *p <= '9')
            {
                const uint32_t digit = static_cast<uint32_t>(*p++ - '0');
                // Tests before multiplying whether the next digit still fits: 429496729 followed
                // by 5 does, followed by 6 does not. Values from 2147483648 to 4294967295 pass
                // without a message and turn negative, so 4294967295 becomes -1.
                wide = wide || v > (UINT32_MAX - digit) / 10u;
                v = v * 10u + digit;
            }
            if (wide)
            {
                // Script numbers are 32-bit and the literal wraps as the arithmetic does; that is
                // rarely what the writer meant, so it is said once.
                char line[160];
                std::snprintf(
                    line, sizeof line, "Number %.*s does not fit 32 bits and wraps to %d at line %d",
                    static_cast<int>(std::min<std::ptrdiff_t>(p - at, 40)), at, static_cast<int32_t>(v),
                    addScriptLineToErrorText(nullptr, source, position(at)));
                debugText(line);
            }
            number(static_cast<int32_t>(v), at);
            continue;
        }
        const auto first = static_cast<unsigned char>(c);
        if (keywordStarts.count[first] > 0)
        {
            const Keyword* match = nullptr;
            for (int r = 0; r < keywordStarts.count[first]; ++r)
            {
                const Keyword& k = keywords[keywordStarts.rows[first][r]];
                if (end - p < k.length ||
                    std::memcmp(p + 1, k.text + 1, static_cast<size_t>(k.length - 1)) != 0)
                    continue;
                const bool after = p + k.length < end && isNameChar(p[k.length]);
                // A keyword that ends in a name character must end there, so "order" is a name and
                // not "or" plus "der". Symbols and forms such as ".and." need no such gap.
                if (!isNameChar(k.text[k.length - 1]) || !after)
                {
                    match = &k;
                    break;
                }
            }
            if (match != nullptr)
            {
                const char* at = p;
                p += match->length;
                if (match->kind == tok::Plus || match->kind == tok::Minus)
                {
                    // Depends on the order of the token kinds: those from CloseBracket to String
                    // end an operand, so a sign after them is binary. Elsewhere a minus is unary
                    // and a plus leaves no token.
                    if (last->kind >= tok::CloseBracket && last->kind <= tok::String)
                        append(match->kind, at);
                    else if (match->kind == tok::Minus)
                        append(tok::UnaryMinus, at);
                    continue;
                }
                append(match->kind, at);
                if (match->kind == tok::End)
                {
                    // Takes the word after "end" before the keyword table can see it, so the "if"
                    // of "end if" is attached to the End token and does not open a new block.
                    while (p < end && (*p == ' ' || *p == '\t'))
                        ++p;
                    if (p < end && *p >= 'a' && *p <= 'z')
                    {
                        const char* w = p;
                        while (p < end && isNameChar(*p))
                            ++p;
                        bool isNew;
                        Ident* id = findOrAddIdent(w, static_cast<int>(p - w), isNew);
                        if (isNew)
                            id = newIdent(w, static_cast<int>(p - w), Ident::Attached);
                        id->kind = Ident::Attached;
                        last->ident = id;
                    }
                }
                continue;
            }
        }
        if (c == '"')
        {
            const char* q = p + 1;
            // A quote after a backslash does not close the string, and the text may run over
            // several lines.
            while (q < end && !(*q == '"' && q[-1] != '\\'))
                ++q;
            if (q >= end)
                return fail("Missing \"", position(end));
            // The identifier's text includes both quotes, which keeps a literal apart from a name
            // of the same letters. Equal literals share one identifier.
            const int length = static_cast<int>(q + 1 - p);
            bool isNew;
            Ident* id = findOrAddIdent(p, length, isNew);
            if (isNew)
                id = newIdent(p, length, Ident::Literal);
            append(tok::String, p, id);
            p = q + 1;
            continue;
        }
        if (isNameChar(c))
        {
            const char* w = p;
            while (p < end && isNameChar(*p))
                ++p;
            const int length = static_cast<int>(p - w);
            const bool isIf = length >= 11 && startsWith(w, end, "USE_CODE_IF");
            if (isIf || (length >= 11 && startsWith(w, end, "END_USE_CODE")))
            {
                if (!isIf)
                    continue; // the end of a block whose code was let through
                // The whole word was read above, so USE_CODE_IF_NOT is recognised by what follows
                // the first 11 characters.
                const bool negated = length >= 15 && std::memcmp(w + 11, "_NOT", 4) == 0;
                while (p < end && (*p == ' ' || *p == '(' || *p == '\t'))
                    ++p;
                const char* symbol = p;
                while (p < end && *p != ' ' && *p != ')')
                    ++p;
                const bool defined = isDefined(defines, symbol, static_cast<size_t>(p - symbol));
                while (p < end && *p != ')')
                    ++p;
                if (p < end)
                    ++p;
                // The block is kept when the symbol is defined for the plain form or undefined for
                // the _NOT form; reading then simply goes on behind the bracket.
                if (defined != negated)
                    continue;
                // Skips the raw text up to the matching END_USE_CODE. Nested blocks are counted,
                // so an inner end does not finish the outer one; a missing end drops everything to
                // the end of the text.
                int depth = 1;
                while (p < end && depth > 0)
                {
                    if (startsWith(p, end, "USE_CODE_IF"))
                    {
                        ++depth;
                        p += 11;
                    }
                    else if (startsWith(p, end, "END_USE_CODE"))
                    {
                        --depth;
                        p += 12;
                    }
                    else
                        ++p;
                }
                continue;
            }
            bool isNew;
            Ident* id = findOrAddIdent(w, length, isNew);
            if (isNew)
            {
                // A known constant becomes a number and gets no identifier, so each later use is
                // looked up again. Going through number() lets a minus before it be folded in as
                // well.
                if (const ScriptConstantEntry* k = lookupScriptConstant(w, length))
                {
                    number(k->value, w);
                    continue;
                }
                id = newIdent(w, length, Ident::Name);
            }
            const int k = last->kind;
            // The first name after one of these keywords is stored on the keyword's token, so
            // "call foo" is a single token. Further names become tokens of their own.
            if ((k == tok::Call || k == tok::On || k == tok::Function || k == tok::End) &&
                last->ident == nullptr)
            {
                id->kind = Ident::Attached;
                last->ident = id;
            }
            else
                append(tok::Name, w, id);
            continue;
        }
        return fail("Unexpected character", position(p));
    }
}

bool Parser::parse(const char* text, size_t length, ScriptProgram& program)
{
    clear();
    errorPosition = -1;
    // Null text leaves the program's compiled code and the status text as they were.
    if (text == nullptr)
        return false;
    program.clearCompiled();
    statusText[0] = '\0';
    source = text;
    // Text ends at its first NUL, as a C string would.
    length = strnlen(text, length);
    sourceEnd = text + length;

    lineEnds.clear();
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        if (i + 1 < length && text[i + 1] == (c == '\n' ? '\r' : '\n'))
            ++i;
        // Stores the last character of each line end, so a two-character end at 4 and 5 is
        // recorded once, as 5.
        lineEnds.push_back(static_cast<int32_t>(i));
    }

    const char* start = text;
    if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        start += 3;

    ScriptEnvironment* environment = program.environment;
    // From here on a negative value means that no error has occurred; the first pass to fail keeps
    // the later ones from running on incomplete results.
    int error = environment == nullptr ? fail("No script environment", 0) : -1;
    if (error < 0)
        error = tokenize(start, sourceEnd, environment->scriptDefines());
    if (error < 0)
        error = linkFunctionsAndExterns(*environment);
    if (error < 0)
        error = inlineFunctions();
    if (error < 0)
        error = createVariables(program);
    if (error < 0)
        error = compileBytecode(program);
    if (error < 0)
        return true;

    // A pass may report a position without a message; the text then becomes "Error" before the
    // line is added.
    if (statusText[0] == '\0')
        fail(nullptr, error);
    const size_t n = std::strlen(statusText);
    std::snprintf(statusText + n, config::scriptStringSlot - n, " at line %d", lineOf(error));
    errorPosition = error;
    // Tokens refer to the variables about to go; nothing may use them after a failure.
    clear();
    // Drops whatever a later pass had already built, so a failed parse leaves no partly compiled
    // script behind.
    program.clearCompiled();
    return false;
}
