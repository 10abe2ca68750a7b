// SPDX-License-Identifier: ISC
// A small site for onlook's process tests: onlook.cfg beside the program
// (by argv[0]), a daemon root holding etc/group, and the online-user
// segment, run under a clock frozen at 10.000100 s after the epoch.
#pragma once

#include <string>
#include <vector>

#include "lister/slot.h"
#include "sandbox.h"

namespace site {

inline constexpr const char* NOW = "1970-01-01 00:00:10.000100";
inline constexpr int NOW_SEC = 10;
inline constexpr int NOW_USEC = 100;

// The configuration the listing tests share: ghost hidden, and masked
// everything under /site/private (the word less its last byte is the
// prefix, so /site/privateer too).
inline constexpr const char* HIDING_CONFIG =
    "ksrootpath = @ROOT@\n"
    "hiddenusers = ghost\n"
    "maskeddirectories = /site/private/\n";

struct Session {
    std::string user;
    int group_id = 100;
    std::string caption = "";
    std::string command = "";
    std::string path = "/";
    unsigned bytes_done = 0;
    int activity_sec = NOW_SEC;
    int activity_usec = 0;
    int in_use = 1;
};

// Texts are copied up to their field's width; one that fills its field
// exactly has no NUL.
OnlineSlot slot(const Session& session);

struct Site {
    // onlook.cfg; "@ROOT@" stands for the daemon root that holds etc/group.
    std::string config = "ksrootpath = @ROOT@\n";
    bool has_config = true;
    std::string group = "users:x:100:\nstaff:x:50:\n";
    bool has_segment = true;
    std::vector<OnlineSlot> slots;
    size_t segment_size = 0;       // 0: the slots' size
    std::string raw_segment;       // used instead of `slots` when not empty
    int segment_mode = 0600;
    bool drop_ipc_owner = false;
    std::vector<std::string> env;  // added to the frozen-clock environment, e.g. "FLAGS=1"
    // Files at fixed absolute paths, e.g. {"/bin/onlook.cfg", ...}: a private root.
    std::vector<std::pair<std::string, std::string>> root_files;
};

// Runs onlook with `args` after the program path, started as
// <site dir>/bin/onlook so that it reads <site dir>/bin/onlook.cfg.
sandbox::Result run(const Site& site, const std::vector<std::string>& args = {});

// The same, starting `exe` (onlook, or a shell that starts it) with an
// argument vector of the caller's own, argv[0] included, in the working
// directory `cwd`. "@DIR@" in argv and cwd stands for the site directory,
// whose bin/onlook is the program and bin/onlook.cfg its configuration.
sandbox::Result run_as(const Site& site, const std::string& exe, const std::vector<std::string>& argv,
                       const std::string& cwd);

}  // namespace site
