#pragma once

#include <cstdint>

// The script language's 32-bit integer arithmetic, shared by the VM and constant folding so
// that a folded expression gives exactly what the VM would compute: every result wraps, and
// division or remainder by 0 gives 0.
namespace scriptmath
{
inline int32_t wrap(uint32_t v)
{
    return static_cast<int32_t>(v);
}
inline int32_t add(int32_t a, int32_t b)
{
    return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t subtract(int32_t a, int32_t b)
{
    return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t multiply(int32_t a, int32_t b)
{
    return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t negate(int32_t a)
{
    return wrap(0u - static_cast<uint32_t>(a));
}
// The most negative value divided by -1 wraps to itself (its remainder is 0).
inline int32_t divide(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return negate(a);
    return a / b;
}
inline int32_t remainder(int32_t a, int32_t b)
{
    if (b == 0 || b == -1)
        return 0;
    return a % b;
}
// A count below 1 leaves the value unchanged; otherwise the count is taken modulo 32.
inline int32_t shiftLeft(int32_t a, int32_t n)
{
    return n < 1 ? a : wrap(static_cast<uint32_t>(a) << (n & 31));
}
inline int32_t shiftRight(int32_t a, int32_t n)
{
    return n < 1 ? a : a >> (n & 31);
}
inline int32_t absolute(int32_t a)
{
    return a < 0 ? negate(a) : a;
}
} // namespace scriptmath
