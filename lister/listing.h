// The session listing: which sessions are shown, what each is doing, and
// the two output forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "slot.h"

extern const unsigned char* user;  // the attached segment: slot 0's first byte
extern int onlineusers;            // sessions printed so far in this run

// 1 when a word of the blank-separated `list` is exactly `name`.
int16_t strcomp(std::string_view list, std::string_view name);

// 1 when `path` begins with a word of `list` less that word's last byte.
int16_t matchpath(std::string_view list, std::string_view path);

// Number of printable bytes (0x20-0x7E) at the start of `text`.
int strplen(std::string_view text);

// Appends to `out` what one slot, copied out of the segment, shows at the
// time now_sec.now_usec: a list line when `wanted` is null, else its part of
// the single-user line for `wanted`. Returns whether it showed the session.
bool showslot(const OnlineSlot& slot, int32_t now_sec, int32_t now_usec, const char* wanted, std::string& out);

// Prints the sessions of the first `slotcount` slots of the segment at
// `user`: list mode when `mode` is 0, else single-user mode for `wanted`.
void showusers(size_t slotcount, int mode, const char* wanted);
