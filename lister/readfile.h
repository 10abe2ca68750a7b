// SPDX-License-Identifier: ISC
// Reading a whole file into one buffer, for the configuration and the group
// file; each caller decides what a failure means to it.
#pragma once

#include <cstddef>
#include <memory>

struct FileBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;  // bytes read
};

// Reads the open file `fd` from its current offset, up to `expected` bytes
// (the size its status reports), into `into`. A file that turns out shorter
// gives what it holds. Returns 0, or the errno of the failure: ENOMEM when
// no buffer of that size can be had, a read's error otherwise, with the
// bytes read before it still in `into`.
int readwhole(int fd, size_t expected, FileBytes& into);
