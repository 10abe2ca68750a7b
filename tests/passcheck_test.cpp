// SPDX-License-Identifier: ISC
// passcheck as its callers run it: the built binary with its real user file
// /kestrel/etc/passwd, which each case places in a private root. Hashes come
// from fixtures/passwd/users, made by implementations other than libcrypt
// (see the README beside it).
#include <crypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

const std::string PASSWD = "/kestrel/etc/passwd";
const std::string TITLE = "Kestrel password verifier v1.0, December 2000\n";
const std::string SYNTAX = " username unencrypted_password\n";
const std::string MATCH = "Match.\n";
const std::string NOMATCH = "No match.\n";

// The long passwords of the fixtures' mlong and s512long.
const std::string L40 = "correct horse battery staple kestrel ftp";
const std::string L108 =
    "kestrel-01 kestrel-02 kestrel-03 kestrel-04 kestrel-05 kestrel-06 kestrel-07 kestrel-08 kestrel-09 abcdefghi";

// passcheck reads its user file in blocks of this size; lines placed across
// its multiples show that lines are whole whatever the reads cut.
constexpr size_t BLOCK = 64 * 1024;

std::string fixture_users()
{
    std::ifstream in(FIXTURES_DIR "/passwd/users", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stored hash of a fixture user.
std::string hashof(const std::string& user)
{
    std::istringstream in(fixture_users());
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, user.size() + 1, user + ":") == 0) {
            std::string rest = line.substr(user.size() + 1);
            return rest.substr(0, rest.find(':'));
        }
    ADD_FAILURE() << "no fixture user " << user;
    return "";
}

std::string cantfind(const std::string& name)
{
    return "Can't find " + name + " in " + PASSWD + "\n";
}

std::string cantopen()
{
    return "Can't open " + PASSWD + "\n";
}

// Under KESTREL_TEST_WRAPPER the program's name is the path that the wrapper
// runs, so a case that invokes passcheck by another name can't run there.
bool wrapped()
{
    return getenv("KESTREL_TEST_WRAPPER") != nullptr;
}

// Whole lines of filler, `bytes` bytes in all, none of them anyone's line
// that a case looks for.
std::string filler(size_t bytes)
{
    std::string text;
    while (bytes > 0) {
        size_t len = std::min<size_t>(bytes, 80);
        text += ("filler:x:" + std::string(80, 'f')).substr(0, len - 1) + "\n";
        bytes -= len;
    }
    return text;
}

// One long line of another user whose comment field holds a root line with
// a known password ("secret") starting at file offset `at`.
std::string plant(size_t at)
{
    std::string head = "carol:x:1001:100:";
    std::string planted = "root:" + hashof("alice") + ":0:0::/:/bin/sh";
    return head + std::string(at - head.size(), 'c') + planted + std::string(3 * BLOCK, 'c') + ":/:/bin/sh\n";
}

sandbox::Result passcheck(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::vector<std::string>& argv)
{
    sandbox::Setup setup;
    setup.root_files = files;
    return sandbox::run(PASSCHECK_BIN, argv, {}, setup);
}

sandbox::Result passcheck(const std::string& users, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {PASSCHECK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return passcheck({{PASSWD, users}}, argv);
}

using sandbox::expect;

// For the option forms, whose errors go to standard error.
void expect3(const sandbox::Result& r, const std::string& out, const std::string& err, int status,
             const std::string& what)
{
    EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(out)) << what;
    EXPECT_EQ(sandbox::escaped(r.err), sandbox::escaped(err)) << what;
    EXPECT_EQ(r.status, status) << what;
}

std::string usageerror(const std::string& reason)
{
    return "passcheck: " + reason + "\nTry 'passcheck --help'.\n";
}

const std::string HELP =
    "Usage: passcheck USER PASSWORD\n"
    "  or:  passcheck --stdin USER\n"
    "Tell whether PASSWORD is the password of USER in the kestrel FTP daemon's\n"
    "user file /kestrel/etc/passwd: print \"Match.\" or the reason why not.\n"
    "\n"
    "  --stdin    read the password from the first line of standard input\n"
    "             (its line end, LF or CR LF, is not part of it); the form\n"
    "             for programs: the password never shows in the process list\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "  --         end the options; USER may then begin with \"--\"\n"
    "\n"
    "Options come before USER; after it nothing is an option.\n"
    "Exit status: 0 match, 1 any other answer or a failure, 2 usage error.\n";

