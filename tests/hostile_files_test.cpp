// onlook's configuration and group files and passcheck's user file as a
// careless or hostile writer might leave them: empty, binary, with NUL
// bytes, a 10 MB line, a million lines, no final line feed, CR LF line
// ends, a group file of a million entries. Each must give the right
// answer, within a bounded time, without a crash or a word on stderr.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "site.h"

namespace {

constexpr size_t TEN_MB = 10 * 1024 * 1024;
constexpr int MILLION = 1000000;

// Seconds a run may take: generous, since sanitizers and valgrind slow
// programs down many times, but far below a hang.
double limit()
{
    return getenv("KESTREL_TEST_WRAPPER") ? 50.0 : 15.0;
}

// Deterministic bytes of every value, line feeds and colons among them.
std::string binary(size_t size, uint64_t seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::string lines(int count, const std::string& line)
{
    std::string text;
    text.reserve(count * line.size());
    for (int i = 0; i < count; i++)
        text += line;
    return text;
}

template <typename Run>
sandbox::Result timed(const char* what, Run run)
{
    auto start = std::chrono::steady_clock::now();
    sandbox::Result r = run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, limit()) << what;
    return r;
}

// --- onlook.cfg -------------------------------------------------------------

const std::string ROOT = "ksrootpath = @ROOT@\n";
const std::string BOB = "bob|users||idle|00:00:00|\n";

struct ConfigCase {
    const char* what;
    std::string config;
    bool ghost_hidden;  // else ghost is listed after bob
};

std::vector<ConfigCase> config_cases()
{
    return {
        {"binary bytes around the settings", binary(65536, 1) + "\n" + ROOT + "hiddenusers = ghost\n" + binary(65536, 2),
         true},
        {"NUL bytes: a value ends at its first NUL", ROOT + std::string("\0\0\0\n", 4) + std::string("hiddenusers = ghost\0bob\n", 24),
         true},
        {"a NUL inside the key: no assignment", ROOT + std::string("hidden\0users = ghost\n", 21), false},
        {"a 10 MB line before the settings", ROOT + std::string(TEN_MB, 'x') + "\nhiddenusers = ghost\n", true},
        {"a 10 MB value", ROOT + "hiddenusers = " + lines(TEN_MB / 2, "a ") + "ghost\n", true},
        {"a million lines before the last setting", ROOT + lines(MILLION, "headerfile = x\n") + "hiddenusers = ghost\n", true},
        {"no final line feed", ROOT + "hiddenusers = ghost", true},
        {"CR LF: the value keeps its CR", ROOT + "hiddenusers = ghost\r\n", false},
        {"CR LF after a blank: the blank ends the word ghost", ROOT + "hiddenusers = ghost \r\n", true},
    };
}

TEST(HostileFiles, OnlookConfiguration)
{
    for (const ConfigCase& c : config_cases()) {
        site::Site s;
        s.config = c.config;
        s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10}), site::slot({"ghost", 100, "", "", "/", 0, 10})};
        sandbox::Result r = timed(c.what, [&] { return site::run(s); });
        std::string expected = BOB + (c.ghost_hidden ? "" : "ghost|users||idle|00:00:00|\n");
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(expected)) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST(HostileFiles, OnlookEmptyConfiguration)
{
    site::Site s;
    s.config = "";
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    sandbox::Result r = site::run(s);
    EXPECT_TRUE(r.out.starts_with("Config file does not exist (") && r.out.ends_with("/bin/onlook.cfg)\n")) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// --- the group file -------------------------------------------------------

struct GroupCase {
    const char* what;
    std::string file;
    std::vector<int> gids;  // one session per id, in this order
    std::string names;      // their group names, one per line
};

std::string million_entries()
{
    std::string file;
    file.reserve(MILLION * 20);
    for (int i = 0; i < MILLION; i++)
        file += "g" + std::to_string(i) + ":x:" + std::to_string(i) + ":\n";
    return file + "late:x:500000:\n";  // a repeated id: the first line wins
}

std::vector<GroupCase> group_cases()
{
    std::string bigname(TEN_MB, 'N');
    return {
        {"empty", "", {100}, "NoGroup\n"},
        {"binary bytes around a good line", binary(1 << 20, 3) + "\ngood:x:4242:\n" + binary(1 << 20, 4), {4242}, "good\n"},
        {"NUL bytes: a name ends at its first NUL", std::string("na\0me:x:4242:\n\0\0:\0:\0\n", 22), {4242}, "na\n"},
        {"a 10 MB member list", "big:x:4242:" + std::string(TEN_MB, 'm') + "\n", {4242}, "big\n"},
        {"a 10 MB name", bigname + ":x:4242:\n", {4242}, bigname + "\n"},
        {"a million lines before the entry", lines(MILLION, "no entry here\n") + "last:x:4242:\n", {4242}, "last\n"},
        {"a million entries", million_entries(), {0, 999999, 500000, 1000000, -1}, "g0\ng999999\ng500000\nNoGroup\nNoGroup\n"},
        {"no final line feed", "a:x:1:\nlast:x:4242:", {4242}, "last\n"},
        {"CR LF line ends", "crlf:x:4242:\r\nshort:x:4243\r\n", {4242, 4243}, "crlf\nNoGroup\n"},
    };
}

TEST(HostileFiles, OnlookGroupFile)
{
    for (const GroupCase& c : group_cases()) {
        site::Site s;
        s.group = c.file;
        std::string expected;
        size_t from = 0;
        for (int gid : c.gids) {
            s.slots.push_back(site::slot({"bob", gid, "", "", "/", 0, 10}));
            size_t lf = c.names.find('\n', from);
            expected += "bob|" + c.names.substr(from, lf - from) + "||idle|00:00:00|\n";
            from = lf + 1;
        }
        sandbox::Result r = timed(c.what, [&] { return site::run(s); });
        EXPECT_TRUE(r.out == expected) << c.what << ": " << sandbox::escaped(r.out.substr(0, 300));
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

// --- passcheck's user file ------------------------------------------------

// alice's password is "secret" (tests/fixtures/passwd/users).
const std::string ALICE = "alice:abNANd1rDfiNc:1001:100:traditional, salt ab:/home/alice:/bin/false\n";

struct UserCase {
    const char* what;
    std::string file;
    const char* password;
    std::string out;
};

std::vector<UserCase> user_cases()
{
    const std::string notfound = "Can't find alice in /kestrel/etc/passwd\n";
    return {
        {"empty", "", "secret", notfound},
        {"binary bytes around the line", binary(1 << 20, 5) + "\n" + ALICE + binary(1 << 20, 6), "secret", "Match.\n"},
        {"binary bytes, wrong password", binary(1 << 20, 5) + "\n" + ALICE, "secreT", "No match.\n"},
        {"NUL lines before the line", std::string("\0\0\0\n\0alice:x:\n", 14) + ALICE, "secret", "Match.\n"},
        {"a NUL after the name is no line of alice", std::string("alice\0:abNANd1rDfiNc:\n", 22), "secret", notfound},
        {"a NUL inside the hash: never a match", std::string("alice:abNANd1rDfiNc\0x:1001\n", 27), "secret", "No match.\n"},
        {"a 10 MB line before the line", "x:" + std::string(TEN_MB, 'c') + "\n" + ALICE, "secret", "Match.\n"},
        {"alice's own line of 10 MB", "alice:abNANd1rDfiNc:1001:100:" + std::string(TEN_MB, 'c') + ":/:/bin/false\n", "secret",
         "Match.\n"},
        {"a 10 MB line that hides a line of alice", "x:" + std::string(TEN_MB, 'c') + "alice:abNANd1rDfiNc:\n", "secret", notfound},
        {"a million lines before the line", lines(MILLION, "filler:x:1:1::/:/bin/false\n") + ALICE, "secret", "Match.\n"},
        {"a million lines, alice absent", lines(MILLION, "filler:x:1:1::/:/bin/false\n"), "secret", notfound},
        {"no final line feed", "bob:x:\nalice:abNANd1rDfiNc", "secret", "Match.\n"},
        {"CR LF, hash last on its line", "bob:x:\r\nalice:abNANd1rDfiNc\r\n", "secret", "Match.\n"},
        {"CR LF, more fields", "bob:x:\r\nalice:abNANd1rDfiNc:1001:100::/:/bin/false\r\n", "secret", "Match.\n"},
    };
}

TEST(HostileFiles, PasscheckUserFile)
{
    for (const UserCase& c : user_cases()) {
        sandbox::Setup setup;
        setup.root_files = {{"/kestrel/etc/passwd", c.file}};
        sandbox::Result r = timed(c.what, [&] { return sandbox::run(PASSCHECK_BIN, {PASSCHECK_BIN, "alice", c.password}, {}, setup); });
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, c.out == "Match.\n" ? 0 : 1) << c.what;
    }
}

}  // namespace
