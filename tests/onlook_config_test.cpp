// SPDX-License-Identifier: ISC
// onlook.cfg: where onlook finds it, how each line is read, the see-all
// switch and the root-path check. A value is observed through what it does:
// the hidden-users list decides which of a few probe users are listed.
#include <gtest/gtest.h>

#include <set>

#include "site.h"

namespace {

// Users whose presence tells which hidden-users value is in force, each with
// the line that lists it.
struct Probe {
    std::string user;
    std::string line;
};

const Probe PROBES[] = {
    {"bob", "bob|users||idle|00:00:00|\n"},
    {"alice", "alice|users||idle|00:00:00|\n"},
    {"", "|users||idle|00:00:00|\n"},
    {"bob\r", "bob |users||idle|00:00:00|\n"},  // a carriage return goes out as a blank
    {"\r", " |users||idle|00:00:00|\n"},
    {"bob\t", "bob\t|users||idle|00:00:00|\n"},
    {"=bob", "=bob|users||idle|00:00:00|\n"},
    {"a", "a|users||idle|00:00:00|\n"},
    {"=", "=|users||idle|00:00:00|\n"},
    {"b", "b|users||idle|00:00:00|\n"},
    {"Bob", "Bob|users||idle|00:00:00|\n"},
    {"bob  ", "bob  |users||idle|00:00:00|\n"},
};

site::Site probe_site(const std::string& config)
{
    site::Site s;
    s.config = "ksrootpath = @ROOT@\n" + config;
    for (const Probe& probe : PROBES)
        s.slots.push_back(site::slot({.user = probe.user}));
    return s;
}

// A line without effect leaves no hidden-users value, which hides the empty
// name alone, as an empty value does.
const std::set<std::string> NO_VALUE = {""};

struct LineCase {
    const char* what;
    std::string config;
    std::set<std::string> hidden;  // the probes that the value in force hides
};

const LineCase LINE_CASES[] = {
    {.what = "usual form", .config = "hiddenusers = bob\n", .hidden = {"bob"}},
    {.what = "blanks around the equals sign", .config = "hiddenusers   =   bob alice\n", .hidden = {"bob", "alice"}},
    {.what = "trailing blanks stay", .config = "hiddenusers = bob  \n", .hidden = {"bob", ""}},
    {.what = "carriage return stays", .config = "hiddenusers = bob\r\n", .hidden = {"bob\r"}},
    {.what = "one blank after the equals sign: empty", .config = "hiddenusers = \n", .hidden = {""}},
    {.what = "tabs as blanks", .config = "hiddenusers\t=\tbob\n", .hidden = {"bob"}},
    {.what = "leading blanks", .config = "  hiddenusers = bob\n", .hidden = {"bob"}},
    {.what = "leading tabs", .config = "\t\thiddenusers = bob\n", .hidden = {"bob"}},
    {.what = "key matched by its beginning", .config = "hiddenusersXYZ = bob\n", .hidden = {"bob"}},
    {.what = "word between key and equals sign", .config = "hiddenusers x = bob\n", .hidden = {"bob"}},
    {.what = "equals sign against the key", .config = "hiddenusers=  bob\n", .hidden = {"bob"}},
    {.what = "doubled equals sign", .config = "hiddenusers == bob\n", .hidden = {"bob"}},
    {.what = "equals signs apart", .config = "hiddenusers = = bob\n", .hidden = {"bob"}},
    {.what = "equals sign in the value", .config = "hiddenusers = =bob\n", .hidden = {"=bob"}},
    {.what = "assignment inside the value", .config = "hiddenusers = a = b\n", .hidden = {"a", "=", "b"}},
    {.what = "no blanks", .config = "hiddenusers=bob\n", .hidden = NO_VALUE},
    {.what = "no blank before the value", .config = "hiddenusers =bob\n", .hidden = NO_VALUE},
    {.what = "no blank before the equals sign", .config = "hiddenusers= bob\n", .hidden = NO_VALUE},
    {.what = "no equals sign", .config = "hiddenusers bob\n", .hidden = NO_VALUE},
    {.what = "no value", .config = "hiddenusers =\n", .hidden = NO_VALUE},
    {.what = "key alone", .config = "hiddenusers\n", .hidden = NO_VALUE},
    {.what = "no comment syntax, but no such key", .config = "#hiddenusers = bob\n", .hidden = NO_VALUE},
    {.what = "keys mind case", .config = "HIDDENUSERS = bob\n", .hidden = NO_VALUE},
    {.what = "key with a blank inside", .config = "hidden users = bob\n", .hidden = NO_VALUE},
    {.what = "unknown keys change nothing", .config = "headerfile = bob\nmaxusers = bob\n", .hidden = NO_VALUE},
    {.what = "later line wins", .config = "hiddenusers = a\nhiddenusers = b\n", .hidden = {"b"}},
    {.what = "last line without a line feed counts", .config = "hiddenusers = bob", .hidden = {"bob"}},
    {.what = "last line without a line feed, blanks kept", .config = "hiddenusers = bob alice  ",
     .hidden = {"bob", "alice", ""}},
    {.what = "lines around it do not disturb", .config = "x = 1\nhiddenusers = bob\ny = 2\n", .hidden = {"bob"}},
    {.what = "NUL ends a value like any text", .config = std::string("hiddenusers = bob\0alice\n", 24), .hidden = {"bob"}},
    {.what = "CR LF file", .config = "x = y\r\nhiddenusers = bob\r\n", .hidden = {"bob\r"}},
    {.what = "CR LF after a blank: the CR is a word of its own", .config = "hiddenusers = bob \r\n",
     .hidden = {"bob", "\r"}},
};

TEST(OnlookConfig, AssignmentLines)
{
    for (const LineCase& c : LINE_CASES) {
        std::string listed;
        size_t found = 0;
        for (const Probe& probe : PROBES)
            if (c.hidden.count(probe.user))
                found++;
            else
                listed += probe.line;
        EXPECT_EQ(found, c.hidden.size()) << c.what << ": a hidden name that is no probe";
        sandbox::expect(site::run(probe_site(c.config)), listed, 0, c.what);
    }
}

// ghost is hidden and bob's download masked, unless the caller sees all.
const char* SEES_ALL = "ghost|users||idle|00:00:00|\nbob|users||dnld|12.5|f\n";
const char* RULES_HOLD = "bob|users||idle|00:00:01|\n";

struct FlagsCase {
    const char* what;
    const char* flags = nullptr;  // null: FLAGS not set
    const char* line;
    const char* out;
};

const FlagsCase FLAGS_CASES[] = {
    {.what = "default set when FLAGS is unset", .line = "seeallflags = 1\n", .out = SEES_ALL},
    {.what = "default set, a letter of it", .line = "seeallflags = Z I\n", .out = SEES_ALL},
    {.what = "default set, no letter of it", .line = "seeallflags = Zz\n", .out = RULES_HOLD},
    {.what = "empty FLAGS", .flags = "", .line = "seeallflags = 1\n", .out = RULES_HOLD},
    {.what = "no common letter", .flags = "3", .line = "seeallflags = 1\n", .out = RULES_HOLD},
    {.what = "one common letter", .flags = "31", .line = "seeallflags = 1\n", .out = SEES_ALL},
    {.what = "letters mind case", .flags = "a", .line = "seeallflags = A\n", .out = RULES_HOLD},
    {.what = "empty value", .line = "seeallflags = \n", .out = RULES_HOLD},
    {.what = "no seeallflags line", .flags = "1", .line = "", .out = RULES_HOLD},
    {.what = "a blank in the value counts", .flags = " ", .line = "seeallflags = x y\n", .out = SEES_ALL},
    {.what = "last seeallflags line decides", .flags = "1", .line = "seeallflags = 1\nseeallflags = 2\n", .out = RULES_HOLD},
};

TEST(OnlookConfig, SeeAllSwitch)
{
    for (const FlagsCase& c : FLAGS_CASES) {
        site::Site s;
        s.config = std::string("ksrootpath = @ROOT@\nhiddenusers = ghost\nmaskeddirectories = /private/\n") + c.line;
        if (c.flags)
            s.env.push_back(std::string("FLAGS=") + c.flags);
        s.slots = {site::slot({.user = "ghost"}),
                   site::slot({.user = "bob", .command = "RETR f", .path = "/private/x", .bytes_done = 12800,
                               .activity_sec = 9, .activity_usec = 100})};
        sandbox::expect(site::run(s), c.out, 0, c.what);
    }
}

// The group file is read from the root path; when the root cannot be
// queried, from /etc/group as onlook sees it. A private root gives that
// /etc/group a group of its own, so the two are told apart.
struct RootCase {
    const char* what;
    std::string config;
    const char* group;  // the name by which bob's group id is listed
};

const RootCase ROOT_CASES[] = {
    {.what = "existing directory", .config = "ksrootpath = @ROOT@\n", .group = "sitegroup"},
    {.what = "with a trailing slash", .config = "ksrootpath = @ROOT@/\n", .group = "sitegroup"},
    {.what = "missing directory", .config = "ksrootpath = @ROOT@/nowhere\n", .group = "hostgroup"},
    {.what = "a regular file", .config = "ksrootpath = @ROOT@/etc/group\n", .group = "hostgroup"},
    {.what = "trailing blank names another directory", .config = "ksrootpath = @ROOT@ \n", .group = "hostgroup"},
    {.what = "carriage return names another directory", .config = "ksrootpath = @ROOT@\r\n", .group = "hostgroup"},
    {.what = "empty value", .config = "ksrootpath = \n", .group = "hostgroup"},
    {.what = "no ksrootpath line", .config = "x = y\n", .group = "hostgroup"},
    {.what = "last line decides", .config = "ksrootpath = @ROOT@/nowhere\nksrootpath = @ROOT@\n", .group = "sitegroup"},
    {.what = "last line decides, even when it fails", .config = "ksrootpath = @ROOT@\nksrootpath = @ROOT@/nowhere\n",
     .group = "hostgroup"},
    // Kept whatever size the directory reports: /proc reports 0.
    // /proc//etc/group does not exist: a kept root without a group file.
    {.what = "directory whose size is 0", .config = "ksrootpath = /proc\n", .group = "NoGroup"},
};

TEST(OnlookConfig, RootPathCheck)
{
    for (const RootCase& c : ROOT_CASES) {
        site::Site s;
        s.config = c.config;
        s.group = "sitegroup:x:100:\n";
        s.root_files = {{"/etc/group", "hostgroup:x:100:\n"}};
        s.slots = {site::slot({.user = "bob"})};
        sandbox::expect(site::run(s), std::string("bob|") + c.group + "||idle|00:00:00|\n", 0, c.what);
    }
}

// A root directory is kept because it can be queried, whatever its size.
// /proc/PID/fd reports the process's count of open files as its size: a
// process with one open file gives a directory of size 1.
TEST(OnlookConfig, RootDirectoryOfSizeOneIsKept)
{
    site::Site s;
    s.has_config = false;
    s.env = {"PATH=/usr/bin:/bin"};
    s.root_files = {{"/etc/group", "hostgroup:x:100:\n"}};
    s.slots = {site::slot({.user = "bob"})};
    // The clock is frozen for every program here; sleep needs the real one.
    const char* script =
        "env -u LD_PRELOAD sleep 60 0<&- 2>&- >/dev/null & pid=$!\n"
        "tries=0; while [ \"$(stat -c %s /proc/$pid/fd 2>&1)\" != 1 ] && [ $tries -lt 1000 ]; do tries=$((tries+1)); done\n"
        "echo \"size $(stat -c %s /proc/$pid/fd/)\"\n"
        "printf 'ksrootpath = /proc/%s/fd\\n' $pid > \"$1\"/bin/onlook.cfg\n"
        "\"$1\"/bin/onlook; kill $pid";
    // Kept: its //etc/group does not exist. Emptied, it would be hostgroup.
    sandbox::expect(site::run_as(s, "/bin/sh", {"sh", "-c", script, "sh", "@DIR@"}, "/"),
                    "size 1\nbob|NoGroup||idle|00:00:00|\n", 0, "root of size 1");
}

// Where onlook looks for onlook.cfg, by the path it was started with.
struct LocateCase {
    const char* what;
    std::vector<std::string> argv;
    const char* cwd;
    const char* config;  // the file that must be read
};

const LocateCase LOCATE_CASES[] = {
    {.what = "bare name reads /bin/onlook.cfg", .argv = {"onlook"}, .cwd = "@DIR@", .config = "/bin/onlook.cfg"},
    {.what = "path with only a leading slash reads /bin/onlook.cfg", .argv = {"/onlook"}, .cwd = "@DIR@",
     .config = "/bin/onlook.cfg"},
    {.what = "relative path reads beside it", .argv = {"./onlook"}, .cwd = "@DIR@/bin", .config = "@DIR@/bin/onlook.cfg"},
    {.what = "full path reads beside it", .argv = {"@DIR@/bin/onlook"}, .cwd = "/", .config = "@DIR@/bin/onlook.cfg"},
    {.what = "another program name reads the same file", .argv = {"bin/who"}, .cwd = "@DIR@",
     .config = "@DIR@/bin/onlook.cfg"},
    {.what = "empty program path reads /bin/onlook.cfg", .argv = {""}, .cwd = "@DIR@", .config = "/bin/onlook.cfg"},
    {.what = "empty argument vector reads /bin/onlook.cfg, list mode", .argv = {}, .cwd = "@DIR@",
     .config = "/bin/onlook.cfg"},
};

TEST(OnlookConfig, LocatedByProgramPath)
{
    if (sandbox::wrapped())
        GTEST_SKIP() << "starts onlook by names that are not its path, which a wrapper would have to run";
    for (const LocateCase& c : LOCATE_CASES) {
        site::Site s;
        s.slots = {site::slot({.user = "bob"})};
        // The file that should be read lists bob; any other hides him.
        const std::string wanted = "ksrootpath = @ROOT@\n";
        const std::string other = "ksrootpath = @ROOT@\nhiddenusers = bob\n";
        bool at_bin = std::string(c.config) == "/bin/onlook.cfg";
        s.config = at_bin ? other : wanted;
        s.root_files = {{"/bin/onlook.cfg", at_bin ? wanted : other}};
        sandbox::expect(site::run_as(s, ONLOOK_BIN, c.argv, c.cwd), "bob|users||idle|00:00:00|\n", 0, c.what);
    }
}

TEST(OnlookConfig, MissingOrEmptyFileEndsTheRun)
{
    site::Site s;
    s.slots = {site::slot({.user = "bob"})};
    s.has_config = false;
    sandbox::expect(site::run_as(s, ONLOOK_BIN, {"./onlook", "bob"}, "@DIR@/bin"),
                    "Config file does not exist (./onlook.cfg)\n", 0, "missing file");
    s.has_config = true;
    s.config = "";
    sandbox::expect(site::run_as(s, ONLOOK_BIN, {"./onlook"}, "@DIR@/bin"), "Config file does not exist (./onlook.cfg)\n",
                    0, "empty file");
}

TEST(OnlookConfig, MissingFileAtBinEndsTheRun)
{
    if (sandbox::wrapped())
        GTEST_SKIP() << "starts onlook by its bare name, which a wrapper cannot find";
    // The private root's /bin holds something else.
    site::Site s;
    s.slots = {site::slot({.user = "bob"})};
    s.root_files = {{"/bin/other", ""}};
    sandbox::expect(site::run_as(s, ONLOOK_BIN, {"onlook"}, "/"), "Config file does not exist (/bin/onlook.cfg)\n", 0,
                    "no /bin/onlook.cfg");
}

TEST(OnlookConfig, FileThatCannotBeReadIsAnError)
{
    if (sandbox::wrapped())
        GTEST_SKIP() << "starts onlook by its bare name, which a wrapper cannot find";
    // A directory named onlook.cfg: its status has a size, reading it fails.
    site::Site s;
    s.has_config = false;
    s.slots = {site::slot({.user = "bob"})};
    s.root_files = {{"/bin/onlook.cfg/inside", "x"}};
    sandbox::expect(site::run_as(s, ONLOOK_BIN, {"onlook"}, "/"), "Config file can't be read (/bin/onlook.cfg)\n", 1,
                    "onlook.cfg a directory");
}

TEST(OnlookConfig, FileShorterThanItsStatusIsReadAsFarAsItGoes)
{
    if (sandbox::wrapped())
        GTEST_SKIP() << "starts onlook through /bin/sh, outside the wrapper";
    // sysfs reports a page for every attribute and reads back a few bytes.
    // Its bytes hold no key, so the run goes on with empty settings.
    site::Site s;
    s.has_config = false;
    s.slots = {site::slot({.user = "bob"})};
    s.root_files = {{"/etc/group", "hostgroup:x:100:\n"}};
    const char* script = "/bin/ln -s /sys/devices/system/cpu/online \"$1\"/bin/onlook.cfg && exec \"$1\"/bin/onlook";
    sandbox::expect(site::run_as(s, "/bin/sh", {"sh", "-c", script, "sh", "@DIR@"}, "/"), "bob|hostgroup||idle|00:00:00|\n",
                    0, "onlook.cfg from sysfs");
}

}  // namespace
