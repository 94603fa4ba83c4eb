/*
 * Turns a module tree into JSON-style text and builds a tree back from such text. Writing goes
 * through serializeRecursive(), serializeValue() and writeElement(), which calls
 * serializeRecursive() again for a child module. Reading moves one cursor forward through the
 * text: readHeader() makes a module from the entry that names its type, readEntries() assigns the
 * rows that follow, and readChild() goes down a level. The reading methods share the tokenizer and
 * the cursor, so each one carries on exactly where the one before it stopped, and their order of
 * calls matters.
 */
#include "state/InstrumentText.h"

#include "state/EngineConfig.h"
#include "state/Json.h"
#include "state/Log.h"
#include "state/Module.h"
#include "state/ModuleFactory.h"
#include "state/StringBuffer.h"
#include "state/StringUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// ---------------------------------------------------------------------------------------------
// Writing

void indent(StringBuffer& out, int depth)
{
    // Depths beyond 64 are written in pieces: 70 gives 64 blanks and then 6.
    static const char blanks[] = "                                                                ";
    while (depth > 0)
    {
        const int n = depth < 64 ? depth : 64;
        out.add(blanks, n);
        depth -= n;
    }
}

void newLine(StringBuffer& out, int depth)
{
    out.add("\r\n", 2);
    indent(out, depth);
}

void writeNumber(StringBuffer& out, double v)
{
    char text[96];
    int len = StringUtils::printFloat(text, v, 10);
    const char* point = std::strchr(text, '.');
    // Zeros are trimmed only where there is no exponent, whose own zeros count. 0.5000000000
    // becomes 0.5, while 2.0000000000 keeps one zero as 2.0.
    if (point != nullptr && std::strchr(text, 'e') == nullptr)
    {
        const int minimum = int(point - text) + 2; // keep one digit after the point
        while (len > minimum && text[len - 1] == '0')
            --len;
    }
    // Ten decimals hold most values, but not every one (large values, tiny ones, the sign of
    // zero): what would not read back as the very same value is written in its shortest exact
    // form instead, so that a text can be read and written any number of times without drift.
    text[len] = 0;
    double back = 0.0;
    // The bytes are compared, not the numbers, because 0.0 and -0.0 are equal as numbers. Infinity
    // and NaN keep the form they were printed in.
    if (std::isfinite(v) &&
        (StringUtils::readNumber(back, text) != len || std::memcmp(&back, &v, sizeof v) != 0))
    {
        const auto r = std::to_chars(text, text + sizeof text - 3, v);
        len = int(r.ptr - text);
        if (std::strpbrk(text, ".e") == nullptr)
        {
            text[len++] = '.'; // a whole number keeps the look of a real
            text[len++] = '0';
        }
    }
    out.add(text, len);
}

// A null text is written as a bare null, which the reader turns back into null, while an empty one
// becomes a pair of quotes. Control characters other than tab, line feed and carriage return are
// dropped, so those do not survive a round trip.
void writeText(StringBuffer& out, const char* text)
{
    if (text == nullptr)
    {
        out.add("null", 4);
        return;
    }
    out.add('"');
    for (const char* p = text; *p; ++p)
    {
        const unsigned char c = (unsigned char)*p;
        if (c == '\t')
            out.add("\\t", 2);
        else if (c == '\n')
            out.add("\\n", 2);
        else if (c == '\r')
        {
            // A run of carriage returns, with one line feed after it, is one line end.
            while (p[1] == '\r')
                ++p;
            if (p[1] == '\n')
                ++p;
            out.add("\\n", 2);
        }
        else if (c == '"')
            out.add("\\\"", 2);
        else if (c == '\\')
            out.add("\\\\", 2);
        else if (c < 32)
            continue;
        else
            out.add(char(c));
    }
    out.add('"');
}

void writeInt(StringBuffer& out, const Param& row, int v)
{
    // A value with a label is written as that text, and applyValue() looks it up again through
    // valueStringToInt().
    int labelLength = 0;
    const char* label = row.intToValueString(v, labelLength);
    if (label != nullptr)
    {
        out.add('"');
        out.add(label, labelLength);
        out.add('"');
        return;
    }
    char text[16];
    out.add(text, StringUtils::printInt(text, v));
}

void serializeRecursive(StringBuffer& out, const Module* module, bool full, int depth);

