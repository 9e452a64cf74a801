// Preloaded into the real executable by tests: makes one file behave as on a dead share or in a
// race, so that the program's exit can be tested while a picture worker is stuck.
//   PICTLINK_SHIM_TARGET  the end of the path to act on, e.g. "/5.jpg"
//   PICTLINK_SHIM_MODE    "stall": the first open or stat of the target never returns
//                         "fifo": just before the first open of the target, the FIFO at
//                         "<target>.fifo" is renamed over it, as between a check and the open
// It writes "shim: stalled" or "shim: fifo in place" to standard error when it acts. Plain C
// calls only: it runs inside any call of the program.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool targeted(const char *path)
{
    const char *target = std::getenv("PICTLINK_SHIM_TARGET");
    if (!target || !path)
        return false;
    const size_t n = std::strlen(path), m = std::strlen(target);
    return n >= m && std::strcmp(path + n - m, target) == 0;
}

bool mode(const char *name)
{
    const char *m = std::getenv("PICTLINK_SHIM_MODE");
    return m && std::strcmp(m, name) == 0;
}

void say(const char *text)
{
    [[maybe_unused]] const ssize_t n = ::write(2, text, std::strlen(text));
}

void stallIfTargeted(const char *path)
{
    if (!targeted(path) || !mode("stall"))
        return;
    say("shim: stalled\n");
    for (;;) {
        timespec t{3600, 0};
        ::nanosleep(&t, nullptr);
    }
}

bool g_swapped = false;

void beforeOpen(const char *path)
{
    stallIfTargeted(path);
    if (!targeted(path) || !mode("fifo") || g_swapped)
        return;
    g_swapped = true;
    char fifo[4096];
    std::snprintf(fifo, sizeof fifo, "%s.fifo", path);
    if (::rename(fifo, path) == 0)
        say("shim: fifo in place\n");
}

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t modeArgument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

#define SHIM_OPEN(name)                                                                            \
    int name(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t m = modeArgument(flags, args);                                                \
        va_end(args);                                                                              \
        beforeOpen(path);                                                                          \
        return next<int (*)(const char *, int, ...)>(#name)(path, flags, m);                       \
    }
SHIM_OPEN(open)
SHIM_OPEN(open64)

#define SHIM_OPENAT(name)                                                                          \
    int name(int dir, const char *path, int flags, ...)                                            \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t m = modeArgument(flags, args);                                                \
        va_end(args);                                                                              \
        beforeOpen(path);                                                                          \
        return next<int (*)(int, const char *, int, ...)>(#name)(dir, path, flags, m);             \
    }
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)

#define SHIM_STAT(name, type)                                                                      \
    int name(const char *path, type *st) noexcept                                                  \
    {                                                                                              \
        stallIfTargeted(path);                                                                     \
        return next<int (*)(const char *, type *)>(#name)(path, st);                               \
    }
SHIM_STAT(stat, struct stat)
SHIM_STAT(stat64, struct stat64)
SHIM_STAT(lstat, struct stat)
SHIM_STAT(lstat64, struct stat64)

int statx(int dir, const char *path, int flags, unsigned mask, struct statx *st) noexcept
{
    stallIfTargeted(path);
    return next<int (*)(int, const char *, int, unsigned, struct statx *)>("statx")(
        dir, path, flags, mask, st);
}

int fstatat(int dir, const char *path, struct stat *st, int flags) noexcept
{
    stallIfTargeted(path);
    return next<int (*)(int, const char *, struct stat *, int)>("fstatat")(dir, path, st, flags);
}

int fstatat64(int dir, const char *path, struct stat64 *st, int flags) noexcept
{
    stallIfTargeted(path);
    return next<int (*)(int, const char *, struct stat64 *, int)>("fstatat64")(dir, path, st,
                                                                               flags);
}

} // extern "C"