// passcheck started by a shell with `pieces` on its standard input: one
// piece comes from a file, several through a pipe, a moment apart, so that
// each arrives in a read of its own. `users` empty: no user file.
sandbox::Result fed(const std::string& users, const std::vector<std::string>& pieces, const std::vector<std::string>& args)
{
    sandbox::Setup setup;
    if (!users.empty())
        setup.root_files.push_back({PASSWD, users});
    std::string feed;
    for (size_t i = 0; i < pieces.size(); i++) {
        std::string path = "/kestrel/in" + std::to_string(i);
        setup.root_files.push_back({path, pieces[i]});
        feed += (i > 0 ? "; sleep 0.1; cat " : "cat ") + path;
    }
    std::string script = pieces.size() == 1 ? "p=$1; shift; exec \"$p\" \"$@\" </kestrel/in0"
                                            : "p=$1; shift; { " + feed + "; } | \"$p\" \"$@\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", PASSCHECK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return sandbox::run("/bin/sh", argv, {"PATH=/usr/bin:/bin"}, setup);
}

}  // namespace

TEST(Passcheck, Usage)
{
    struct Row {
        std::vector<std::string> argv;
        std::string out;
        const char* what;
    } rows[] = {
        {{PASSCHECK_BIN}, TITLE + "Syntax: " PASSCHECK_BIN + SYNTAX, "no arguments"},
        {{PASSCHECK_BIN, "alice"}, TITLE + "Syntax: " PASSCHECK_BIN + SYNTAX, "user name only"},
        {{"passcheck", "alice"}, TITLE + "Syntax: passcheck" + SYNTAX, "program name as invoked"},
        {{"/opt/kestrel/bin/pc", "alice"}, TITLE + "Syntax: /opt/kestrel/bin/pc" + SYNTAX, "another name, another path"},
        {{}, TITLE + "Syntax: " + SYNTAX, "empty argument list"},
    };
    // No user file at all: the usage comes before it is opened.
    for (const Row& row : rows)
        if (!wrapped() || (!row.argv.empty() && row.argv[0] == PASSCHECK_BIN))
            expect(passcheck({{"/kestrel/README", "no user file here\n"}}, row.argv), row.out, 1, row.what);
}

TEST(Passcheck, UserFileCantBeRead)
{
    struct Row {
        std::vector<std::pair<std::string, std::string>> files;
        std::string out;
        const char* what;
    } rows[] = {
        {{{"/kestrel/README", "x\n"}}, cantopen(), "user file missing"},
        {{{"/kestrel/etc", "a file, not a directory\n"}}, cantopen(), "a path step is not a directory"},
        // A directory opens, and its first read fails: that ends the
        // lookup like the end of the file.
        {{{PASSWD + "/alice", "alice:" + hashof("alice") + ":\n"}}, cantfind("alice"), "user file is a directory"},
    };
    for (const Row& row : rows)
        expect(passcheck(row.files, {PASSCHECK_BIN, "alice", "secret"}), row.out, 1, row.what);
}

// As root, permission bits don't stop reading, so the file is made
// unreadable to an ordinary user and passcheck (a copy the user may run) is
// run as that user.
TEST(Passcheck, UserFileNotPermitted)
{
    std::string script =
        "cp \"$1\" /kestrel/passcheck && chmod 0755 /kestrel /kestrel/etc /kestrel/passcheck && "
        "chmod 0600 " + PASSWD + " && "
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups /kestrel/passcheck alice secret";
    sandbox::Setup setup;
    setup.root_files = {{PASSWD, "alice:" + hashof("alice") + ":\n"}};
    sandbox::Result r = sandbox::run("/bin/sh", {"/bin/sh", "-c", script, "sh", PASSCHECK_BIN}, {"PATH=/usr/bin:/bin"}, setup);
    expect(r, cantopen(), 1, "mode 0600, caller not the owner");
}

