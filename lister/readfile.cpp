// SPDX-License-Identifier: ISC
#include "readfile.h"

#include "hugepages.h"

#include <unistd.h>

#include <cerrno>
#include <new>

int readwhole(int fd, size_t expected, FileBytes& into)
{
    into.size = 0;
    // A file can be larger than any buffer the process may have: that is a
    // failure to read it, never an abort.
    into.data.reset(new (std::nothrow) char[expected == 0 ? 1 : expected]);
    if (!into.data)
        return ENOMEM;
    hugepages(into.data.get(), expected);
    while (into.size < expected) {
        ssize_t n = read(fd, into.data.get() + into.size, expected - into.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        into.size += static_cast<size_t>(n);
    }
    return 0;
}