void writeElement(StringBuffer& out, const Param& row, const ParamValue& value, int index, bool full, int depth)
{
    switch (row.type)
    {
    case Param::Normalised:
    case Param::Real:
        writeNumber(out, static_cast<const double*>(value.data)[index]);
        break;
    case Param::Int:
        writeInt(out, row, static_cast<const int32_t*>(value.data)[index]);
        break;
    case Param::Text:
        writeText(out, static_cast<const char* const*>(value.data)[index]);
        break;
    case Param::ModuleRow:
    {
        const Module* child = static_cast<Module* const*>(value.data)[index];
        if (child == nullptr)
            out.add("null", 4);
        else
            serializeRecursive(out, child, full, depth);
        break;
    }
    }
}

void serializeValue(StringBuffer& out, const Param& row, const ParamValue& value, bool full, int depth)
{
    // A nested block gets depth + 2 because its entries are written at that indent and its closing
    // brace two blanks further left, in line with this row.
    if (row.elementCount == 1)
    {
        if (value.data == nullptr)
            out.add("null", 4);
        else
            writeElement(out, row, value, 0, full, depth + 2);
        return;
    }
    const int count = value.data ? value.count : 0;
    if (row.type == Param::ModuleRow)
    {
        out.add('[');
        for (int i = 0; i < count; ++i)
        {
            if (i > 0)
                out.add(',');
            newLine(out, depth + 2);
            // Each child's opening brace stands at depth + 2, so its entries go two further in:
            // with depth 4, braces at 6 and entries at 8.
            writeElement(out, row, value, i, full, depth + 4);
        }
        newLine(out, depth);
        out.add(']');
        return;
    }
    if (count == 0)
    {
        out.add("[  ]", 4);
        return;
    }
    out.add("[ ", 2);
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            out.add(", ", 2);
        writeElement(out, row, value, i, full, depth);
    }
    out.add(" ]", 2);
}

// Decides which rows a compact text leaves out. The reader makes no setParameter() call for a row
// missing from the text, so such a row is left as the new module was created.
bool omittedInCompact(const Module* module, const Param& row, const ParamValue& value)
{
    if (row.elementCount == 1)
    {
        // Derived rows can go whatever they hold, since readEntries() does not store them anyway.
        if (Param::isDerivedKind(row.displayKind))
            return true;
        if (value.data == nullptr)
            return false;
        // Reals within 1e-10 of the default count as the default, while integers must match it
        // exactly.
        if (row.type == Param::Normalised || row.type == Param::Real)
            return std::fabs(*static_cast<const double*>(value.data) - row.def) <= 1e-10;
        if (row.type == Param::Int)
            return *static_cast<const int32_t*>(value.data) == int32_t(row.def);
        return false;
    }
    if (row.elementCount == 0)
        return value.data == nullptr || value.count == 0;
    // A single number other than zero keeps the whole row of 128 in the text.
    if (row.elementCount == 128 && value.data != nullptr && std::strcmp(module->getTypeName(), "ModRouting") == 0)
    {
        for (int i = 0; i < 128; ++i)
        {
            const bool zero = row.type == Param::Int ? static_cast<const int32_t*>(value.data)[i] == 0
                              : (row.type <= Param::Real) ? static_cast<const double*>(value.data)[i] == 0.0
                                                          : false;
            if (!zero)
                return false;
        }
        return true;
    }
    return false;
}

