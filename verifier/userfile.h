// SPDX-License-Identifier: ISC
// Finding a user's line in the daemon's user file (passwd(5) form). The
// reader takes any open stream, so the lookup can be fuzzed on bytes in
// memory as well as run on the real file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Whether `line`, one whole line without its line end (LF, or CR LF), is the
// line of user `name`: it holds a ':' and the text before its first ':' is
// exactly `name`. If so, `stored` is set to the text after that ':' up to the
// next ':' or the end of the line, pointing into `line`.
bool userline(std::string_view line, std::string_view name, std::string_view& stored);

// The answer of one lookup.
struct UserEntry {
    bool found = false;  // the user's line was found
    std::string stored;  // its stored value, once found
};

// Reads `file` from where it stands, one whole line at a time, and stops at
// the first line of user `name`. A line ends with LF, and a CR just before
// the LF belongs to the line end; a last line without LF is a line too, its
// last CR kept. A read error ends the lookup like the end of the file, and
// a line it cut short is not tested. Memory: the longest line read.
UserEntry finduser(FILE* file, std::string_view name);
