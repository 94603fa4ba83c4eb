// The code-generation pass: statements and expressions to bytecode, with constant folding.
#include "scripting/Parser.h"

#include "scripting/ScriptArithmetic.h"
#include "scripting/ScriptProgram.h"
#include "scripting/ScriptTables.h"
#include "scripting/UIControl.h"
#include "scripting/Variable.h"
#include "state/EngineConfig.h"

#include <cstring>

// The instruction array under construction. Records at or below `barrier` belong to earlier
// statements and are never folded or fused with later ones, so jump targets stay exact.
class Parser::Bytecode
{
public:
    // Record 0 is a placeholder, so the first real instruction has number 1. That leaves 0 free to
    // mean "no jump" in the block entries, which the closing code for if and select relies on.
    Bytecode()
    {
        records.reserve(256);
        records.emplace_back();
    }

    // This is the number of the last instruction emitted, so count() + 1 is where the next one
    // will land. Right after a push, count() is the number of the record just added, unless the
    // push was folded or fused into an earlier record. The callers use it in this way to remember
    // jumps for later patching.
    int count() const { return static_cast<int>(records.size()) - 1; }
    // Sets a jump to continue at instruction target.
    void patch(int jump, int target) { records[static_cast<size_t>(jump)].operand.value = target - 1; }
    // Sets a jump to continue at the next instruction emitted.
    void patchToNext(int jump) { patch(jump, count() + 1); }

    // Appends one instruction, or rewrites the tail of the array when the new one can be merged
    // into it. The operand depends on the opcode: a call takes the built-in's entry, a string a
    // pointer just past its opening quote into the existing text, an opcode with an ident that
    // ident's variable, and anything else the plain value. One call may therefore add a record,
    // change the last one or even shorten the array, so never assume that count() has grown by
    // one.
    void push(int opcode, const Ident* ident, int value)
    {
        Instruction in;
        in.opcode = opcode;
        if (opcode == op::Call)
        {
            const ScriptFunctionEntry* f = ident->function;
            in.operand.function = f;
            if (f->inlineOpcode == op::Decrement || f->inlineOpcode == op::Increment)
            {
                // An increment or decrement needs the variable itself, not its value. The
                // PushVariable already emitted for the argument is turned into the combined
                // instruction and keeps its variable operand. If the last record of this statement
                // is something else, the ordinary Call is emitted below.
                if (count() > barrier && records.back().opcode == op::PushVariable)
                {
                    records.back().opcode = f->inlineOpcode;
                    return;
                }
            }
            else if (f->inlineOpcode != 0)
                in.opcode = f->inlineOpcode;
        }
        else if (opcode == op::PushString)
            in.operand.text = ident->text + 1;
        else if (ident != nullptr)
            in.operand.variable = ident->variable;
        else
            in.operand.value = value;

        switch (in.opcode)
        {
        // Only these binary operators are folded. Comparisons, logical and unary operators and
        // concatenation are emitted even when their operands are constants.
        case op::Multiply:
        case op::Divide:
        case op::Remainder:
        case op::Add:
        case op::Subtract:
        case op::ShiftLeft:
        case op::ShiftRight:
        case op::BitAnd:
        case op::BitOr:
            if (fold(in.opcode))
                return;
            break;
        case op::StoreInitializer:
            // A constant value and its store become one instruction that carries the value in its
            // operand. The test looks for PushConstant alone, so a value that is just the name of
            // a folded constant keeps its separate store.
            if (count() > barrier && records.back().opcode == op::PushConstant)
            {
                records.back().opcode = op::StoreConstInitializer;
                return;
            }
            break;
        case op::EndInitializer:
        {
            const int n = count();
            // Matches an initialiser of exactly one constant: the variable at n - 1 and the fused
            // store at n. With a list such as (1, 2), record n - 1 is itself a store and the test
            // fails.
            if (n - 1 > barrier && records[static_cast<size_t>(n)].opcode == op::StoreConstInitializer &&
                records[static_cast<size_t>(n - 1)].opcode == op::PushVariable)
            {
                Variable* v = records[static_cast<size_t>(n - 1)].operand.variable;
                if (v->isConst && v->type == Variable::Integer)
                {
                    // The value is written into the variable while compiling, so that later
                    // expressions can fold it. After "declare const N := 4", the expression N * 2
                    // becomes the single constant 8. The initialising instructions still stay in
                    // the program.
                    v->ints()[0] = records[static_cast<size_t>(n)].operand.value;
                    v->isConstFolded = true;
                }
            }
            break;
        }
        default:
            break;
        }
        records.push_back(in);
    }