TEST(Passcheck, Schemes)
{
    struct Row {
        std::vector<std::string> args;
        std::string out;
        const char* what;
    } rows[] = {
        {{"alice", "secret"}, MATCH, "traditional, right password"},
        {{"alice", "secreT"}, NOMATCH, "traditional, differs within eight characters"},
        {{"alice", ""}, NOMATCH, "traditional, empty password"},
        {{"kate", "kestrel2000"}, MATCH, "traditional, eleven-character password"},
        {{"kate", "kestrel2"}, MATCH, "traditional reads eight key characters: first eight alone"},
        {{"kate", "kestrel2XYZ"}, MATCH, "traditional reads eight key characters: rest differs"},
        {{"kate", "kestrelX000"}, NOMATCH, "traditional, eighth character differs"},
        {{"kate", "kestrel"}, NOMATCH, "traditional, seven characters"},
        {{"dot", "p@ss w0rd"}, MATCH, "traditional, salt ./, password with a space"},
        {{"mab", "secret"}, MATCH, "MD5, two-character salt"},
        {{"mab", "Secret"}, NOMATCH, "MD5, case of the password counts"},
        {{"mabc", "secret"}, MATCH, "MD5, three-character salt"},
        {{"msalt", "secret"}, MATCH, "MD5, eight-character salt: 34-character hash"},
        {{"msalt", "secre"}, NOMATCH, "MD5, eight-character salt, wrong password"},
        {{"mlong", L40}, MATCH, "MD5, 40-character password used whole"},
        {{"mlong", L40.substr(0, 31)}, NOMATCH, "MD5, the 40-character password cut to 31"},
        {{"mlong", L40.substr(0, 39) + "X"}, NOMATCH, "MD5, 40th character differs"},
        {{"mempty", ""}, MATCH, "MD5, empty password"},
        {{"mempty", " "}, NOMATCH, "MD5, a space is not empty"},
        {{"s256", "secret"}, MATCH, "SHA-256"},
        {{"s512", "secret"}, MATCH, "SHA-512"},
        {{"s512", "secrets"}, NOMATCH, "SHA-512, wrong password"},
        {{"s512long", L108}, MATCH, "SHA-512, 108-character password used whole"},
        {{"s512long", L108.substr(0, 107)}, NOMATCH, "SHA-512, last character missing"},
        {{"kate", "kestrel2" + std::string(CRYPT_MAX_PASSPHRASE_SIZE - 9, 'x')}, MATCH,
         "traditional, the longest password libcrypt accepts"},
        {{"kate", "kestrel2" + std::string(CRYPT_MAX_PASSPHRASE_SIZE - 8, 'x')}, NOMATCH,
         "traditional, one byte more: libcrypt refuses it, though its first eight are right"},
        {{"s512", "secret" + std::string(CRYPT_MAX_PASSPHRASE_SIZE, 'x')}, NOMATCH, "SHA-512, a refused length"},
        {{"alice", "secret", "extra", "more"}, MATCH, "further arguments change nothing"},
        {{"alice", "secreT", "secret"}, NOMATCH, "a third argument is not the password"},
    };
    std::string users = fixture_users();
    for (const Row& row : rows)
        expect(passcheck(users, row.args), row.out, row.out == MATCH ? 0 : 1, row.what);
}

