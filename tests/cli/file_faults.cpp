// Faults of the file system for a program started with this library in LD_PRELOAD, chosen by
// the variable TORVIK_FILE_FAULT:
//   rename  every rename fails with EXDEV, as a move onto another file system does;
//   fsync   an fsync of a regular file never returns, as on a disk that hangs: the program is
//           caught with its temporary file written and not renamed yet.
// Anything else, or nothing: the calls are the system's.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool fault_is(const char* fault)
{
    const char* chosen = std::getenv("TORVIK_FILE_FAULT");
    return chosen != nullptr && std::strcmp(chosen, fault) == 0;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    if (fault_is("rename")) {
        errno = EXDEV;
        return -1;
    }
    static const auto system_rename = next<int (*)(const char*, const char*)>("rename");
    return system_rename(from, to);
}

extern "C" int fsync(int fd)
{
    struct stat status {};
    if (fault_is("fsync") && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        for (;;)
            ::pause(); // until the process ends
    static const auto system_fsync = next<int (*)(int)>("fsync");
    return system_fsync(fd);
}
