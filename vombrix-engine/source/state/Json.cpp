#include "state/Json.h"

#include "state/StringUtils.h"

#include <cstring>

JSON::Token JSON::parse(const char*& cursor)
{
    const char* c = cursor;
    while ((*c >= 1 && *c <= 32) || *c == ',' || *c == ':')
        ++c;
    cursor = c;
    const char ch = *c;
    if (ch == '"' || ch == '\'')
    {
        const char* start = c + 1;
        const char* p = start;
        while (*p != 0 && *p != ch)
        {
            if (*p == '\\' && p[1] != 0)
                p += 2;
            else
                ++p;
        }
        stringStart = start;
        rawLength = int(p - start);
        cursor = *p == ch ? p + 1 : p;
        return String;
    }
    if (ch == '-' || (ch >= '0' && ch <= '9'))
    {
        int used = StringUtils::readNumber(number, c);
        if (used < 1)
            used = 1;
        cursor = c + used;
        return Number;
    }
    switch (ch)
    {
    case '{':
        cursor = c + 1;
        return OpenBrace;
    case '}':
        cursor = c + 1;
        return CloseBrace;
    case '[':
        cursor = c + 1;
        return OpenBracket;
    case ']':
        cursor = c + 1;
        return CloseBracket;
    default:
        break;
    }
    if (std::strncmp(c, "true", 4) == 0)
    {
        cursor = c + 4;
        return True;
    }
    if (std::strncmp(c, "false", 5) == 0)
    {
        cursor = c + 5;
        return False;
    }
    if (std::strncmp(c, "null", 4) == 0)
    {
        cursor = c + 4;
        return Null;
    }
    return End;
}

void JSON::unescape(char* out) const
{
    int o = 0;
    for (int i = 0; i < rawLength; ++i)
    {
        const char c = stringStart[i];
        if (c != '\\' || i + 1 >= rawLength)
        {
            out[o++] = c;
            continue;
        }
        const char e = stringStart[++i];
        switch (e)
        {
        case '"':
        case '/':
        case '\\':
        case '\'':
            out[o++] = e;
            break;
        case 'b':
            out[o++] = '\b';
            break;
        case 'f':
            out[o++] = '\f';
            break;
        case 'n':
            out[o++] = '\n';
            break;
        case 'r':
            out[o++] = '\r';
            break;
        case 't':
            out[o++] = '\t';
            break;
        case 'u':
            // Unicode escapes are not part of what the writer produces: they decode to nothing.
            for (int k = 0; k < 4 && i + 1 < rawLength; ++k)
                ++i;
            break;
        default:
            out[o++] = e; // an unknown escape keeps the escaped character
            break;
        }
    }
    out[o] = 0;
}

bool JSON::skip_value(const char*& cursor)
{
    // A block or an array is skipped through its matching end, however deep, by counting: an
    // unknown row of a newer format may hold anything, and its inner names must not be read as
    // rows of the module around it.
    int depth = 0;
    do
    {
        const Token t = parse(cursor);
        if (t == End)
            return false;
        if (t == OpenBrace || t == OpenBracket)
            ++depth;
        else if (t == CloseBrace || t == CloseBracket)
            --depth;
    } while (depth > 0);
    return true;
}
