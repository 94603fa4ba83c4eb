#pragma once

// Tokenizer of the instrument text format.
class JSON
{
public:
    enum Token
    {
        End = 0, // end of text or an unrecognised character
        String = 1,
        Number = 2,
        OpenBrace = 3,
        CloseBrace = 4,
        OpenBracket = 5,
        CloseBracket = 6,
        True = 7,
        False = 8,
        Null = 9,
    };

    // Reads the next token and advances the cursor past it.
    Token parse(const char*& cursor);
    // Writes the last string token decoded, with a terminator; out needs rawLength + 1 bytes.
    void unescape(char* out) const;
    // Reads one value; a block or an array through its matching end. False only at the end of
    // the text.
    bool skip_value(const char*& cursor);

    double number = 0.0;
    const char* stringStart = nullptr;
    int rawLength = 0;
};