TEST(Passcheck, Lookup)
{
    std::string des = hashof("alice");   // password "secret"
    std::string des2 = hashof("kate");   // password "kestrel2000"
    std::string name40(40, 'u'), name31(31, 'u');
    struct Row {
        std::string users;
        std::string name, password;
        std::string out;
        const char* what;
    } rows[] = {
        {"bobby:" + des + ":1:1::/:/bin/sh\n", "bob", "secret", cantfind("bob"), "a longer name's line is not bob's"},
        {"bobby:" + des2 + ":1:1::/:/bin/sh\nbob:" + des + ":2:1::/:/bin/sh\n", "bob", "secret", MATCH, "bob after bobby"},
        {"bob:" + des + ":2:1::/:/bin/sh\nbobby:" + des2 + ":1:1::/:/bin/sh\n", "bob", "secret", MATCH, "bob before bobby"},
        {"bob:" + des + ":2:1::/:/bin/sh\n", "bo", "secret", cantfind("bo"), "a shorter name is not found"},
        {"Bob:" + des + ":2:1::/:/bin/sh\n", "bob", "secret", cantfind("bob"), "case counts"},
        {"bob:" + des + ":1:1::/:/bin/sh\nbob:" + des2 + ":2:1::/:/bin/sh\n", "bob", "secret", MATCH, "duplicates: the first decides"},
        {"bob:" + des + ":1:1::/:/bin/sh\nbob:" + des2 + ":2:1::/:/bin/sh\n", "bob", "kestrel2000", NOMATCH, "duplicates: the second is not looked at"},
        {"a:b:" + des + ":\n", "a:b", "secret", cantfind("a:b"), "a name holding ':' is never found"},
        {"a:" + des + ":b:\n", "a:" + des, "secret", cantfind("a:" + des), "nor one that spans the first two fields"},
        {"alice:" + des2 + ":\n:" + des + ":\n", "", "secret", MATCH, "empty name: the line that begins with ':'"},
        {"alice:" + des + ":\n", "", "secret", cantfind(""), "empty name, no line begins with ':'"},
        {"bob\nbob:" + des + ":\n", "bob", "secret", MATCH, "a line without ':' is never the user's"},
        {"bob\n", "bob", "secret", cantfind("bob"), "the name alone on a line"},
        {"", "bob", "secret", cantfind("bob"), "empty user file"},
        {"\n", "bob", "secret", cantfind("bob"), "a file of one empty line"},
        {"\n", "", "secret", cantfind(""), "an empty line has no name field, not even an empty one"},
        {"bob:" + des + "\n", "bob", "secret", MATCH, "hash ends its line"},
        {"bob:" + des + "\r\n", "bob", "secret", MATCH, "hash ends its line, CR LF"},
        {"bob:" + des + ":1:1::/:/bin/sh\r\n", "bob", "secret", MATCH, "CR LF line end after more fields"},
        {"bob:" + des, "bob", "secret", MATCH, "last line without a line end"},
        {"carol:x:\nbob:" + des, "bob", "secret", MATCH, "last line without a line end, after another line"},
        {"carol:x:\nbob:" + des, "bob", "secreT", NOMATCH, "last line without a line end, wrong password"},
        {"carol:x:\r\nbob:" + des + "\r\n", "bob", "secret", MATCH, "CR LF file, hash last on the second line"},
        {"carol:x:1:1::/:/bin/sh\r\nbob:" + des + ":2:1::/:/bin/sh\r\n", "bob", "secret", MATCH,
         "CR LF file, more fields"},
        {"carol:x:\r\nbob:" + des + "\r\n", "bob", "secreT", NOMATCH, "CR LF file, wrong password"},
        {"carol:x:\r\nbob:" + des, "bob", "secret", MATCH, "CR LF file whose last line has no line end"},
        {"carol:x:\rbob:" + des + "\r\n", "bob", "secret", cantfind("bob"), "a CR alone ends no line"},
        {"bob:" + des + "\r\r\n", "bob", "secret", NOMATCH, "only one CR belongs to the line end"},
        {"bob:" + des + "\r", "bob", "secret", NOMATCH, "a CR with no LF after it belongs to the hash"},
        {"bob:" + des + "\n\n", "bob", "secret", MATCH, "blank line after"},
        {"\n\nbob:" + des + "\n", "bob", "secret", MATCH, "blank lines before"},
        {"bob::1:1::/:/bin/sh\n", "bob", "", NOMATCH, "empty stored value, empty password"},
        {"bob::1:1::/:/bin/sh\n", "bob", "secret", NOMATCH, "empty stored value"},
        {"bob:*0:1:1::/:/bin/sh\n", "bob", "secret", NOMATCH, "crypt's failure text as stored value"},
        {"bob:$9$unknown$scheme:1:1::/:/bin/sh\n", "bob", "secret", NOMATCH, "a scheme crypt does not know"},
        {"bob:" + des + "X:1:1::/:/bin/sh\n", "bob", "secret", NOMATCH, "a hash with a byte more"},
        {"bob:" + des.substr(0, 12) + ":1:1::/:/bin/sh\n", "bob", "secret", NOMATCH, "a hash with a byte less"},
        {"bob:" + des + std::string(1, '\0') + "junk:1:1::/:/bin/sh\n", "bob", "secret", NOMATCH,
         "a NUL inside the stored value: all its bytes are compared"},
        {"bob:" + hashof("msalt") + "\n", "bob", "secret", MATCH, "34-character hash ends its line"},
        {"bob:" + hashof("s512") + "\r\n", "bob", "secret", MATCH, "SHA-512 hash ends its line, CR LF"},
        {name40 + ":" + des + ":\n", name40, "secret", MATCH, "40-character name used whole"},
        {name31 + ":" + des + ":\n", name40, "secret", cantfind(name40), "a 40-character name is not its first 31"},
        {"b\xc3\xb6rje:" + des + ":\n", "b\xc3\xb6rje", "secret", MATCH, "bytes beyond ASCII in the name"},
    };
    for (const Row& row : rows)
        expect(passcheck(row.users, {row.name, row.password}), row.out, row.out == MATCH ? 0 : 1, row.what);
}