    std::vector<Instruction> records;
    int barrier = 0;

private:
    // Yields the value of a record known at compile time: a literal, or a constant integer whose
    // initialiser has already been folded. A constant set from a computed value does not qualify
    // and is read at run time.
    static bool constantValue(const Instruction& in, int32_t& value)
    {
        if (in.opcode == op::PushConstant)
        {
            value = in.operand.value;
            return true;
        }
        if (in.opcode == op::PushVariable && in.operand.variable->isConstFolded)
        {
            value = in.operand.variable->intValue();
            return true;
        }
        return false;
    }

    // Replaces two constant operands and their operator by one constant. In postfix order the left
    // operand is record n - 1 and the right one is n, so 10 - 4 leaves 6 in place of the 10.
    // Folding follows the order of emission: 2 + 3 + x becomes 5 + x, while x + 2 + 3 keeps both
    // additions, because the record before the 3 is an Add.
    bool fold(int opcode)
    {
        const int n = count();
        int32_t a;
        int32_t b;
        // Both operands must lie above the barrier. Otherwise a record of an earlier statement
        // could disappear and shift the instruction numbers already stored in jumps and entry
        // points.
        if (n - 1 <= barrier || !constantValue(records[static_cast<size_t>(n - 1)], a) ||
            !constantValue(records[static_cast<size_t>(n)], b))
            return false;
        int32_t r = 0;
        switch (opcode)
        {
        case op::Multiply:
            r = scriptmath::multiply(a, b);
            break;
        case op::Divide:
            r = scriptmath::divide(a, b);
            break;
        case op::Remainder:
            r = scriptmath::remainder(a, b);
            break;
        case op::Add:
            r = scriptmath::add(a, b);
            break;
        case op::Subtract:
            r = scriptmath::subtract(a, b);
            break;
        case op::ShiftLeft:
            r = scriptmath::shiftLeft(a, b);
            break;
        case op::ShiftRight:
            r = scriptmath::shiftRight(a, b);
            break;
        case op::BitAnd:
            r = a & b;
            break;
        case op::BitOr:
            r = a | b;
            break;
        default:
            return false;
        }
        records.pop_back();
        Instruction& in = records.back();
        in.opcode = op::PushConstant;
        // The left record may have held a variable pointer, so the operand is cleared through raw
        // before the result goes in.
        in.operand.raw = 0;
        in.operand.value = r;
        return true;
    }
};