void serializeRecursive(StringBuffer& out, const Module* module, bool full, int depth)
{
    auto* m = const_cast<Module*>(module);
    const Param* table = m->getParameterList();
    const ParamValue* values = m->getParameterValues();
    const bool oneLine = module->getTypeName() != nullptr && std::strcmp(module->getTypeName(), "Zone") == 0;
    out.add('{');
    bool first = true;
    for (int r = 0; r < module->rowCount(); ++r)
    {
        const Param& row = table[r];
        // Row 0 carries the type name and is written in compact texts too, because readHeader()
        // needs the type before any other entry of the block.
        if (r > 0 && !full && omittedInCompact(module, row, values[r]))
            continue;
        if (!first)
            out.add(',');
        first = false;
        if (oneLine)
            out.add(' ');
        else
            newLine(out, depth);
        out.add('"');
        out.add(row.name);
        out.add("\": ", 3);
        if (r == 0)
            writeText(out, module->getTypeName());
        else
            serializeValue(out, row, values[r], full, depth);
    }
    if (oneLine)
        out.add(" }", 2);
    else
    {
        newLine(out, depth - 2);
        out.add('}');
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

struct Reader
{
    JSON json;
    const char* cursor = nullptr;
    int depth = 0;        // blocks open around the one being read
    bool tooDeep = false; // reading stopped at the nesting limit

    std::string tokenText() const { return std::string(json.stringStart, size_t(json.rawLength)); }

    // Skips a block whose "{" was just read, honouring nested blocks and strings.
    bool skipBlock()
    {
        // The opening brace has already been read, so counting starts at 1. Braces inside strings
        // arrive as part of a string token and do not count.
        int open = 1;
        while (open > 0)
        {
            const JSON::Token t = json.parse(cursor);
            if (t == JSON::End)
                return false;
            if (t == JSON::OpenBrace)
                ++open;
            else if (t == JSON::CloseBrace)
                --open;
        }
        return true;
    }

    // Reads the "Module" entry after a block's "{" and makes the module; null with a line.
    Module* readHeader(Module* parent);
    // Reads the entries of a block up to its "}" into the module; false on failure, after the
    // reason is logged (the caller deletes the module).
    bool readEntries(Module* module);
    Module* readBlock(Module* parent);
    // Applies one value token to a row; false with a message (possibly empty) on failure.
    bool applyValue(Module* module, int row, JSON::Token token, int index, int& listIndex, std::string& message);
    bool readChild(Module* module, int row, int index, int& listIndex);
};

bool Reader::readChild(Module* module, int row, int index, int& listIndex)
{
    const Param& p = module->getParameterList()[row];
    // The root block is level 1, so a block at level 64 is still read and one inside it stops the
    // whole reading.
    if (depth >= config::maxModuleDepth)
    {
        // Real module trees are a handful of levels deep; a deeper text is hostile or broken,
        // and reading it on would only use up the stack.
        tooDeep = true;
        return false;
    }
    Module* child = readHeader(module);
    if (child == nullptr)
        return false;
    // The family is checked before the child's own entries are read, so a block of the wrong
    // kind costs nothing however much it holds.
    if (p.isList() && !module->acceptsChild(row, *child))
    {
        std::string line = std::string(child->getTypeName()) + " module not allowed in " + p.name + " of " +
                           module->getTypeName() + " module!\n";
        errorText(line.c_str());
        delete child;
        // A refused child is no failure: its block is skipped and its siblings still load.
        // listIndex has not advanced, so with the second of three children refused the others get
        // list places 0 and 1.
        return skipBlock();
    }
    ++depth;
    const bool read = readEntries(child);
    --depth;
    if (!read)
    {
        delete child;
        return false; // the nested block has logged why
    }
    // The second field holds the place to write to here, whereas in the values the writer reads it
    // is a count.
    ParamValue v{child, p.isList() ? listIndex++ : index};
    module->setParameter(row, v);
    return true;
}

bool Reader::applyValue(Module* module, int row, JSON::Token token, int index, int& listIndex, std::string& message)
{
    const Param& p = module->getParameterList()[row];
    switch (token)
    {
    case JSON::String:
    {
        if (p.type == Param::Text)
        {
            // The buffer ends with this block, so a module that keeps the text needs its own copy.
            std::vector<char> text(size_t(json.rawLength) + 1);
            json.unescape(text.data());
            const char* pointer = text.data();
            ParamValue v{&pointer, index};
            module->setParameter(row, v);
            return true;
        }
        if (p.type == Param::Int)
        {
            int32_t choice = 0;
            // An unknown label falls back to the row's default, so one name without a match does
            // not stop the text from loading.
            if (!p.valueStringToInt(choice, json.stringStart, json.rawLength))
            {
                std::string line = " no value matches string: " + tokenText().substr(0, 100);
                debugText(line.c_str());
                choice = int32_t(p.def);
            }
            ParamValue v{&choice, index};
            module->setParameter(row, v);
            return true;
        }
        message = "not a string param";
        return false;
    }
    case JSON::Number:
    {
        if (p.type == Param::Normalised || p.type == Param::Real)
        {
            double x = json.number;
            if (!std::isfinite(x))
                x = p.def; // an overflowing literal must not reach the engine as infinity
            ParamValue v{&x, index};
            module->setParameter(row, v);
            return true;
        }
        if (p.type == Param::Int)
        {
            // 3.9 becomes 3 and -3.9 becomes -3. The negated comparison also catches NaN, and both
            // limits are applied before the conversion to int32_t, which is undefined for values
            // outside its range.
            double x = std::trunc(json.number);
            if (!(x >= -2147483648.0))
                x = -2147483648.0;
            if (x > 2147483647.0)
                x = 2147483647.0;
            // Single integers index tables (choices, keys, outputs, buses, voice groups): keep
            // them inside the row's range so no later lookup reads past a table.
            if (p.elementCount == 1 && p.minimum != p.maximum)
            {
                // The ends may be given in either order. Rounding goes inwards in case an end is a
                // fraction: in a range from 0.5 to 7.5, 0 becomes 1 and 9 becomes 7.
                const double lo = p.minimum < p.maximum ? p.minimum : p.maximum;
                const double hi = p.minimum < p.maximum ? p.maximum : p.minimum;
                if (x < lo)
                    x = std::ceil(lo);
                if (x > hi)
                    x = std::floor(hi);
            }
            int32_t i = int32_t(x);
            ParamValue v{&i, index};
            module->setParameter(row, v);
            return true;
        }
        message = "not a numeric param";
        return false;
    }
    case JSON::OpenBrace:
        if (p.type != Param::ModuleRow)
        {
            message = "not a module param";
            return false;
        }
        return readChild(module, row, index, listIndex);
    case JSON::Null:
        if (p.type == Param::ModuleRow)
        {
            // A null inside a module list is no removal: it is skipped.
            if (p.isList())
                return true;
            ParamValue v{nullptr, index};
            module->setParameter(row, v);
            return true;
        }
        if (p.type == Param::Text)
        {
            // Text rows get the address of a null pointer, just as they get the address of a
            // pointer to real text, while module rows get the pointer itself.
            const char* none = nullptr;
            ParamValue v{&none, index};
            module->setParameter(row, v);
            return true;
        }
        message = "not a nullable param";
        return false;
    default:
        message = "expected a parameter value";
        return false;
    }
}

Module* Reader::readHeader(Module* parent)
{
    Module* module = nullptr;
    // The && chain fixes the reading order: the key is parsed and checked before the token of the
    // type name is read. The caller has already consumed the opening brace.
    if (json.parse(cursor) == JSON::String && json.rawLength == 6 &&
        std::strncmp(json.stringStart, "Module", 6) == 0 && json.parse(cursor) == JSON::String)
    {
        std::vector<char> name(size_t(json.rawLength) + 1);
        json.unescape(name.data());
        if (std::strlen(name.data()) > size_t(config::maxTypeNameLength))
            name[config::maxTypeNameLength] = 0;
        module = ModuleFactory::create(name.data(), parent, -1);
    }
    if (module == nullptr)
        debugText("could not create module");
    return module;
}

// Expects the cursor just behind an opening brace. The caller owns the module returned; a block
// that fails part way is deleted and gives null instead of a half-filled module.
Module* Reader::readBlock(Module* parent)
{
    Module* module = readHeader(parent);
    if (module == nullptr)
        return nullptr;
    ++depth;
    const bool read = readEntries(module);
    --depth;
    if (read)
        return module;
    delete module;
    return nullptr;
}

// Reads names and values until a token that is no string stands where a name belongs. Only a
// closing brace counts as a proper end there.
bool Reader::readEntries(Module* module)
{
    std::string message;
    auto fail = [&]() -> bool
    {
        // A text cut off at the nesting limit is reported once, by the caller.
        if (tooDeep)
            return false;
        if (!message.empty())
            debugText(message.c_str());
        debugText(" missing }");
        return false;
    };

    JSON::Token t;
    for (;;)
    {
        t = json.parse(cursor);
        if (t != JSON::String)
            break;
        const char* rawName = json.stringStart;
        const int rawLength = json.rawLength;
        int row = rawLength > 0 ? Param::find(module->getParameterList(), rawName, rawLength) : -1;
        if (row < 0 && rawLength > 0)
            row = Param::find(module->getParameterList(), rawName, rawLength); // the table may have changed
        // An unknown name is logged and its value skipped, so a text with extra rows still loads.
        if (row < 0 || row >= module->rowCount())
        {
            std::string line = std::string(rawName, size_t(rawLength < 100 ? rawLength : 100)) +
                               " parameter not found in " + module->getTypeName() + " module!\n";
            debugText(line.c_str());
            if (!json.skip_value(cursor))
                return fail();
            continue;
        }
        const Param& p = module->getParameterList()[row];
        const bool derived = Param::isDerivedKind(p.displayKind);
        // Counts the child modules stored, while index below counts the places in the text; they
        // drift apart when a null or a refused child is passed over.
        int listIndex = 0;
        t = json.parse(cursor);
        if (t == JSON::OpenBracket)
        {
            for (int index = 0;; ++index)
            {
                t = json.parse(cursor);
                if (t == JSON::CloseBracket || t == JSON::End)
                    break;
                // A row of 4 elements takes places 0 to 3, and what follows is read but not
                // stored. An element count of 0 sets no limit.
                const bool ignored = derived || (p.elementCount != 0 && index >= p.elementCount);
                if (ignored)
                {
                    // An ignored block must be read to its closing brace, or its entries would be
                    // taken for further list elements.
                    if (t == JSON::OpenBrace && !skipBlock())
                        return fail();
                    if (t == JSON::True || t == JSON::False || t == JSON::CloseBrace || t == JSON::OpenBracket)
                    {
                        message = "expected a parameter value";
                        return fail();
                    }
                    continue;
                }
                if (!applyValue(module, row, t, index, listIndex, message))
                    return fail();
            }
            continue;
        }
        if (t == JSON::End || t == JSON::CloseBracket)
            continue;
        if (derived)
        {
            if (t == JSON::OpenBrace && !skipBlock())
                return fail();
            continue;
        }
        if (!applyValue(module, row, t, 0, listIndex, message))
            return fail();
    }
    if (t != JSON::CloseBrace)
        return fail();
    return true;
}
} // namespace

// With full false, rows that omittedInCompact() accepts are left out. A null module gives null and
// a length of 0.
char* serialize(const Module* module, int& outLength, bool full)
{
    outLength = 0;
    if (module == nullptr)
        return nullptr;
    StringBuffer out;
    // Starting at depth 2 puts the root's entries two blanks in and its closing brace at the
    // margin.
    serializeRecursive(out, module, full, 2);
    out.add("\r\n", 2);
    return out.get(outLength);
}

Module* deserialize(const char* text, Module* parent)
{
    if (text == nullptr)
        return nullptr;
    // Skips a UTF-8 byte order mark. The tests stop at the first byte that differs, so a text
    // shorter than three bytes is not read past its terminator.
    if ((unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
        text += 3;
    Reader reader;
    reader.cursor = text;
    // A text that does not start with a brace gives null without an error line; a failure inside
    // the block is reported below.
    if (reader.json.parse(reader.cursor) != JSON::OpenBrace)
        return nullptr;
    Module* module = reader.readBlock(parent);
    if (module != nullptr)
        return module;

    // The cursor stands where reading stopped, so counting line feeds up to it gives the line of
    // the failure, starting from 1.
    int line = 1;
    for (const char* p = text; p < reader.cursor; ++p)
        if (*p == '\n')
            ++line;
    const char* from = reader.cursor - 50 > text ? reader.cursor - 50 : text;
    const std::string why =
        reader.tooDeep ? ", module tree deeper than " + std::to_string(config::maxModuleDepth) + " levels"
                       : "";
    std::string report = " deserialize failed at line " + std::to_string(line) + why + ": " +
                         std::string(from, size_t(reader.cursor - from)) + "\n";
    errorText(report.c_str());
    return nullptr;
}

// Finds the type name at the head of a text without creating a module, by the same token order as
// readHeader(). The result is emptied first, so each early return leaves an empty string in out.
void deserializeTypeOnly(char* out, const char* text)
{
    out[0] = 0;
    if (text == nullptr)
        return;
    if ((unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
        text += 3;
    JSON json;
    const char* cursor = text;
    if (json.parse(cursor) != JSON::OpenBrace)
        return;
    if (json.parse(cursor) != JSON::String || json.rawLength != 6 || std::strncmp(json.stringStart, "Module", 6) != 0)
        return;
    if (json.parse(cursor) != JSON::String)
        return;
    std::vector<char> name(size_t(json.rawLength) + 1);
    json.unescape(name.data());
    StringUtils::print(out, name.data(), config::maxTypeNameLength);
}
