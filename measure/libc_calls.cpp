/*
 * Interposes on C library functions by defining them under their own names, so that a call lands
 * here, adds one to that function's counter and goes on to the next definition. The position of a
 * name in `counted` ties everything together: it picks the counter in `calls` and the cached
 * pointer in `found`. The printing functions with a format are counted by hand and sent to their
 * va_list forms instead. The reading functions at the end use the same tables. Counters only rise,
 * so a measurement is the difference between two readings.
 */
#include "libc_calls.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

// One counter a function, in the order of `counted`.
constexpr const char *counted[] = {
    "clock_gettime", "gettimeofday", "nanosleep", "open", "open64", "__open_2", "__open64_2",
    "close", "mmap", "mmap64", "munmap", "fopen", "fopen64", "fseek", "fread", "fclose",
    "fwrite", "fflush", "printf", "fprintf", "puts", "putc", "putchar", "exit",
    "ioctl", "snprintf", "strerror", "__errno_location", "memcpy", "memset", "strcmp", "strlen", "strnlen",
};
// Taken from the array itself, so a name added to `counted` also sizes the counters and the
// pointer cache.
constexpr size_t counted_count = sizeof counted / sizeof counted[0];
uint64_t calls[counted_count];

// The next definition, looked up once a function.
void *found[sizeof counted / sizeof counted[0]];

// RTLD_NEXT starts the search after the object holding this code, so a wrapper does not find
// itself and recurse. The pointer is kept after the first successful lookup. The caller must give
// the name's own index, since the name is used for the lookup alone.
template <typename Function>
Function next(const char *name, size_t index)
{
    ++calls[index];
    if (found[index] == nullptr) {
        found[index] = dlsym(RTLD_NEXT, name);
    }
    return reinterpret_cast<Function>(found[index]);
}

// A linear search that the compiler can run: "clock_gettime" gives 0 and "gettimeofday" gives 1.
constexpr size_t index_of(const char *name)
{
    for (size_t i = 0; i < counted_count; ++i) {
        if (__builtin_strcmp(counted[i], name) == 0) {
            return i;
        }
    }
    return counted_count;  // not listed: fails to compile below
}

}  // namespace

// The pointer type comes from the library's own declaration, so it cannot drift from the header.
// Passing the index as a template argument forces the search to happen while compiling.
#define FORWARD(name) next<decltype(&::name)>(#name, index_of_checked<index_of(#name)>())

// A static_assert cannot test a function parameter, hence the template parameter: a name missing
// from `counted` stops the build.
template <size_t index>
constexpr size_t index_of_checked()
{
    static_assert(index < counted_count, "every forwarded function is counted");
    return index;
}

extern "C" {

int clock_gettime(clockid_t clock, struct timespec *now) { return FORWARD(clock_gettime)(clock, now); }
int gettimeofday(struct timeval *__restrict now, void *__restrict zone)
{
    return next<int (*)(struct timeval *, void *)>("gettimeofday", index_of("gettimeofday"))(now, zone);
}
int nanosleep(const struct timespec *length, struct timespec *rest) { return FORWARD(nanosleep)(length, rest); }

int open(const char *path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    // A caller need not pass a mode without O_CREAT, and reading an absent argument is undefined,
    // so 0 is forwarded then.
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(more, int)) : 0;
    va_end(more);
    return next<int (*)(const char *, int, ...)>("open", index_of("open"))(path, flags, mode);
}
int open64(const char *path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(more, int)) : 0;
    va_end(more);
    return next<int (*)(const char *, int, ...)>("open64", index_of("open64"))(path, flags, mode);
}
// glibc's fortified headers call this two-argument form for an open without a mode, so there is no
// variable argument to read.
int __open_2(const char *path, int flags)
{
    return next<int (*)(const char *, int)>("__open_2", index_of("__open_2"))(path, flags);
}
int __open64_2(const char *path, int flags)
{
    return next<int (*)(const char *, int)>("__open64_2", index_of("__open64_2"))(path, flags);
}
int close(int descriptor) { return FORWARD(close)(descriptor); }
void *mmap(void *address, size_t length, int prot, int flags, int descriptor, off_t offset)
{
    return next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap", index_of("mmap"))(
        address, length, prot, flags, descriptor, offset);
}
void *mmap64(void *address, size_t length, int prot, int flags, int descriptor, off64_t offset)
{
    return next<void *(*)(void *, size_t, int, int, int, off64_t)>("mmap64", index_of("mmap64"))(
        address, length, prot, flags, descriptor, offset);
}
int munmap(void *address, size_t length) { return FORWARD(munmap)(address, length); }