namespace
{
// The role of a token in an expression, as far as its neighbours are concerned. Start stands for
// the position before the first token and is never returned by classOf.
enum Class
{
    Start,
    Unary,
    Operator,
    End,
    OpenBracket,
    OpenParen,
    Comma,
    CloseBracket,
    CloseParen,
    Function,
    Value,
};

Class classOf(const Token* t)
{
    switch (t->kind)
    {
    case tok::EndStatement:
    case tok::To:
        return End;
    case tok::OpenBracket:
        return OpenBracket;
    case tok::OpenParen:
        return OpenParen;
    case tok::Comma:
        return Comma;
    case tok::CloseBracket:
        return CloseBracket;
    case tok::CloseParen:
        return CloseParen;
    case tok::Number:
    case tok::String:
        return Value;
    case tok::Name:
        return t->ident != nullptr && t->ident->kind == Ident::Builtin ? Function : Value;
    default:
        // Keywords that have no place in an expression also come out as Unary here. They pass the
        // neighbour check like a real unary operator and are rejected later in compileExpression,
        // by its test for operator kinds.
        return t->kind >= tok::Multiply && t->kind <= tok::Concatenate ? Operator : Unary;
    }
}

// The whole grammar of neighbouring tokens. After an operator, an opening bracket, a comma or the
// start, an operand must begin; after an operand, something must continue or end the expression.
// An empty expression fails because End may not follow Start, and "a b" fails because a Value may
// not follow a Value.
bool allowed(Class previous, Class next)
{
    switch (previous)
    {
    case Start:
    case Operator:
    case Unary:
    case OpenBracket:
    case OpenParen:
    case Comma:
        return next == Unary || next == OpenParen || next == Function || next == Value;
    case Value:
        if (next == OpenBracket)
            return true;
        [[fallthrough]];
    case CloseBracket:
    case CloseParen:
        return next == Operator || next == End || next == Comma || next == CloseBracket || next == CloseParen;
    case Function:
        return next == Operator || next == End || next == OpenParen || next == Comma ||
               next == CloseBracket || next == CloseParen;
    default:
        return false;
    }
}

// Precedence, where a lower level binds tighter. The logical and bitwise operators all share level
// 5 and are taken from left to right, so "a or b and c" means "(a or b) and c". Concatenation is
// alone on level 6, the loosest. The comparisons by <= depend on the numeric order of the token
// kinds, so a new kind must be inserted with care.
int levelOf(int kind)
{
    if (kind <= tok::UnaryMinus)
        return 0;
    if (kind <= tok::Remainder)
        return 1;
    if (kind <= tok::Minus)
        return 2;
    if (kind <= tok::ShiftRight)
        return 3;
    if (kind <= tok::LessEqual)
        return 4;
    if (kind <= tok::BitOr)
        return 5;
    return 6;
}

// On the operator stack this separates operators from the entries that must stop a flush: opening
// brackets and names waiting for their arguments or index.
bool isOperatorKind(int kind)
{
    return kind >= tok::Not && kind <= tok::Concatenate;
}

// The matching close of the bracket or parenthesis `open`, or null before the statement ends.
Token* matchingClose(Token* open)
{
    // Both kinds of bracket share one counter, and the opening one counts as the first. In "[y[1]
    // + 2]" the depth runs 1, 2, 1, 0, and the last "]" is returned.
    int depth = 0;
    for (Token* t = open; t != nullptr && t->kind != tok::EndStatement; t = t->next)
    {
        if (t->kind == tok::OpenBracket || t->kind == tok::OpenParen)
            ++depth;
        else if ((t->kind == tok::CloseBracket || t->kind == tok::CloseParen) && --depth == 0)
            return t;
    }
    return nullptr;
}

struct CallbackName
{
    const char* name;
    int type;
};
// The type is the index into program.entryPoints, so "listener" and "transport" fill the same
// slot, and the later callback in the source is the one kept there.
constexpr CallbackName callbackNames[] = {
    {"init", 0},
    {"note", 1},
    {"release", 2},
    {"controller", 3},
    {"listener", 4},
    {"transport", 4},
    {"rpn", 5},
    {"nrpn", 6},
    {"pgs_changed", 7},
    {"io_changed", 8},
    {"mapping_changed", 9},
    {"poly_at", 10},
    {"ui_control", 11},
};

// The block kinds live on the blocks stack, scopeFunction on the scopes stack and scopeExit in the
// list of pending exits. An "else if" is stored as two entries, blockElse and then blockElseIf,
// and the whole chain is closed by one "end if".
constexpr int blockIf = 1;
constexpr int blockElseIf = 2;
constexpr int blockElse = 3;
constexpr int blockWhile = 4;
constexpr int blockSelect = 5;
constexpr int blockCase = 6;
constexpr int scopeFunction = 7;
constexpr int scopeExit = 8;
} // namespace

// The limit applies to each stack separately and counts entries, not levels of nesting. An if with
// one "else if" and a final else takes four entries, and a select takes one plus one for each
// case. On false the stack is unchanged and the caller must report the error.
bool Parser::pushBlock(std::vector<BlockEntry>& stack, BlockEntry entry)
{
    if (static_cast<int>(stack.size()) >= config::scriptBlockDepth)
        return false;
    stack.push_back(entry);
    return true;
}

