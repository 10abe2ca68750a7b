// onlook.cfg: where onlook finds it, how each line is read, the see-all
// switch and the root-path check. A value is observed through what it does:
// the hidden-users list decides which of a few probe users are listed.
#include <gtest/gtest.h>

#include <set>

#include "site.h"

namespace {

// Users whose presence tells which hidden-users value is in force.
const std::vector<std::string> PROBES = {"bob", "alice", "", "bob\r", "bob\t", "=bob", "a", "=", "b", "Bob", "bob  "};

std::string listing_without(const std::string& husers)
{
    std::set<std::string> hidden;
    for (size_t start = 0;;) {
        size_t end = husers.find(' ', start);
        hidden.insert(husers.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string out;
    for (const std::string& probe : PROBES)
        if (!hidden.count(probe)) {
            std::string shown = probe;
            for (char& c : shown)
                if (c == '\r')
                    c = ' ';
            out += shown + "|users||idle|00:00:00|\n";
        }
    return out;
}

site::Site probe_site(const std::string& config)
{
    site::Site s;
    s.config = "ksrootpath = @ROOT@\n" + config;
    for (const std::string& probe : PROBES)
        s.slots.push_back(site::slot({probe, 100, "", "", "/", 0, 10}));
    return s;
}

struct LineCase {
    const char* what;
    std::string config;
    std::string husers;  // the value in force; "" also when the line has no effect
};

const LineCase LINE_CASES[] = {
    {"usual form", "hiddenusers = bob\n", "bob"},
    {"blanks around the equals sign", "hiddenusers   =   bob alice\n", "bob alice"},
    {"trailing blanks stay", "hiddenusers = bob  \n", "bob  "},
    {"carriage return stays", "hiddenusers = bob\r\n", "bob\r"},
    {"one blank after the equals sign: empty", "hiddenusers = \n", ""},
    {"tabs as blanks", "hiddenusers\t=\tbob\n", "bob"},
    {"leading blanks", "  hiddenusers = bob\n", "bob"},
    {"leading tabs", "\t\thiddenusers = bob\n", "bob"},
    {"key matched by its beginning", "hiddenusersXYZ = bob\n", "bob"},
    {"word between key and equals sign", "hiddenusers x = bob\n", "bob"},
    {"equals sign against the key", "hiddenusers=  bob\n", "bob"},
    {"doubled equals sign", "hiddenusers == bob\n", "bob"},
    {"equals signs apart", "hiddenusers = = bob\n", "bob"},
    {"equals sign in the value", "hiddenusers = =bob\n", "=bob"},
    {"assignment inside the value", "hiddenusers = a = b\n", "a = b"},
    {"no blanks", "hiddenusers=bob\n", ""},
    {"no blank before the value", "hiddenusers =bob\n", ""},
    {"no blank before the equals sign", "hiddenusers= bob\n", ""},
    {"no equals sign", "hiddenusers bob\n", ""},
    {"no value", "hiddenusers =\n", ""},
    {"key alone", "hiddenusers\n", ""},
    {"no comment syntax, but no such key", "#hiddenusers = bob\n", ""},
    {"keys mind case", "HIDDENUSERS = bob\n", ""},
    {"key with a blank inside", "hidden users = bob\n", ""},
    {"unknown keys change nothing", "headerfile = bob\nmaxusers = bob\n", ""},
    {"later line wins", "hiddenusers = a\nhiddenusers = b\n", "b"},
    {"last line without a line feed counts", "hiddenusers = bob", "bob"},
    {"last line without a line feed, blanks kept", "hiddenusers = bob alice  ", "bob alice  "},
    {"lines around it do not disturb", "x = 1\nhiddenusers = bob\ny = 2\n", "bob"},
    {"NUL ends a value like any text", std::string("hiddenusers = bob\0alice\n", 24), "bob"},
    {"CR LF file", "x = y\r\nhiddenusers = bob\r\n", "bob\r"},
};

TEST(OnlookConfig, AssignmentLines)
{
    for (const LineCase& c : LINE_CASES) {
        sandbox::Result r = site::run(probe_site(c.config));
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(listing_without(c.husers))) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

struct FlagsCase {
    const char* what;
    const char* flags;  // null: FLAGS not set
    const char* line;
    bool showall;
};

const FlagsCase FLAGS_CASES[] = {
    {"default set when FLAGS is unset", nullptr, "seeallflags = 1\n", true},
    {"default set, a letter of it", nullptr, "seeallflags = Z I\n", true},
    {"default set, no letter of it", nullptr, "seeallflags = Zz\n", false},
    {"empty FLAGS", "", "seeallflags = 1\n", false},
    {"no common letter", "3", "seeallflags = 1\n", false},
    {"one common letter", "31", "seeallflags = 1\n", true},
    {"letters mind case", "a", "seeallflags = A\n", false},
    {"empty value", nullptr, "seeallflags = \n", false},
    {"no seeallflags line", "1", "", false},
    {"a blank in the value counts", " ", "seeallflags = x y\n", true},
    {"last seeallflags line decides", "1", "seeallflags = 1\nseeallflags = 2\n", false},
};

TEST(OnlookConfig, SeeAllSwitch)
{
    for (const FlagsCase& c : FLAGS_CASES) {
        site::Site s;
        s.config = std::string("ksrootpath = @ROOT@\nhiddenusers = ghost\nmaskeddirectories = /private/\n") + c.line;
        if (c.flags)
            s.env.push_back(std::string("FLAGS=") + c.flags);
        s.slots = {site::slot({"ghost", 100, "", "", "/", 0, 10}),
                   site::slot({"bob", 100, "", "RETR f", "/private/x", 12800, 9, 100})};
        sandbox::Result r = site::run(s);
        const char* expected = c.showall ? "ghost|users||idle|00:00:00|\nbob|users||dnld|12.5|f\n"
                                         : "bob|users||idle|00:00:01|\n";
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(expected)) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

// The group file is read from the root path; when the root cannot be
// queried, from /etc/group as onlook sees it. A private root gives that
// /etc/group a group of its own, so the two are told apart.
struct RootCase {
    const char* what;
    std::string line;
    const char* group;
};

const RootCase ROOT_CASES[] = {
    {"existing directory", "ksrootpath = @ROOT@\n", "sitegroup"},
    {"with a trailing slash", "ksrootpath = @ROOT@/\n", "sitegroup"},
    {"missing directory", "ksrootpath = @ROOT@/nowhere\n", "hostgroup"},
    {"a regular file", "ksrootpath = @ROOT@/etc/group\n", "hostgroup"},
    {"trailing blank names another directory", "ksrootpath = @ROOT@ \n", "hostgroup"},
    {"carriage return names another directory", "ksrootpath = @ROOT@\r\n", "hostgroup"},
    {"empty value", "ksrootpath = \n", "hostgroup"},
    {"no ksrootpath line", "x = y\n", "hostgroup"},
    {"last line decides", "ksrootpath = @ROOT@/nowhere\nksrootpath = @ROOT@\n", "sitegroup"},
    {"last line decides, even when it fails", "ksrootpath = @ROOT@\nksrootpath = @ROOT@/nowhere\n", "hostgroup"},
    // Kept whatever size the directory reports: /proc reports 0.
    // /proc//etc/group does not exist: a kept root without a group file.
    {"directory whose size is 0", "ksrootpath = /proc\n", "NoGroup"},
};

TEST(OnlookConfig, RootPathCheck)
{
    for (const RootCase& c : ROOT_CASES) {
        site::Site s;
        s.config = c.line;
        s.group = "sitegroup:x:100:\n";
        s.root_files = {{"/etc/group", "hostgroup:x:100:\n"}};
        s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
        sandbox::Result r = site::run(s);
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(std::string("bob|") + c.group + "||idle|00:00:00|\n")) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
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
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    // The clock is frozen for every program here; sleep needs the real one.
    const char* script =
        "env -u LD_PRELOAD sleep 60 0<&- 2>&- >/dev/null & pid=$!\n"
        "tries=0; while [ \"$(stat -c %s /proc/$pid/fd 2>&1)\" != 1 ] && [ $tries -lt 1000 ]; do tries=$((tries+1)); done\n"
        "echo \"size $(stat -c %s /proc/$pid/fd/)\"\n"
        "printf 'ksrootpath = /proc/%s/fd\\n' $pid > \"$1\"/bin/onlook.cfg\n"
        "\"$1\"/bin/onlook; kill $pid";
    sandbox::Result r = site::run_as(s, "/bin/sh", {"sh", "-c", script, "sh", "@DIR@"}, "/");
    // Kept: its //etc/group does not exist. Emptied, it would be hostgroup.
    EXPECT_EQ(r.out, "size 1\nbob|NoGroup||idle|00:00:00|\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Where onlook looks for onlook.cfg, by the path it was started with.
struct LocateCase {
    const char* what;
    std::vector<std::string> argv;
    const char* cwd;
    const char* config;  // the file that must be read
};

const LocateCase LOCATE_CASES[] = {
    {"bare name reads /bin/onlook.cfg", {"onlook"}, "@DIR@", "/bin/onlook.cfg"},
    {"path with only a leading slash reads /bin/onlook.cfg", {"/onlook"}, "@DIR@", "/bin/onlook.cfg"},
    {"relative path reads beside it", {"./onlook"}, "@DIR@/bin", "@DIR@/bin/onlook.cfg"},
    {"full path reads beside it", {"@DIR@/bin/onlook"}, "/", "@DIR@/bin/onlook.cfg"},
    {"another program name reads the same file", {"bin/who"}, "@DIR@", "@DIR@/bin/onlook.cfg"},
    {"empty program path reads /bin/onlook.cfg", {""}, "@DIR@", "/bin/onlook.cfg"},
    {"empty argument vector reads /bin/onlook.cfg, list mode", {}, "@DIR@", "/bin/onlook.cfg"},
};

TEST(OnlookConfig, LocatedByProgramPath)
{
    for (const LocateCase& c : LOCATE_CASES) {
        site::Site s;
        s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
        // The file that should be read lists bob; any other hides him.
        const std::string wanted = "ksrootpath = @ROOT@\n";
        const std::string other = "ksrootpath = @ROOT@\nhiddenusers = bob\n";
        bool at_bin = std::string(c.config) == "/bin/onlook.cfg";
        s.config = at_bin ? other : wanted;
        s.root_files = {{"/bin/onlook.cfg", at_bin ? wanted : other}};
        sandbox::Result r = site::run_as(s, ONLOOK_BIN, c.argv, c.cwd);
        EXPECT_EQ(sandbox::escaped(r.out), "bob|users||idle|00:00:00|\\n") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST(OnlookConfig, MissingOrEmptyFileEndsTheRun)
{
    site::Site s;
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    s.has_config = false;
    sandbox::Result r = site::run_as(s, ONLOOK_BIN, {"./onlook", "bob"}, "@DIR@/bin");
    EXPECT_EQ(r.out, "Config file does not exist (./onlook.cfg)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    s.has_config = true;
    s.config = "";
    r = site::run_as(s, ONLOOK_BIN, {"./onlook"}, "@DIR@/bin");
    EXPECT_EQ(r.out, "Config file does not exist (./onlook.cfg)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // Missing /bin/onlook.cfg: the private root's /bin holds something else.
    s.root_files = {{"/bin/other", ""}};
    r = site::run_as(s, ONLOOK_BIN, {"onlook"}, "/");
    EXPECT_EQ(r.out, "Config file does not exist (/bin/onlook.cfg)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(OnlookConfig, FileThatCannotBeReadIsAnError)
{
    // A directory named onlook.cfg: its status has a size, reading it fails.
    site::Site s;
    s.has_config = false;
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    s.root_files = {{"/bin/onlook.cfg/inside", "x"}};
    sandbox::Result r = site::run_as(s, ONLOOK_BIN, {"onlook"}, "/");
    EXPECT_EQ(r.out, "Config file can't be read (/bin/onlook.cfg)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST(OnlookConfig, FileShorterThanItsStatusIsReadAsFarAsItGoes)
{
    // sysfs reports a page for every attribute and reads back a few bytes.
    // Its bytes hold no key, so the run goes on with empty settings.
    site::Site s;
    s.has_config = false;
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    s.root_files = {{"/etc/group", "hostgroup:x:100:\n"}};
    sandbox::Result r = site::run_as(s, "/bin/sh",
                                     {"sh", "-c", "/bin/ln -s /sys/devices/system/cpu/online \"$1\"/bin/onlook.cfg && exec \"$1\"/bin/onlook",
                                      "sh", "@DIR@"},
                                     "/");
    EXPECT_EQ(r.out, "bob|hostgroup||idle|00:00:00|\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
