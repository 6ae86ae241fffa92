// The WebAssembly build only: the system's reasons (strerror) in the words
// of the native build's C library, so that standard error reads the same
// under node as on Linux.  The program's strerror is this one (the linker
// wraps it, -Wl,--wrap=strerror); a reason that a file call can't give
// keeps the WebAssembly C library's words.
#include <cerrno>
#include <cstring>

extern "C" {
char* __real_strerror(int error);
char* __wrap_strerror(int error);
}

namespace
{

struct reason {
    int error;
    const char* text;
};

// Only where the two C libraries' words differ.
constexpr reason reasons[] = {
    {EBUSY, "Device or resource busy"},
    {EDEADLK, "Resource deadlock avoided"},
    {EDQUOT, "Disk quota exceeded"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {EIO, "Input/output error"},
    {ELOOP, "Too many levels of symbolic links"},
    {EMFILE, "Too many open files"},
    {ENAMETOOLONG, "File name too long"},
    {ENOMEM, "Cannot allocate memory"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {EOPNOTSUPP, "Operation not supported"},
    {EOVERFLOW, "Value too large for defined data type"},
    {ESPIPE, "Illegal seek"},
    {ETIMEDOUT, "Connection timed out"},
    {EXDEV, "Invalid cross-device link"},
};

} // namespace

char* __wrap_strerror(int error)
{
    for (const reason& r : reasons)
        if (r.error == error)
            // strerror's own type; the text is never written through it.
            return const_cast<char*>(r.text);
    return __real_strerror(error);
}