FILE *fopen(const char *__restrict path, const char *__restrict mode)
{
    return next<FILE *(*)(const char *, const char *)>("fopen", index_of("fopen"))(path, mode);
}
FILE *fopen64(const char *__restrict path, const char *__restrict mode)
{
    return next<FILE *(*)(const char *, const char *)>("fopen64", index_of("fopen64"))(path, mode);
}
int fseek(FILE *stream, long position, int whence) { return FORWARD(fseek)(stream, position, whence); }
size_t fread(void *__restrict bytes, size_t size, size_t count, FILE *__restrict stream)
{
    return FORWARD(fread)(bytes, size, count, stream);
}
int fclose(FILE *stream) { return FORWARD(fclose)(stream); }
size_t fwrite(const void *__restrict bytes, size_t size, size_t count, FILE *__restrict stream)
{
    return FORWARD(fwrite)(bytes, size, count, stream);
}
int fflush(FILE *stream) { return FORWARD(fflush)(stream); }
// A va_list cannot be handed to another variadic function, so this counts directly and calls
// vprintf. That name is not in `counted`, so the call is counted once, and the slot in `found`
// stays unused.
int printf(const char *__restrict pattern, ...)
{
    ++calls[index_of("printf")];
    va_list arguments;
    va_start(arguments, pattern);
    const int written = vprintf(pattern, arguments);
    va_end(arguments);
    return written;
}
int fprintf(FILE *__restrict stream, const char *__restrict pattern, ...)
{
    ++calls[index_of("fprintf")];
    va_list arguments;
    va_start(arguments, pattern);
    const int written = vfprintf(stream, pattern, arguments);
    va_end(arguments);
    return written;
}
int puts(const char *text) { return FORWARD(puts)(text); }
int ioctl(int descriptor, unsigned long request, ...)
{
    va_list more;
    va_start(more, request);
    // Taken as one pointer whatever the request is, and passed on unchanged.
    void *argument = va_arg(more, void *);
    va_end(more);
    return next<int (*)(int, unsigned long, ...)>("ioctl", index_of("ioctl"))(descriptor, request, argument);
}
int snprintf(char *__restrict text, size_t capacity, const char *__restrict pattern, ...)
{
    ++calls[index_of("snprintf")];
    va_list arguments;
    va_start(arguments, pattern);
    const int written = vsnprintf(text, capacity, pattern, arguments);
    va_end(arguments);
    return written;
}
char *strerror(int error) { return FORWARD(strerror)(error); }
// With glibc, errno is a macro around this call, so each read or write of errno in a counted
// library adds one.
int *__errno_location() noexcept { return FORWARD(__errno_location)(); }
// Compilers may expand small copies in place; only copies that remain real calls are counted.
void *memcpy(void *__restrict to, const void *__restrict from, size_t length) noexcept
{
    return FORWARD(memcpy)(to, from, length);
}
void *memset(void *to, int byte, size_t length) noexcept { return FORWARD(memset)(to, byte, length); }
int strcmp(const char *a, const char *b) noexcept { return FORWARD(strcmp)(a, b); }
size_t strlen(const char *text) noexcept { return FORWARD(strlen)(text); }
size_t strnlen(const char *text, size_t limit) noexcept { return FORWARD(strnlen)(text, limit); }
int putc(int c, FILE *stream) { return FORWARD(putc)(c, stream); }
int putchar(int c) { return FORWARD(putchar)(c); }
void exit(int status)
{
    next<void (*)(int)>("exit", index_of("exit"))(status);
    // The plain function pointer has lost the promise that exit does not return, so it is restated
    // here.
    __builtin_unreachable();
}

}  // extern "C"

namespace libc_calls {

uint64_t total()
{
    uint64_t sum = 0;
    for (const uint64_t n : calls) {
        sum += n;
    }
    return sum;
}

// The search runs on the caller's string, and 0 means either a listed function that was not called
// or a name that is not listed.
uint64_t of(const char *function)
{
    const size_t index = index_of(function);
    return index < counted_count ? calls[index] : 0;
}

// The table is static, so the caller must not free it; `count` is written without a test and must
// not be null.
const char *const *names(size_t *count)
{
    *count = counted_count;
    return counted;
}

}  // namespace libc_calls