// A name that the not-found message echoes can't add a line to the output
// nor break one: CR and LF are written as blanks, every other byte as given.
TEST(Passcheck, EchoedName)
{
    struct Row {
        std::string name;
        std::string shown;
        const char* what;
    } rows[] = {
        {"x\nMatch.\ny", "x Match. y", "a line feed can't forge a Match. line"},
        {"x\r\nMatch.", "x  Match.", "CR LF: two blanks"},
        {"\rMatch.", " Match.", "a CR can't rewind the line"},
        {"\n", " ", "a line feed alone"},
        {"a\tb\x1b[2J\x02\x7f\xff", "a\tb\x1b[2J\x02\x7f\xff", "other bytes are echoed as they are"},
        {"plain.name-01", "plain.name-01", "a plain name is echoed exactly"},
    };
    std::string users = fixture_users();
    for (const Row& row : rows)
        expect(passcheck(users, {row.name, "wrong"}), cantfind(row.shown), 1, row.what);
}

// Lines of any length are whole lines: only a line's start can be the user's
// line, wherever the file's reads are cut.
TEST(Passcheck, LongLines)
{
    std::string des = hashof("alice");  // password "secret"
    struct Row {
        std::string users;
        std::string name;
        std::string out;
        const char* what;
    } rows[] = {
        {plant(8191), "root", cantfind("root"), "planted at 8191"},
        {plant(8192), "root", cantfind("root"), "planted at 8192"},
        {plant(16382), "root", cantfind("root"), "planted at 16382"},
        {plant(BLOCK - 1), "root", cantfind("root"), "planted just before a block boundary"},
        {plant(BLOCK), "root", cantfind("root"), "planted at a block boundary"},
        {plant(2 * BLOCK), "root", cantfind("root"), "planted at the second block boundary"},
        {plant(BLOCK) + "root:" + des + ":0:0::/:/bin/sh\n", "root", MATCH, "the real line after a long one is found"},
        {"bob:" + des + ":" + std::string(5 * BLOCK, 'g') + "\n", "bob", MATCH, "the user's own line spans six blocks"},
        {"bob:" + des + std::string(5 * BLOCK, 'g') + "\n", "bob", NOMATCH, "an overlong stored value is taken whole"},
        {filler(BLOCK - 2) + "bobby:x:" + std::string(2 * BLOCK, 'b') + "\nbob:" + des + ":\n", "bob", MATCH,
         "a long line that shares a start with the name across a boundary"},
        {filler(BLOCK - 2) + "bo" + std::string(2 * BLOCK, 'b') + "\nbob:" + des + ":\n", "bob", MATCH,
         "a long line without ':' that begins like the name"},
        {filler(BLOCK - 2) + "bob:" + des + std::string(2 * BLOCK, 'b'), "bob", NOMATCH,
         "a long last line without a line end"},
    };
    for (const Row& row : rows)
        expect(passcheck(row.users, {row.name, "secret"}), row.out, row.out == MATCH ? 0 : 1, row.what);
}

// The user's line starting at every offset that puts a block boundary
// inside it, before it or just after it.
TEST(Passcheck, LineAcrossBlocks)
{
    std::string des = hashof("alice");  // password "secret"
    const std::string lines[] = {
        "bob:" + des + ":1:1::/:/bin/sh\n",  // hash followed by more fields
        "bob:" + des + "\r\n",               // hash ends the line, CR LF
    };
    for (const std::string& line : lines)
        for (size_t at = BLOCK - line.size() - 1; at <= BLOCK + 1; at++) {
            std::string what = "line " + sandbox::escaped(line) + " at offset " + std::to_string(at);
            expect(passcheck(filler(at) + line, {"bob", "secret"}), MATCH, 0, what);
            expect(passcheck(filler(at) + line, {"bob", "secreT"}), NOMATCH, 1, what + ", wrong password");
        }
}

