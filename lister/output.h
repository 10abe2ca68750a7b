// Standard output: fully buffered, and a failed write is never a success.
#pragma once

#include <string>
#include <string_view>

// Appends a text taken from the segment or the group file, with carriage
// returns and line feeds written as blanks so no text can break a line.
void putfield(std::string& out, std::string_view text);

// Flushes standard output and ends the process: with `status`, or with 1
// when any output could not be written.
[[noreturn]] void endrun(int status);
