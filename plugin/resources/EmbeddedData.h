#pragma once

// Embeds files into the program: each line of a generated list, TROMLEK_RESOURCE(number, "key",
// "path"), becomes the file's bytes in read-only data (the assembler copies them, so even large
// fonts cost no compile time), one zero byte after them, and a table entry of key, first byte
// and size. A table's source defines TROMLEK_TABLE (a name unique to it) and includes its list
// twice: once with TROMLEK_EMBED_DATA, once with TROMLEK_EMBED_ENTRY.
#define TROMLEK_SYMBOL(table, number) tromlek_##table##_##number
#define TROMLEK_STRING2(x) #x
#define TROMLEK_STRING(x) TROMLEK_STRING2(x)

#define TROMLEK_EMBED_DATA(table, number, path)                                                                                      \
    asm(".pushsection .rodata\n"                                                                                                     \
        ".balign 16\n"                                                                                                               \
        ".globl " TROMLEK_STRING(TROMLEK_SYMBOL(                                                                                     \
            table,                                                                                                                   \
            number)) "\n"                                                                                                            \
                     ".hidden " TROMLEK_STRING(TROMLEK_SYMBOL(table, number)) "\n" TROMLEK_STRING(                                   \
                         TROMLEK_SYMBOL(                                                                                             \
                             table,                                                                                                  \
                             number)) ":\n"                                                                                          \
                                      ".incbin \"" path "\"\n"                                                                       \
                                      ".globl " TROMLEK_STRING(TROMLEK_SYMBOL(                                                       \
                                          table,                                                                                     \
                                          number)) "_end\n"                                                                          \
                                                   ".hidden " TROMLEK_STRING(TROMLEK_SYMBOL(table, number)) "_end\n" TROMLEK_STRING( \
                                                       TROMLEK_SYMBOL(table, number)) "_end:\n"                                      \
                                                                                      ".byte 0\n"                                    \
                                                                                      ".popsection\n");                              \
    extern "C" __attribute__((visibility("hidden"))) const char TROMLEK_SYMBOL(table, number)[];                                     \
    extern "C" __attribute__((visibility("hidden"))) const char TROMLEK_SYMBOL(table, number##_end)[];

#define TROMLEK_EMBED_ENTRY(table, number, key)                                                              \
    {key,                                                                                                    \
     {TROMLEK_SYMBOL(table, number),                                                                         \
      static_cast<std::int32_t>(TROMLEK_SYMBOL(table, number##_end) - TROMLEK_SYMBOL(table, number))}},