// Turns the tokens after start and before end into postfix code; with a null end it runs to the
// end of the statement. Operands are emitted at once, while operators, brackets and the names of
// functions and arrays wait on a stack until their operands are out. Both sides of "and" and "or"
// are always evaluated, since no jumps are emitted. Returns -1 or the error position. The stack is
// a member cleared on entry, so a call must finish before the next one begins.
int Parser::compileExpression(Bytecode& code, Token* start, Token* end)
{
    std::vector<Token*>& ops = operatorStack;
    ops.clear();
    Class previous = Start;
    bool emptyCall = false;
    Token* t = start->next;
    for (;; t = t->next)
    {
        // The end token is not compiled, but it still goes through the neighbour check below. That
        // is how an expression cut short, such as "1 +" before a closing bracket, is caught.
        const bool atEnd = end != nullptr ? t == end : t->kind == tok::EndStatement;
        if (!atEnd && t->kind == tok::EndStatement)
            return fail("Syntax Error", t->position);
        const Class c = classOf(t);
        // In "f ( )" the ")" closes the call as if it followed f directly.
        const bool closesEmptyCall = emptyCall && c == CloseParen && previous == OpenParen;
        if (c != OpenParen)
            emptyCall = false;
        if (!closesEmptyCall && !allowed(previous, c))
            return fail("Syntax Error", t->position);
        if (atEnd)
            break;
        previous = c;
        switch (t->kind)
        {
        case tok::Number:
            code.push(op::PushConstant, nullptr, t->value);
            continue;
        case tok::String:
            code.push(op::PushString, t->ident, 0);
            continue;
        case tok::Name:
            if (c == Function)
            {
                // This applies only inside expressions. A built-in that starts a statement is
                // called by compileBytecode, which accepts one without a result.
                if (!t->ident->function->hasResult())
                    return fail("Function does not return a value", t->position);
                ops.push_back(t);
                // Looking two tokens ahead is fine here: the second is read only if the first is
                // "(", which cannot be the last token of a statement.
                emptyCall = t->next->kind == tok::OpenParen && t->next->next->kind == tok::CloseParen;
            }
            else if (t->ident == nullptr || t->ident->variable == nullptr)
                return fail("Undeclared variable", t->position);
            else if (t->next->kind == tok::OpenBracket && t->next != end)
                ops.push_back(t);
            else
                code.push(op::PushVariable, t->ident, 0);
            continue;
        case tok::OpenParen:
        case tok::OpenBracket:
            ops.push_back(t);
            continue;
        case tok::Comma:
            // Finishes the argument before the comma but leaves the "(" in place for the next one.
            // The arguments simply stay on the run-time stack in source order. A comma directly
            // inside square brackets, or outside any parentheses, finds no "(" and is an error.
            while (!ops.empty() && isOperatorKind(ops.back()->kind))
            {
                code.push(ops.back()->kind, nullptr, 0);
                ops.pop_back();
            }
            if (ops.empty() || ops.back()->kind != tok::OpenParen)
                return fail("Missing (", t->position);
            continue;
        case tok::CloseParen:
        case tok::CloseBracket:
        {
            const int open = t->kind == tok::CloseParen ? tok::OpenParen : tok::OpenBracket;
            while (!ops.empty() && isOperatorKind(ops.back()->kind))
            {
                code.push(ops.back()->kind, nullptr, 0);
                ops.pop_back();
            }
            if (ops.empty() || ops.back()->kind != open)
                return fail(t->kind == tok::CloseParen ? "Unexpected )" : "Unexpected ]", t->position);
            ops.pop_back();
            // A name directly under the bracket owns it, so its call or index access is emitted
            // now that the operands are in place. For a[i] + 1 the order is i, Index a, 1, Add.
            // Without a name the brackets were mere grouping.
            if (!ops.empty() && ops.back()->kind == tok::Name)
            {
                Token* n = ops.back();
                ops.pop_back();
                if (n->ident->kind == Ident::Builtin)
                    code.push(op::Call, n->ident, 0);
                else
                    code.push(op::Index, n->ident, 0);
            }
            continue;
        }
        default:
            break;
        }
        if (!isOperatorKind(t->kind))
            return fail("Syntax Error", t->position);
        const int level = levelOf(t->kind);
        // A unary operator comes before its operand, so nothing on the stack is complete yet and
        // it is only pushed. The next binary operator emits it first: "not a = b" gives a, Not, b,
        // Equal, which means "(not a) = b".
        if (level > 0)
        {
            while (!ops.empty() && isOperatorKind(ops.back()->kind))
            {
                const int stacked = levelOf(ops.back()->kind);
                // Operators of equal level are emitted before the new one, which makes them group
                // from the left: 10 - 4 - 3 is 3. On level 6 an equal one stays on the stack, so
                // concatenation groups from the right.
                if (level == 6 ? stacked >= 6 : stacked > level)
                    break;
                code.push(ops.back()->kind, nullptr, 0);
                ops.pop_back();
            }
        }
        ops.push_back(t);
    }
    // What remains is emitted from the innermost outwards. An opening bracket found here never met
    // its partner.
    while (!ops.empty())
    {
        Token* top = ops.back();
        ops.pop_back();
        if (top->kind == tok::OpenParen)
            return fail("Missing )", t->position);
        if (top->kind == tok::OpenBracket)
            return fail("Missing ]", t->position);
        if (top->kind == tok::Name)
            code.push(top->ident->kind == Ident::Builtin ? op::Call : op::Index, top->ident, 0);
        else
            code.push(top->kind, nullptr, 0);
    }
    return -1;
}

