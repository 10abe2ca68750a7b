// SPDX-License-Identifier: ISC
// benchgen: writes the inputs the benchmarks run on.
//   benchgen group FILE LINES
//       group(5) lines grp0000000:x:1000:... with ids 1000, 1001, ...
//   benchgen passwd FILE LINES PASSWORD SETTING
//       passwd(5) lines user0000000:HASH:... ; the last line's hash is
//       crypt(PASSWORD, SETTING). Prints the last line's user name.
//   benchgen segment SLOTS SPREAD
//       replaces the online-user segment (key 0xdead) by one of SLOTS
//       occupied slots, or of one free slot when SLOTS is 0. Slot k has
//       group id 1000 + (k * 7919) mod SPREAD, so its sessions spread over
//       the first SPREAD lines of a group file.
#include <crypt.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slot.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    perror(what);
    exit(1);
}

long number(const char* text)
{
    char* end = nullptr;
    long n = strtol(text, &end, 10);
    if (!*text || *end || n < 0) {
        fprintf(stderr, "benchgen: not a count: %s\n", text);
        exit(2);
    }
    return n;
}

FILE* create(const char* path)
{
    FILE* f = fopen(path, "w");
    if (!f)
        fail(path);
    static char buffer[1 << 20];
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    return f;
}

void finish(FILE* f, const char* path)
{
    if (fclose(f) != 0)
        fail(path);
}

void writegroup(const char* path, long lines)
{
    FILE* f = create(path);
    for (long i = 0; i < lines; i++)
        fprintf(f, "grp%07ld:x:%ld:user%07ld,user%07ld\n", i, 1000 + i, i, i + 1);
    finish(f, path);
}

void writepasswd(const char* path, long lines, const char* password, const char* setting)
{
    const char* hash = crypt(password, setting);
    if (!hash || *hash == '*') {
        fprintf(stderr, "benchgen: crypt refused the setting %s\n", setting);
        exit(1);
    }
    std::string stored = hash;
    // Every other line gets a hash of the same scheme, so lines look alike.
    const char* other = crypt("not the password", setting);
    std::string otherhash = other ? other : stored;
    FILE* f = create(path);
    for (long i = 0; i < lines; i++)
        fprintf(f, "user%07ld:%s:%ld:100:User %ld:/home/user%07ld:/bin/sh\n", i,
                i == lines - 1 ? stored.c_str() : otherhash.c_str(), 1000 + i, i, i);
    finish(f, path);
    printf("user%07ld\n", lines - 1);
}

template <size_t N>
void settext(char (&field)[N], const char* format, long value)
{
    snprintf(field, N, format, value);
}

void writesegment(long slots, long spread)
{
    int old = shmget(ONLINE_KEY, 0, 0);
    if (old >= 0 && shmctl(old, IPC_RMID, nullptr) != 0)
        fail("shmctl IPC_RMID");
    size_t count = std::max(slots, 1L);
    int id = shmget(ONLINE_KEY, count * sizeof(OnlineSlot), IPC_CREAT | IPC_EXCL | 0644);
    if (id < 0)
        fail("shmget");
    auto* table = static_cast<OnlineSlot*>(shmat(id, nullptr, 0));
    if (table == reinterpret_cast<void*>(-1))
        fail("shmat");
    memset(table, 0, count * sizeof(OnlineSlot));
    timeval now;
    gettimeofday(&now, nullptr);
    for (long k = 0; k < slots; k++) {
        OnlineSlot& s = table[k];
        settext(s.caption, "session %ld of the benchmark site", k);
        // One user in ten has a second session.
        settext(s.username, "user%07ld", k * 9 / 10);
        switch (k % 3) {
        case 0: settext(s.command, "STOR /incoming/release-%ld.tar.gz", k); break;
        case 1: settext(s.command, "RETR /pub/archive/volume-%ld.zip", k); break;
        default: settext(s.command, "LIST -la", k); break;
        }
        settext(s.path, k % 17 == 0 ? "/private/%ld" : "/pub/archive/%ld", k);
        s.group_id = static_cast<int32_t>(1000 + (k * 7919) % std::max(spread, 1L));
        s.activity_sec = static_cast<int32_t>(now.tv_sec - 1 - k % 3600);
        s.activity_usec = static_cast<int32_t>(k * 7 % 1000000);
        s.bytes_done = k % 3 == 2 ? 0 : static_cast<uint32_t>(1024 * (k % 100000 + 1));
        s.in_use = 1;
    }
    shmdt(table);
}

void usage()
{
    fprintf(stderr,
            "usage: benchgen group FILE LINES\n"
            "       benchgen passwd FILE LINES PASSWORD SETTING\n"
            "       benchgen segment SLOTS SPREAD\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "group" && argc == 4)
        writegroup(argv[2], number(argv[3]));
    else if (what == "passwd" && argc == 6)
        writepasswd(argv[2], number(argv[3]), argv[4], argv[5]);
    else if (what == "segment" && argc == 4)
        writesegment(number(argv[2]), number(argv[3]));
    else
        usage();
    return 0;
}
