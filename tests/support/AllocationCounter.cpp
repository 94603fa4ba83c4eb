#include "support/AllocationCounter.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <threads.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Libraries the engine uses (the FFT library above all) allocate through the C functions, not
// through operator new, so the test program puts its own C allocation functions in front of the
// C library's. Each counts and then calls the next definition in the lookup order: the C
// library's in a plain build, the sanitizer runtime's under AddressSanitizer or
// ThreadSanitizer, whose own bookkeeping so stays whole.

thread_local bool countAllocations = false;

// Nothing here uses std::atomic: the out-of-line copies of its members that the linker keeps
// may come from an instrumented file. The GCC builtins below are always inline.
namespace
{
int allocations = 0;
int locks = 0;

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using MemalignFn = void* (*)(size_t, size_t);
using PosixMemalignFn = int (*)(void**, size_t, size_t);
using MutexFn = int (*)(pthread_mutex_t*);

// The next definitions in the lookup order. Zero-initialised, so usable by the first allocation
// of the process, before any constructor has run.
struct Next
{
    MallocFn malloc;
    CallocFn calloc;
    ReallocFn realloc;
    FreeFn free;
    MemalignFn memalign;
    PosixMemalignFn posixMemalign;
    MemalignFn alignedAlloc;
    MallocFn valloc;
    MallocFn pvalloc;
    MutexFn mutexLock;
    MutexFn mutexTryLock;
    bool ready;
};
Next next;

template <typename T> T get(const T& slot)
{
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

// The symbol lookup may itself allocate. What a thread asks for while it looks the functions up
// comes from this static arena, never freed; a block there is told by its address.
constexpr size_t arenaSize = 64 * 1024;
alignas(64) unsigned char arena[arenaSize];
size_t arenaUsed = 0;
thread_local bool resolving = false;

void* fromArena(size_t size, size_t alignment = alignof(std::max_align_t))
{
    if (alignment < alignof(std::max_align_t))
        alignment = alignof(std::max_align_t);
    size_t at = __atomic_load_n(&arenaUsed, __ATOMIC_RELAXED);
    for (;;)
    {
        const size_t start = (at + alignment - 1) & ~(alignment - 1);
        if (start > arenaSize || size > arenaSize - start)
            return nullptr;
        if (__atomic_compare_exchange_n(&arenaUsed, &at, start + size, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
        {
            // Where the block comes from is hidden from the optimiser: with the whole program in
            // view it would follow an arena block into operator delete and warn of freeing an
            // object that was never allocated, which release() never does.
            void* block = arena + start;
            __asm__("" : "+r"(block));
            return block;
        }
    }
}

bool inArena(const void* p)
{
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(arena);
    return a >= base && a < base + arenaSize;
}

template <typename Fn> void lookUp(Fn& slot, const char* name)
{
    __atomic_store_n(&slot, reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)), __ATOMIC_RELEASE);
}

// False while this thread is inside the lookup (the caller then serves the request from the
// arena). Threads that race here each look the same functions up, which is harmless.
bool resolve()
{
    if (get(next.ready))
        return true;
    if (resolving)
        return false;
    resolving = true;
    lookUp(next.malloc, "malloc");
    lookUp(next.calloc, "calloc");
    lookUp(next.realloc, "realloc");
    lookUp(next.free, "free");
    lookUp(next.memalign, "memalign");
    lookUp(next.posixMemalign, "posix_memalign");
    lookUp(next.alignedAlloc, "aligned_alloc");
    lookUp(next.valloc, "valloc");
    lookUp(next.pvalloc, "pvalloc");
    lookUp(next.mutexLock, "pthread_mutex_lock");
    lookUp(next.mutexTryLock, "pthread_mutex_trylock");
    resolving = false;
    if (next.malloc == nullptr || next.free == nullptr || next.calloc == nullptr || next.realloc == nullptr ||
        next.memalign == nullptr || next.posixMemalign == nullptr || next.alignedAlloc == nullptr ||
        next.mutexLock == nullptr || next.mutexTryLock == nullptr)
        std::abort(); // no allocator behind this one: nothing can work
    __atomic_store_n(&next.ready, true, __ATOMIC_RELEASE);
    return true;
}

// A lock that the lookup itself takes cannot wait for the functions being looked up. The C11
// mutex functions lock the same mutex through the C library's own code, which does not come
// back here: the C library's mtx_t is a pthread mutex under another name. Their results carry
// less detail: an error other than a busy mutex comes back as EINVAL.
static_assert(sizeof(mtx_t) == sizeof(pthread_mutex_t) && alignof(mtx_t) == alignof(pthread_mutex_t));
int lockDuringLookUp(pthread_mutex_t* mutex, bool tryOnly)
{
    auto* c11 = reinterpret_cast<mtx_t*>(mutex);
    switch (tryOnly ? mtx_trylock(c11) : mtx_lock(c11))
    {
    case thrd_success:
        return 0;
    case thrd_busy:
        return EBUSY;
    case thrd_nomem:
        return ENOMEM;
    default:
        return EINVAL;
    }
}

// Looks the functions up before main, while the program has one thread: the lookup allocates
// and may lock, which no counted scope must see, and no two threads race into it. An allocation
// made before this (by a library's own start-up) has looked them up already.
__attribute__((constructor(101))) void lookUpBeforeMain()
{
    resolve();
}

void count()
{
    if (countAllocations)
        __atomic_fetch_add(&allocations, 1, __ATOMIC_RELAXED);
}

void countLock()
{
    if (countAllocations)
        __atomic_fetch_add(&locks, 1, __ATOMIC_RELAXED);
}

void* plainAllocate(size_t size)
{
    if (!resolve())
        return fromArena(size);
    return get(next.malloc)(size);
}

void* alignedAllocate(size_t alignment, size_t size)
{
    if (!resolve())
        return fromArena(size, alignment);
    void* p = nullptr;
    return get(next.posixMemalign)(&p, alignment, size) == 0 ? p : nullptr;
}

void release(void* p)
{
    if (p == nullptr || inArena(p))
        return;
    resolve();
    if (FreeFn f = get(next.free); f != nullptr) // null only inside this thread's first lookup
        f(p);
}

void* allocate(size_t size)
{
    count();
    void* p = plainAllocate(size != 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateNoThrow(size_t size) noexcept
{
    count();
    return plainAllocate(size != 0 ? size : 1);
}

void* allocateAligned(size_t size, std::align_val_t alignment)
{
    count();
    const size_t a =
        static_cast<size_t>(alignment) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(alignment);
    void* p = alignedAllocate(a, size != 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

extern "C"
{
    void* malloc(size_t size) noexcept
    {
        count();
        return plainAllocate(size);
    }

    void* calloc(size_t n, size_t size) noexcept
    {
        count();
        if (!resolve())
        {
            // The arena is static, so zeroed already.
            if (size != 0 && n > SIZE_MAX / size)
                return nullptr;
            return fromArena(n * size);
        }
        return get(next.calloc)(n, size);
    }

    void* realloc(void* p, size_t size) noexcept
    {
        count();
        if (p != nullptr && inArena(p))
        {
            // An arena block keeps no length: copy what may lie behind it within the arena.
            void* q = plainAllocate(size);
            if (q != nullptr)
            {
                const size_t left = static_cast<size_t>(arena + arenaSize - static_cast<unsigned char*>(p));
                std::memcpy(q, p, size < left ? size : left);
            }
            return q;
        }
        if (!resolve())
            return p == nullptr ? fromArena(size) : nullptr;
        return get(next.realloc)(p, size);
    }

    void* reallocarray(void* p, size_t n, size_t size) noexcept
    {
        if (size != 0 && n > SIZE_MAX / size)
        {
            errno = ENOMEM;
            return nullptr;
        }
        return realloc(p, n * size);
    }

    void free(void* p) noexcept
    {
        release(p);
    }

    void* memalign(size_t alignment, size_t size) noexcept
    {
        count();
        if (!resolve())
            return fromArena(size, alignment);
        return get(next.memalign)(alignment, size);
    }

    int posix_memalign(void** out, size_t alignment, size_t size) noexcept
    {
        count();
        if (!resolve())
        {
            *out = fromArena(size, alignment);
            return *out != nullptr ? 0 : ENOMEM;
        }
        return get(next.posixMemalign)(out, alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size) noexcept
    {
        count();
        if (!resolve())
            return fromArena(size, alignment);
        return get(next.alignedAlloc)(alignment, size);
    }

    void* valloc(size_t size) noexcept
    {
        count();
        if (!resolve())
            return fromArena(size, 4096);
        MallocFn f = get(next.valloc);
        return f != nullptr ? f(size) : get(next.memalign)(4096, size);
    }

    void* pvalloc(size_t size) noexcept
    {
        count();
        const size_t rounded = (size + 4095) & ~static_cast<size_t>(4095);
        if (!resolve())
            return fromArena(rounded, 4096);
        MallocFn f = get(next.pvalloc);
        return f != nullptr ? f(size) : get(next.memalign)(4096, rounded);
    }
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        countLock();
        if (!resolve())
            return lockDuringLookUp(mutex, false);
        return get(next.mutexLock)(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept
    {
        countLock();
        if (!resolve())
            return lockDuringLookUp(mutex, true);
        return get(next.mutexTryLock)(mutex);
    }
} // extern "C"

void resetAllocationCount() noexcept
{
    __atomic_store_n(&allocations, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&locks, 0, __ATOMIC_RELAXED);
}

int lockCount() noexcept
{
    return __atomic_load_n(&locks, __ATOMIC_RELAXED);
}

int allocationCount() noexcept
{
    return __atomic_load_n(&allocations, __ATOMIC_RELAXED);
}

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, alignment);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, alignment);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