// Compiles one declaration in up to three steps, in this order: allocate the array, run the
// control's built-in, store the initial values. For "declare a[3] := (1, 2)" the code is
// PushConstant 3, AllocateArray a, PushVariable a, two fused stores of 1 and 2, then
// EndInitializer. A plain "declare x" emits nothing. The variable must already be attached to the
// name, which makes this pass depend on the one that creates variables.
int Parser::compileDeclaration(Bytecode& code, Token* first, Token* last)
{
    Token* n = first->next;
    const bool isControl = n->kind == tok::Name && n->ident != nullptr && n->ident->kind == Ident::Builtin;
    Token* name = isControl ? n->next : n;
    if (name->kind != tok::Name || name->ident == nullptr || name->ident->variable == nullptr)
        return fail("Expected variable", name->position);
    Token* p = name->next;
    if (p->kind == tok::OpenBracket)
    {
        Token* close = matchingClose(p);
        if (close == nullptr)
            return fail("Missing ]", last->position);
        const int error = compileExpression(code, p, close);
        if (error >= 0)
            return error;
        code.push(op::AllocateArray, name->ident, 0);
        p = close->next;
    }
    if (isControl)
    {
        // A control's arguments stand in parentheses right after its name; an initialiser may
        // follow them. Without them, a parenthesised initialiser would pass for the arguments
        // and the declaration built-in would run without its values.
        if (p->kind == tok::Equal && n->ident->function->argumentCount() > 1)
            return fail("Missing (", p->position);
        // The control's variable goes onto the stack below the arguments, ahead of the call.
        code.push(op::PushVariable, name->ident, 0);
        if (p->kind == tok::OpenParen)
        {
            Token* close = matchingClose(p);
            if (close == nullptr)
                return fail("Missing )", last->position);
            // Tokens are linked forwards only, so the one before "(" is found by walking from the
            // name. It is the name itself, or the "]" of an array size.
            Token* before = name;
            while (before->next != p)
                before = before->next;
            // The range includes both parentheses, because compileExpression accepts a comma only
            // while a "(" is on its stack.
            const int error = compileExpression(code, before, close->next);
            if (error >= 0)
                return error;
            p = close->next;
        }
        code.push(op::Call, n->ident, 0);
    }
    if (p->kind == tok::Equal)
    {
        code.push(op::PushVariable, name->ident, 0);
        Token* q = p->next;
        Token* close = q->kind == tok::OpenParen ? matchingClose(q) : nullptr;
        // The parentheses are a list of values only if they span the whole initialiser. In (1 + 2)
        // * 3 the ")" is followed by "*", so the text is compiled as one expression instead.
        if (close != nullptr && close->next == last)
        {
            Token* elementStart = q;
            for (;;)
            {
                Token* elementEnd = elementStart->next;
                int depth = 0;
                // Only commas outside nested brackets separate elements: (f(1, 2), 3) has two.
                while (elementEnd != close && !(depth == 0 && elementEnd->kind == tok::Comma))
                {
                    if (elementEnd->kind == tok::OpenParen || elementEnd->kind == tok::OpenBracket)
                        ++depth;
                    else if (elementEnd->kind == tok::CloseParen || elementEnd->kind == tok::CloseBracket)
                        --depth;
                    elementEnd = elementEnd->next;
                }
                // Catches "()" as well as a missing element, as in "(1, )" or "(1, , 2)".
                if (elementStart->next == elementEnd)
                    return fail("Expected initializer value", elementEnd->position);
                const int error = compileExpression(code, elementStart, elementEnd);
                if (error >= 0)
                    return error;
                code.push(op::StoreInitializer, nullptr, 0);
                if (elementEnd == close)
                    break;
                elementStart = elementEnd;
            }
        }
        else
        {
            if (q == last)
                return fail("Expected initializer value", q->position);
            const int error = compileExpression(code, p, nullptr);
            if (error >= 0)
                return error;
            code.push(op::StoreInitializer, nullptr, 0);
        }
        code.push(op::EndInitializer, nullptr, 0);
        p = last;
    }
    if (p != last)
        return fail("Syntax Error", p->position);
    return -1;
}

