// SPDX-License-Identifier: ISC
// The online-user segment as the daemon lays it out: an array of fixed-size
// slots from byte 0, no header. This header is the one place that fixes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// System V key under which the daemon publishes the segment.
inline constexpr int ONLINE_KEY = 0xDEAD;

struct OnlineSlot {
    char caption[64];    // free text, third list column
    char username[24];
    char command[512];   // current command line, verb first
    char path[256];      // current directory, tested against masked directories
    int32_t group_id;
    int32_t reserved;    // not read by the lister
    int32_t activity_sec;   // start of the current transfer or idle period
    int32_t activity_usec;
    uint32_t bytes_done;    // bytes moved in the current transfer
    int32_t in_use;         // 0: free slot
};

static_assert(sizeof(OnlineSlot) == 880);
static_assert(offsetof(OnlineSlot, caption) == 0);
static_assert(offsetof(OnlineSlot, username) == 64);
static_assert(offsetof(OnlineSlot, command) == 88);
static_assert(offsetof(OnlineSlot, path) == 600);
static_assert(offsetof(OnlineSlot, group_id) == 856);
static_assert(offsetof(OnlineSlot, activity_sec) == 864);
static_assert(offsetof(OnlineSlot, activity_usec) == 868);
static_assert(offsetof(OnlineSlot, bytes_done) == 872);
static_assert(offsetof(OnlineSlot, in_use) == 876);

// A slot text ends at its first NUL or at the end of its field, whatever
// the field holds: nothing past the field is ever read.
template <size_t N>
std::string_view fieldtext(const char (&field)[N])
{
    return std::string_view(field, strnlen(field, N));
}