// The exit status is the answer, even when the line that tells it can't be
// written.
TEST(Passcheck, StatusWithoutOutput)
{
    struct Row {
        std::string password;
        std::string out;
        const char* what;
    } rows[] = {
        {"secret", "status 0\n", "Match. to a full device"},
        {"secreT", "status 1\n", "No match. to a full device"},
    };
    for (const Row& row : rows) {
        sandbox::Setup setup;
        setup.root_files = {{PASSWD, "alice:" + hashof("alice") + ":\n"}};
        std::string script = "\"$1\" alice \"$2\" >/dev/full; echo \"status $?\"";
        sandbox::Result r = sandbox::run("/bin/sh", {"/bin/sh", "-c", script, "sh", PASSCHECK_BIN, row.password},
                                         {"PATH=/usr/bin:/bin"}, setup);
        expect(r, row.out, 0, row.what);
    }
}

// The password is gone from the argument list while passcheck still runs.
// The user file is a FIFO: the shell's open for writing returns only once
// passcheck has opened it, which it does after wiping, and passcheck then
// waits in read until the shell has looked at /proc/PID/cmdline and written
// the user's line.
TEST(Passcheck, PasswordWipedFromArguments)
{
    std::string script =
        "rm " + PASSWD + " && mkfifo " + PASSWD + " && "
        "{ \"$1\" alice secret & pid=$!; } && "
        "exec 3>" + PASSWD + " && "
        "tr '\\000' . </proc/$pid/cmdline && echo && "
        "echo 'alice:" + hashof("alice") + ":1:1::/:/bin/sh' >&3 && exec 3>&- && "
        "wait $pid; echo \"status $?\"";
    sandbox::Setup setup;
    setup.root_files = {{PASSWD, ""}};
    sandbox::Result r = sandbox::run("/bin/sh", {"/bin/sh", "-c", script, "sh", PASSCHECK_BIN}, {"PATH=/usr/bin:/bin"}, setup);
    std::string cmdline = std::string(PASSCHECK_BIN) + ".alice." + std::string(6, '.') + ".";
    expect(r, cmdline + "\n" + MATCH + "status 0\n", 0, "cmdline while reading the user file");
}

// The option forms and the operands around them. Options come first; after
// an operand, or after "--", every word is an operand.
TEST(Passcheck, Options)
{
    std::string users = fixture_users() + "--alice:" + hashof("alice") + ":\n-x:" + hashof("alice") + ":\n";
    std::string usage = TITLE + "Syntax: " PASSCHECK_BIN + SYNTAX;
    struct Row {
        std::vector<std::string> args;
        std::string out;
        std::string err = "";
        int status = 1;
        const char* what;
    } rows[] = {
        {.args = {"--help"}, .out = HELP, .status = 0, .what = "help"},
        {.args = {"--version"}, .out = "passcheck (kestrel-tools) 1.0\n", .status = 0, .what = "version"},
        {.args = {"--help", "--bogus"}, .out = HELP, .status = 0, .what = "help before a wrong option"},
        {.args = {"--stdin", "--help"}, .out = HELP, .status = 0, .what = "help after --stdin"},
        {.args = {"--help", "alice", "secret"}, .out = HELP, .status = 0, .what = "help before operands"},
        {.args = {"--bogus"}, .out = "", .err = usageerror("unknown option '--bogus'"), .status = 2,
         .what = "unknown option"},
        {.args = {"--bogus", "--help"}, .out = "", .err = usageerror("unknown option '--bogus'"), .status = 2,
         .what = "unknown option before help"},
        {.args = {"--Help"}, .out = "", .err = usageerror("unknown option '--Help'"), .status = 2,
         .what = "case counts in options"},
        {.args = {"--stdin=alice"}, .out = "", .err = usageerror("unknown option '--stdin'"), .status = 2,
         .what = "--stdin takes no value"},
        {.args = {"--password=hunter2", "alice"}, .out = "", .err = usageerror("unknown option '--password'"),
         .status = 2, .what = "a refused option's value is not echoed"},
        {.args = {"--a\nb"}, .out = "", .err = usageerror("unknown option '--a b'"), .status = 2,
         .what = "a refused option stays on its line"},
        {.args = {"---", "alice", "secret"}, .out = "", .err = usageerror("unknown option '---'"), .status = 2,
         .what = "three dashes"},
        {.args = {"--stdin"}, .out = "", .err = usageerror("--stdin needs a user name"), .status = 2,
         .what = "--stdin without a user"},
        {.args = {"--stdin", "--"}, .out = "", .err = usageerror("--stdin needs a user name"), .status = 2,
         .what = "--stdin and -- without a user"},
        {.args = {"--stdin", "alice", "secret"}, .out = "",
         .err = usageerror("--stdin takes the user name alone; the password comes from standard input"), .status = 2,
         .what = "--stdin with a password operand"},
        {.args = {"--"}, .out = usage, .what = "-- alone: the usage of the argument form"},
        {.args = {"--", "alice"}, .out = usage, .what = "--, then a user only"},
        {.args = {"--", "--stdin"}, .out = usage, .what = "after --, --stdin is a user name"},
        {.args = {"--", "alice", "secret"}, .out = MATCH, .status = 0, .what = "-- before the operands"},
        {.args = {"--", "--alice", "secret"}, .out = MATCH, .status = 0, .what = "after --, a user that begins with --"},
        {.args = {"--", "--bob", "secret"}, .out = cantfind("--bob"), .what = "after --, a user not found"},
        {.args = {"alice", "--secret"}, .out = NOMATCH, .what = "after an operand, --secret is the password"},
        {.args = {"alice", "--help"}, .out = NOMATCH, .what = "after an operand, --help is the password"},
        {.args = {"alice", "--"}, .out = NOMATCH, .what = "after an operand, -- is the password"},
        {.args = {"alice", "secret", "--bogus"}, .out = MATCH, .status = 0, .what = "a third word is ignored, dashes or not"},
        {.args = {"-x", "secret"}, .out = MATCH, .status = 0, .what = "a single-dash word is a user name"},
        {.args = {"-", "secret"}, .out = cantfind("-"), .what = "a lone dash is a user name"},
        {.args = {"-help"}, .out = usage, .what = "-help is a user name: the usage"},
    };
    for (const Row& row : rows)
        expect3(passcheck(users, row.args), row.out, row.err, row.status, row.what);
}