// Walks the statements once and emits code for each. A forward jump is emitted without a target
// and remembered in a block entry, then patched when the matching end is reached. Functions are
// already expanded at this point, so their function and end tokens only mark scopes for exit. It
// returns at the first error, with entry points possibly already set in the program; the finished
// code is moved there only on success.
int Parser::compileBytecode(ScriptProgram& program)
{
    Bytecode code;
    std::vector<BlockEntry> blocks;
    std::vector<BlockEntry> scopes;
    std::vector<BlockEntry> pendingExits; // index: the jump; index2: the depth of its scope
    blocks.reserve(config::scriptBlockDepth);
    scopes.reserve(config::scriptBlockDepth);
    bool expectCase = false;

    Token* previousEnd = &head;
    for (Token* first = head.next; first != nullptr;)
    {
        Token* last = first;
        // Relies on each statement, the last one included, being closed by an EndStatement token.
        while (last->kind != tok::EndStatement)
            last = last->next;
        // From here on the earlier statements are frozen, so the instruction numbers saved from
        // them stay valid.
        code.barrier = code.count();
        int error = -1;
        auto tooDeep = [&]() { return fail("Too many nested blocks", first->position); };

        // Empty statements may stand between select and its first case, but nothing else may.
        if (expectCase && first->kind != tok::EndStatement)
        {
            if (first->kind != tok::Case)
                return fail("Expected case statement", first->position);
            expectCase = false;
        }

        switch (first->kind)
        {
        case tok::EndStatement:
            break;
        case tok::On:
        {
            // The callback begins at the next instruction to be emitted. This is the instruction's
            // own number, unlike a jump operand, which holds the target minus one.
            const int entry = code.count() + 1;
            const Ident* name = first->ident;
            if (name == nullptr)
                break;
            int type = -1;
            for (const CallbackName& cb : callbackNames)
                if (name->is(cb.name))
                    type = cb.type;
            if (type == ScriptProgram::UiControl)
            {
                Token* n = first->next;
                if (n->kind == tok::OpenParen)
                    n = n->next;
                if (n->kind == tok::Name && n->ident != nullptr && n->ident->variable != nullptr &&
                    n->ident->variable->control)
                    n->ident->variable->control->callbackEntry = entry;
            }
            else if (type >= 0)
                program.entryPoints[type] = entry;
            else if (name->variable != nullptr && name->variable->control)
                name->variable->control->callbackEntry = entry;
            break;
        }
        case tok::Declare:
            error = compileDeclaration(code, first, last);
            break;
        case tok::Name:
        {
            Ident* id = first->ident;
            if (id != nullptr && id->kind == Ident::Builtin)
            {
                Token* n = first->next;
                // An empty "( )" must be skipped here. compileExpression starts after the function
                // name, so it would not see a call and would reject the pair as a syntax error.
                const bool noArguments =
                    n->kind == tok::OpenParen && n->next->kind == tok::CloseParen && n->next->next == last;
                if (!noArguments && n != last)
                    error = compileExpression(code, first, nullptr);
                if (error >= 0)
                    break;
                const ScriptFunctionEntry* f = id->function;
                // These two built-ins receive the source line of the call as an extra value on top
                // of their arguments.
                if (!std::strcmp(f->name, "message") || !std::strcmp(f->name, "print"))
                    code.push(op::PushConstant, nullptr, lineOf(first->position));
                code.push(op::Call, id, 0);
                // Nobody uses the result of a call made as a statement, so it is dropped to keep
                // the stack level.
                if (f->hasResult())
                    code.push(op::Pop, nullptr, 0);
            }
            else if (id != nullptr && id->variable != nullptr)
            {
                // Checked before any index is read, so the elements of a constant array cannot be
                // assigned either.
                if (id->variable->isConst)
                {
                    error = fail("Value is const", first->position);
                    break;
                }
                Token* n = first->next;
                bool element = false;
                if (n->kind == tok::OpenBracket)
                {
                    Token* close = matchingClose(n);
                    if (close == nullptr)
                    {
                        error = fail("Missing ]", last->position);
                        break;
                    }
                    error = compileExpression(code, n, close);
                    if (error >= 0)
                        break;
                    n = close->next;
                    element = true;
                }
                if (n->kind != tok::Equal)
                {
                    error = fail("Expected =", n->position);
                    break;
                }
                // Only the first "=" is the assignment. Any later one is a comparison, so "x := y
                // = 2" stores the outcome of comparing y with 2. For an element, the index was
                // emitted first and lies below the value.
                error = compileExpression(code, n, nullptr);
                if (error >= 0)
                    break;
                code.push(element ? op::StoreElement : op::Store, id, 0);
            }
            else
                error = fail("Unexpected identifier", first->position);
            break;
        }
        case tok::If:
            error = compileExpression(code, first, nullptr);
            if (error >= 0)
                break;
            code.push(op::JumpIfZero, nullptr, 0);
            if (!pushBlock(blocks, {blockIf, code.count(), 0, 0, 0}))
                error = tooDeep();
            break;
        case tok::Else:
            // This jump ends the preceding branch and skips the else part. Whether there is an
            // open if at all is checked only at "end if".
            code.push(op::Jump, nullptr, 0);
            if (!pushBlock(blocks, {blockElse, code.count(), 0, 0, 0}))
            {
                error = tooDeep();
                break;
            }
            if (first->next->kind == tok::If)
            {
                error = compileExpression(code, first->next, nullptr);
                if (error >= 0)
                    break;
                code.push(op::JumpIfZero, nullptr, 0);
                if (!pushBlock(blocks, {blockElseIf, code.count(), 0, 0, 0}))
                    error = tooDeep();
            }
            else if (first->next != last)
                error = fail("Syntax Error", first->next->position);
            break;
        case tok::While:
        {
            // Remembers the instruction before the condition, because "end while" jumps back to
            // evaluate it anew. If start is 10 and the condition takes 11 to 13, the conditional
            // jump is 14 and the loop returns to 11.
            const int start = code.count();
            error = compileExpression(code, first, nullptr);
            if (error >= 0)
                break;
            code.push(op::JumpIfZero, nullptr, 0);
            if (!pushBlock(blocks, {blockWhile, start, code.count(), 0, 0}))
                error = tooDeep();
            break;
        }
        case tok::Select:
            if (!pushBlock(blocks, {blockSelect, 0, 0, 0, 0}))
            {
                error = tooDeep();
                break;
            }
            error = compileExpression(code, first, nullptr);
            expectCase = true;
            break;
        case tok::Case:
        {
            // The innermost open block must be the select or its previous case, so an if or while
            // left open inside a case is reported here.
            if (blocks.empty() || (blocks.back().type != blockSelect && blocks.back().type != blockCase))
            {
                error = fail("Syntax Error", first->position);
                break;
            }
            BlockEntry entry{blockCase, 0, 0, 0, 0};
            if (blocks.back().type == blockCase)
            {
                // Ends the body of the previous case; "end select" later sends this jump past the
                // whole construct.
                code.push(op::Jump, nullptr, 0);
                entry.index = code.count();
            }
            entry.index4 = code.count() + 1;
            // The selected value stays on the stack while cases are tried, and each comparison
            // consumes a copy. A range needs two copies: "case 2 to 3" tests >= 2 and then <= 3,
            // each with its own jump on failure.
            code.push(op::Duplicate, nullptr, 0);
            Token* to = first->next;
            while (to != last && to->kind != tok::To)
                to = to->next;
            if (to != last)
            {
                error = compileExpression(code, first, to);
                if (error >= 0)
                    break;
                code.push(op::GreaterEqual, nullptr, 0);
                code.push(op::JumpIfZero, nullptr, 0);
                entry.index2 = code.count();
                code.push(op::Duplicate, nullptr, 0);
                error = compileExpression(code, to, nullptr);
                if (error >= 0)
                    break;
                code.push(op::LessEqual, nullptr, 0);
            }
            else
            {
                error = compileExpression(code, first, nullptr);
                if (error >= 0)
                    break;
                code.push(op::Equal, nullptr, 0);
            }
            code.push(op::JumpIfZero, nullptr, 0);
            entry.index3 = code.count();
            // Reached only on a match. The selected value is dropped before the body runs, so the
            // body, and an exit from it, leaves nothing of the select on the stack.
            code.push(op::Pop, nullptr, 0);
            if (!pushBlock(blocks, entry))
                error = tooDeep();
            break;
        }
        case tok::Exit:
            if (scopes.empty())
                code.push(op::End, nullptr, 0);
            else
            {
                // Pending exits are kept apart from the scope stack, so that a function may
                // have any number of them: only nested scopes count toward the depth limit.
                code.push(op::Jump, nullptr, 0);
                // The current scope depth is stored so that "end function" can tell its own exits
                // from those of the enclosing functions.
                pendingExits.push_back({scopeExit, code.count(), static_cast<int32_t>(scopes.size()), 0, 0});
            }
            break;
        case tok::Function:
            if (!pushBlock(scopes, {scopeFunction, 0, 0, 0, 0}))
                error = tooDeep();
            break;
        case tok::End:
        {
            const Ident* what = first->ident;
            if (what == nullptr)
                error = fail("Type of end not specified", first->position);
            else if (what->is("on"))
            {
                // Unclosed blocks are reported here, so no if, while or select can reach from one
                // callback into the next.
                if (!blocks.empty())
                    error = fail("Missing 'end'", first->position);
                else
                    code.push(op::End, nullptr, 0);
            }
            else if (what->is("if"))
            {
                // Unwinds the chain from its last branch to the first if. An elseJump of 0 means
                // that no branch follows, which works because no jump has number 0.
                int elseJump = 0;
                if (!blocks.empty() && blocks.back().type == blockElse)
                {
                    elseJump = blocks.back().index;
                    code.patchToNext(elseJump);
                    blocks.pop_back();
                }
                for (;;)
                {
                    if (blocks.empty() ||
                        (blocks.back().type != blockIf && blocks.back().type != blockElseIf))
                    {
                        error = fail("No 'if' to end", first->position);
                        break;
                    }
                    const BlockEntry e = blocks.back();
                    blocks.pop_back();
                    // A failed condition continues right after the else jump, where the next
                    // branch starts, or behind the whole if when there is none. With the condition
                    // in 1, its jump in 2, a body in 3 to 4, the else jump in 5 and the else body
                    // in 6 to 7, jump 2 goes to 6 and jump 5 to 8.
                    if (elseJump != 0)
                        code.patch(e.index, elseJump + 1);
                    else
                        code.patchToNext(e.index);
                    if (e.type == blockIf)
                        break;
                    if (blocks.empty() || blocks.back().type != blockElse)
                    {
                        error = fail("No 'if' to end", first->position);
                        break;
                    }
                    elseJump = blocks.back().index;
                    code.patchToNext(elseJump);
                    blocks.pop_back();
                }
            }
            else if (what->is("while"))
            {
                if (blocks.empty() || blocks.back().type != blockWhile)
                {
                    error = fail("No 'while' to end", first->position);
                    break;
                }
                const BlockEntry e = blocks.back();
                blocks.pop_back();
                code.push(op::Jump, nullptr, 0);
                code.patch(code.count(), e.index + 1);
                code.patchToNext(e.index2);
            }
            else if (what->is("select"))
            {
                // The last body jumps over the Pop that follows, since its value is already gone.
                // The Pop serves only the path on which no case matched.
                code.push(op::Jump, nullptr, 0);
                const int over = code.count();
                code.push(op::Pop, nullptr, 0);
                const int pop = code.count();
                code.patch(over, pop + 1);
                int nextCase = pop;
                // Cases are taken from last to first, so that each one knows where the next
                // begins. Say the first case starts at 2 with its conditional jump in 5, the
                // second starts at 10, preceded by the jump in 9, and the final Pop is 22. Then
                // misses of the second case go to 22, jump 9 goes to 23 and jump 5 goes to 10.
                while (!blocks.empty() && blocks.back().type == blockCase)
                {
                    const BlockEntry e = blocks.back();
                    blocks.pop_back();
                    // Zero marks a field that was not used: the first case has no body before it,
                    // and a single value has no second test.
                    if (e.index != 0)
                        code.patch(e.index, pop + 1);
                    if (e.index2 != 0)
                        code.patch(e.index2, nextCase);
                    code.patch(e.index3, nextCase);
                    nextCase = e.index4;
                }
                if (blocks.empty() || blocks.back().type != blockSelect)
                    error = fail("No 'select' to end", first->position);
                else
                    blocks.pop_back();
            }
            else if (what->is("function"))
            {
                // Inner functions end first, so the exits of this scope are on top of the list,
                // and the loop stops at those of an outer one. All of them continue with the
                // instruction after the function's body.
                while (!pendingExits.empty() &&
                       pendingExits.back().index2 == static_cast<int32_t>(scopes.size()))
                {
                    code.patchToNext(pendingExits.back().index);
                    pendingExits.pop_back();
                }
                if (scopes.empty())
                    error = fail("No function to end", first->position);
                else
                    scopes.pop_back();
            }
            else
                error = fail("Type of end not specified", first->position);
            break;
        }
        default:
            error = fail("Expected a statement", previousEnd->position);
            break;
        }
        if (error >= 0)
            return error;
        previousEnd = last;
        first = last->next;
    }
    // The closing End also gives a real target to jumps that were patched to the instruction after
    // the last statement. The array is handed over with its placeholder, so instruction numbers
    // remain valid as indices.
    code.barrier = code.count();
    code.push(op::End, nullptr, 0);
    program.code = std::move(code.records);
    return -1;
}
