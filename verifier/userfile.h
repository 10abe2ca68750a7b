// Finding a user's line in the daemon's user file (passwd(5) form), as
// functions over bytes with no I/O inside: the program reads the file in
// blocks and feeds them here, so the lookup can be fuzzed on its own.
#pragma once

#include <string>
#include <string_view>

// Whether `line`, one whole line without its line end (LF, or CR LF), is the
// line of user `name`: it holds a ':' and the text before its first ':' is
// exactly `name`. If so, `stored` is set to the text after that ':' up to the
// next ':' or the end of the line, pointing into `line`.
bool userline(std::string_view line, std::string_view name, std::string_view& stored);

// The state of one lookup between blocks of the file.
struct UserScan {
    std::string carry;      // start of a line that runs on past the block read so far
    bool skipping = false;  // the line running on can't be the user's; its bytes are not kept
    bool found = false;     // the user's line has been found
    std::string stored;     // its stored value, once found
};

// Feeds the next block of the file, in file order. Returns true once the
// user's line is found (then nothing more needs to be read).
bool scanblock(UserScan& scan, std::string_view block, std::string_view name);

// At the end of the file: tests a last line that had no line end.
void scanend(UserScan& scan, std::string_view name);
