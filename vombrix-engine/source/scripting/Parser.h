#pragma once

#include "scripting/Bytecode.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class ScriptEnvironment;
class ScriptProgram;
class Variable;
struct ScriptFunctionEntry;

// Token kinds. The operator kinds double as their opcodes.
namespace tok
{
enum : int32_t
{
    Not = 0,
    BitNot = 1,
    UnaryMinus = 2,
    Multiply = 3,
    Divide = 4,
    Remainder = 5,
    Plus = 6,
    Minus = 7,
    ShiftLeft = 8,
    ShiftRight = 9,
    Equal = 10, // also the assignment of a statement
    Less = 11,
    Greater = 12,
    NotEqual = 13,
    GreaterEqual = 14,
    LessEqual = 15,
    And = 16,
    Or = 17,
    BitAnd = 18,
    BitOr = 19,
    Concatenate = 20,
    Call = 32,
    Exit = 33,
    Declare = 34,
    Const = 35,
    Polyphonic = 36,
    EndStatement = 37,
    On = 38,
    Function = 39,
    End = 40,
    If = 41,
    Else = 42,
    While = 43,
    Select = 44,
    Case = 45,
    To = 46,
    OpenBracket = 47,
    OpenParen = 48,
    Comma = 49,
    CloseBracket = 50,
    CloseParen = 51,
    Name = 52,
    Number = 53,
    String = 54,
};
}

// One distinct name or string literal of the source.
struct Ident
{
    enum Kind : int32_t
    {
        Attached = 0, // the word after on, function, call or end
        Literal = 1,  // text and length include both quotes
        Name = 2,
        Builtin = 3,
    };
    const char* text = nullptr;
    int32_t length = 0;
    int32_t kind = Name;
    const ScriptFunctionEntry* function = nullptr;
    Variable* variable = nullptr;
    Ident* next = nullptr;

    bool is(const char* word) const;
};

struct Token
{
    int32_t position = 0; // byte offset in the source; errors are reported here
    int32_t kind = 0;
    Ident* ident = nullptr;
    int32_t value = 0;
    Token* next = nullptr;
};

// The compiler of the script language: text to bytecode in five passes (tokens with
// conditional compilation; binding built-ins and extern variables with argument checks;
// expanding user functions; declarations; code generation). Every pass either succeeds or
// stops with one message and the position where it stopped, which parse turns into
// "<message> at line <n>".
class Parser
{
public:
    explicit Parser(char* statusText);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser();

    // Compiles `source` (length bytes; it must outlive the program) into `program`: code,
    // entry points, variables and UI controls. False on failure with the program cleared.
    bool parse(const char* source, size_t length, ScriptProgram& program);
    void clear();

    // Appends " at line <n>" for `position` to text (when not null); returns n.
    static int addScriptLineToErrorText(char* text, const char* source, int position);
    // The keyword text of an opcode, or null.
    static const char* opcodeText(int opcode);

    int32_t errorPosition = -1;

private:
    struct BlockEntry
    {
        int32_t type;
        int32_t index;  // the instruction the block patches or returns to
        int32_t index2; // while: its conditional jump; case: its first conditional jump
        int32_t index3; // case: the second conditional jump of a range
        int32_t index4; // case: its duplicate, where the previous case's misses land
    };
    struct FuncDef
    {
        Ident* name;
        Token* first; // the function token
        Token* last;  // its closing end token
        int length;   // tokens from first to last
    };
    class Bytecode;

    int tokenize(const char* source, const char* end, const char* defines);
    int linkFunctionsAndExterns(ScriptEnvironment& environment);
    // -1 when the call's argument count matches; token moves to the end of the call.
    int checkFunctionArgumentsAt(Token*& token, bool nested);
    int inlineFunctions();
    int createVariables(ScriptProgram& program);
    int compileBytecode(ScriptProgram& program);
    int compileExpression(Bytecode& code, Token* start, Token* end);
    int compileStatement(Bytecode& code, Token* first, Token* last, Token* previousEnd,
                         ScriptProgram& program);
    int compileDeclaration(Bytecode& code, Token* first, Token* last);

    Token* newToken(int kind, int position, Ident* ident = nullptr, int value = 0);
    Token* insertAfter(Token* where, int kind, int position, Ident* ident = nullptr);
    Ident* newIdent(const char* text, int length, int kind);
    Ident* findOrAddIdent(const char* text, int length, bool& isNew);
    int fail(const char* message, int position);
    int lineOf(int position) const;
    bool pushBlock(std::vector<BlockEntry>& stack, BlockEntry entry);

    char* statusText;
    const char* source = nullptr;
    const char* sourceEnd = nullptr;
    Ident polyId;
    Ident* idents = nullptr;
    Token head;
    Token* last = nullptr; // the last token while tokenizing
    std::unordered_map<std::string_view, Ident*> identMap;
    std::vector<std::unique_ptr<Token[]>> tokenChunks;
    int chunkUsed = 0;
    int tokenCount = 0;
    std::vector<std::unique_ptr<Ident>> identStore;
    std::vector<FuncDef> functions;
    std::vector<int32_t> lineEnds; // offsets of the last character of each line ending
    std::vector<Token*> operatorStack;
    static constexpr int maxCallNesting = 1000;
    int callNesting = 0;
};
