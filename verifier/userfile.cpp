// SPDX-License-Identifier: ISC
#include "userfile.h"

#include <sys/types.h>

#include <cstdlib>
#include <new>

bool userline(std::string_view line, std::string_view name, std::string_view& stored)
{
    // Cheapest tests first: this runs on every line of the file.
    size_t n = name.size();
    if (line.size() <= n || line[n] != ':' || line.compare(0, n, name) != 0)
        return false;
    // A name holding ':' would stop at its own first ':' in the line.
    if (name.find(':') != std::string_view::npos)
        return false;
    std::string_view rest = line.substr(n + 1);
    stored = rest.substr(0, rest.find(':'));
    return true;
}

UserEntry finduser(FILE* file, std::string_view name)
{
    UserEntry entry;
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t got;
    // getline fails, rather than throws, when a line can't be held: that
    // ends the lookup too.
    while ((got = getline(&buffer, &capacity, file)) > 0) {
        std::string_view line(buffer, got);
        if (line.back() == '\n') {
            line.remove_suffix(1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
        } else if (ferror(file)) {
            break;
        }
        std::string_view stored;
        if (userline(line, name, stored)) {
            entry.found = true;
            // A stored value too large to copy is left empty, which no
            // hash equals, so the line still gives no match.
            try {
                entry.stored.assign(stored);
            } catch (const std::bad_alloc&) {
                entry.stored.clear();
            }
            break;
        }
    }
    free(buffer);
    return entry;
}
