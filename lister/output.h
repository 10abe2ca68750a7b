// Standard output: fully buffered, and a failed write is never a success.
#pragma once

#include <string>
#include <string_view>

// Appends a text taken from the segment, the group file or the command line
// with each carriage return and line feed written as a blank, so that no
// text can end a line early or add one.
void putcrlfblanked(std::string& out, std::string_view text);

// Flushes standard output and ends the process: with `status`, or with 1
// when any output could not be written.
[[noreturn]] void endrun(int status);