// --help and --version end with status 1 when their text can't be written.
TEST(Passcheck, InfoToFullDevice)
{
    for (const char* option : {"--help", "--version"}) {
        sandbox::Result r =
            sandbox::run("/bin/sh", {"/bin/sh", "-c", "exec \"$1\" \"$2\" >/dev/full", "sh", PASSCHECK_BIN, option},
                         {"PATH=/usr/bin:/bin"}, {});
        expect3(r, "", "passcheck: cannot write standard output: No space left on device\n", 1, option);
    }
}

// passcheck --stdin USER: the password is the first line of standard input.
TEST(Passcheck, PasswordFromStdin)
{
    std::string users = fixture_users();
    const size_t MAX = CRYPT_MAX_PASSPHRASE_SIZE;
    std::string kate = "kestrel2";  // the eight characters that count in kate's password
    struct Row {
        std::vector<std::string> input;
        std::string user = "alice";
        std::string out;
        const char* what;
    } rows[] = {
        {.input = {"secret\n"}, .out = MATCH, .what = "a line"},
        {.input = {"secret\r\n"}, .out = MATCH, .what = "a line with CR LF"},
        {.input = {"secret"}, .out = MATCH, .what = "end of input before a line end"},
        {.input = {"secret\r"}, .out = NOMATCH, .what = "a lone CR before the end stays"},
        {.input = {"secret\r\r\n"}, .out = NOMATCH, .what = "only one CR belongs to the line end"},
        {.input = {"secreT\n"}, .out = NOMATCH, .what = "wrong password"},
        {.input = {"secret\nsecreT\n"}, .out = MATCH, .what = "the first line alone counts"},
        {.input = {"secreT\nsecret\n"}, .out = NOMATCH, .what = "a second line is not looked at"},
        {.input = {"\nsecret\n"}, .out = NOMATCH, .what = "an empty first line is the empty password"},
        {.input = {""}, .user = "mempty", .out = MATCH, .what = "empty input: the empty password"},
        {.input = {"\n"}, .user = "mempty", .out = MATCH, .what = "an empty line: the empty password"},
        {.input = {"\r\n"}, .user = "mempty", .out = MATCH, .what = "an empty CR LF line"},
        {.input = {" \n"}, .user = "mempty", .out = NOMATCH, .what = "a blank is not empty"},
        {.input = {std::string("secret\0x\n", 9)}, .out = NOMATCH, .what = "a NUL never matches, though crypt stops there"},
        {.input = {std::string("\0\n", 2)}, .user = "mempty", .out = NOMATCH, .what = "a NUL alone never matches"},
        {.input = {std::string("secret\n\0", 8)}, .out = MATCH, .what = "a NUL after the line changes nothing"},
        {.input = {"p@ss w0rd\n"}, .user = "dot", .out = MATCH, .what = "a password with a space"},
        {.input = {L108 + "\n"}, .user = "s512long", .out = MATCH, .what = "108 characters used whole"},
        {.input = {L108.substr(0, 107) + "\n"}, .user = "s512long", .out = NOMATCH, .what = "108 less one"},
        {.input = {kate + std::string(MAX - 9, 'x') + "\r\n"}, .user = "kate", .out = MATCH,
         .what = "the longest password libcrypt accepts, CR LF"},
        {.input = {kate + std::string(MAX - 9, 'x')}, .user = "kate", .out = MATCH,
         .what = "the longest password libcrypt accepts, no line end"},
        {.input = {kate + std::string(MAX - 9, 'x') + "\r"}, .user = "kate", .out = NOMATCH,
         .what = "its last CR kept, one byte too long"},
        {.input = {kate + std::string(MAX - 8, 'x') + "\n"}, .user = "kate", .out = NOMATCH,
         .what = "one byte longer than libcrypt accepts"},
        {.input = {kate + std::string(1 << 20, 'x') + "\n"}, .user = "kate", .out = NOMATCH, .what = "a megabyte line"},
        {.input = {"secret\n" + std::string(1 << 20, 'x')}, .out = MATCH, .what = "a megabyte after the line"},
        {.input = {"sec", "ret\n"}, .out = MATCH, .what = "a line in two reads"},
        {.input = {"secret\r", "\n"}, .out = MATCH, .what = "CR and LF in two reads"},
        {.input = {"secret\r", "x\n"}, .out = NOMATCH, .what = "a CR at the end of a read, then more"},
        {.input = {"sec", "ret"}, .out = MATCH, .what = "two reads, then the end of input"},
        {.input = {std::string(5000, 'y'), "\n"}, .user = "mempty", .out = NOMATCH, .what = "a long line, then its LF"},
        {.input = {"secret\n"}, .user = "nobody", .out = cantfind("nobody"), .what = "user not found"},
        {.input = {"secret\n"}, .user = "x\nMatch.", .out = cantfind("x Match."), .what = "the echoed name stays on its line"},
        {.input = {"secret\n"}, .user = "--alice", .out = cantfind("--alice"), .what = "a user that begins with --"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--stdin", row.user};
        if (row.user.starts_with("--"))
            args = {"--stdin", "--", row.user};
        expect(fed(users, row.input, args), row.out, row.out == MATCH ? 0 : 1, row.what);
    }
    expect(fed("", {"secret\n"}, {"--stdin", "alice"}), cantopen(), 1, "no user file");
}

// The statuses of the --stdin form when standard input gives no line.
TEST(Passcheck, StdinUnreadable)
{
    struct Row {
        const char* redirect;
        std::string err;
        const char* what;
    } rows[] = {
        {"<&-", "passcheck: cannot read the password from standard input: Bad file descriptor\n", "standard input closed"},
        {"</", "passcheck: cannot read the password from standard input: Is a directory\n", "standard input a directory"},
    };
    for (const Row& row : rows) {
        sandbox::Setup setup;
        setup.root_files = {{PASSWD, fixture_users()}};
        std::string script = std::string("exec \"$1\" --stdin alice ") + row.redirect;
        sandbox::Result r = sandbox::run("/bin/sh", {"/bin/sh", "-c", script, "sh", PASSCHECK_BIN}, {"PATH=/usr/bin:/bin"}, setup);
        expect3(r, "", row.err, 1, row.what);
    }
}

// passcheck(1)'s sample of a usage error is what passcheck writes to
// standard error (the documentation test runs the samples of standard output).
TEST(Passcheck, ManualUsageErrorSample)
{
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "man" / "passcheck.1");
    std::ostringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    for (auto [from, to] : {std::pair{"\\-", "-"}, {"\\(aq", "'"}})
        for (size_t at = page.find(from); at != std::string::npos; at = page.find(from, at))
            page.replace(at, strlen(from), to);
    std::string command = "passcheck --stdin alice secret";
    sandbox::Result r = passcheck(fixture_users(), {"--stdin", "alice", "secret"});
    ASSERT_EQ(r.status, 2);
    EXPECT_NE(page.find("\n$ " + command + "\n" + r.err), std::string::npos) << "passcheck(1) shows\n$ " << command << "\n" << r.err;
}
