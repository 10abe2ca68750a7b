// onlook's listing, as a script or a chat bot reads it: what each session
// is shown doing, which sessions are shown, and both output forms. The clock
// stands at 10.000100 s, so every speed and idle time is exact.
#include <gtest/gtest.h>

#include "site.h"

namespace {

using site::Session;

// hidden: ghost; masked: everything under /site/private (the word less its
// last byte is the prefix, so /site/privateer too).
const char* CONFIG =
    "ksrootpath = @ROOT@\n"
    "hiddenusers = ghost\n"
    "maskeddirectories = /site/private/\n";

struct ListCase {
    const char* what;
    Session session;
    const char* line;  // expected output, "" for none
};

// An idle session's time counts from activity_sec: 190 s before now.
constexpr int IDLE_190 = site::NOW_SEC - 190;

const ListCase LIST_CASES[] = {
    {"download, 1 MiB in 2 s", {"bob", 100, "", "RETR /pub/linux.iso", "/pub", 1048576, 8, 100}, "bob|users||dnld|512.0|/pub/linux.iso\n"},
    {"upload with a borrow from the seconds", {"bob", 100, "", "STOR x.zip", "/in", 1024, 9, 900000}, "bob|users||upld|10.0|x.zip\n"},
    {"speed with one decimal", {"bob", 100, "", "STOR x.zip", "/in", 12800, 9, 100}, "bob|users||upld|12.5|x.zip\n"},
    {"verb in lower case", {"bob", 100, "", "stor x.zip", "/in", 12800, 9, 100}, "bob|users||upld|12.5|x.zip\n"},
    {"APPE is an upload", {"bob", 100, "", "APPE log.txt", "/in", 12800, 9, 100}, "bob|users||upld|12.5|log.txt\n"},
    {"verb in mixed case", {"bob", 100, "", "rEtR a", "/in", 12800, 9, 100}, "bob|users||dnld|12.5|a\n"},
    {"STOR with nothing after it", {"bob", 100, "", "STOR", "/in", 1000, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"STORE is no verb", {"bob", 100, "", "STORE x.zip", "/in", 1000, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"STOU is no upload", {"bob", 100, "", "STOU x.zip", "/in", 1000, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"other command", {"bob", 100, "", "LIST -la", "/in", 1000, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"transfer with no bytes yet", {"bob", 100, "", "STOR x.zip", "/in", 0, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"masked directory itself", {"bob", 100, "", "STOR x.zip", "/site/private", 1000, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"below a masked directory", {"bob", 100, "", "RETR x.zip", "/site/private/incoming", 1000, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"same prefix as a masked directory", {"bob", 100, "", "RETR x.zip", "/site/privateer", 1000, IDLE_190}, "bob|users||idle|00:03:10|\n"},
    {"other directory is not masked", {"bob", 100, "", "RETR x.zip", "/site/public", 12800, 9, 100}, "bob|users||dnld|12.5|x.zip\n"},
    {"file name by its last 15 bytes", {"bob", 100, "", "RETR /pub/very/long/name/file.tar.gz", "/", 12800, 9, 100}, "bob|users||dnld|12.5|ame/file.tar.gz\n"},
    {"file name of exactly 15 bytes", {"bob", 100, "", "RETR 123456789012345", "/", 12800, 9, 100}, "bob|users||dnld|12.5|123456789012345\n"},
    {"line end after the argument", {"bob", 100, "", "RETR a.txt\r\n", "/", 12800, 9, 100}, "bob|users||dnld|12.5|a.txt\n"},
    {"control byte cuts the argument", {"bob", 100, "", "RETR ab\x01" "cd", "/", 12800, 9, 100}, "bob|users||dnld|12.5|ab\n"},
    {"high byte cuts the argument", {"bob", 100, "", "RETR ab\xe9" "cd", "/", 12800, 9, 100}, "bob|users||dnld|12.5|ab\n"},
    {"verb and blank only: empty name", {"bob", 100, "", "STOR ", "/", 12800, 9, 100}, "bob|users||upld|12.5|\n"},
    {"no time elapsed", {"bob", 100, "", "STOR x", "/", 1024, 10, 100}, "bob|users||upld|inf|x\n"},
    {"start after now", {"bob", 100, "", "STOR x", "/", 1024, 11, 100}, "bob|users||upld|-1.0|x\n"},
    {"largest byte count", {"bob", 100, "", "RETR x", "/", 4294967295u, 9, 100}, "bob|users||dnld|4194304.0|x\n"},
    {"idle 100 hours", {"bob", 100, "", "", "/", 0, site::NOW_SEC - 360000}, "bob|users||idle|100:00:00|\n"},
    {"idle from a second after now wraps", {"bob", 100, "", "", "/", 0, site::NOW_SEC + 1}, "bob|users||idle|1193046:28:15|\n"},
    {"microseconds play no part in idle", {"bob", 100, "", "", "/", 0, 5, 999999}, "bob|users||idle|00:00:05|\n"},
    {"group id without a group", {"bob", 4242, "", "", "/", 0, 10}, "bob|NoGroup||idle|00:00:00|\n"},
    {"second group", {"bob", 50, "", "", "/", 0, 10}, "bob|staff||idle|00:00:00|\n"},
    {"caption with a pipe goes out as is", {"bob", 100, "a|b", "", "/", 0, 10}, "bob|users|a|b|idle|00:00:00|\n"},
    {"free slot", {"bob", 100, "", "RETR x", "/", 1000, 9, 100, 0}, ""},
    {"any nonzero in_use is a session", {"bob", 100, "", "", "/", 0, 10, 0, -7}, "bob|users||idle|00:00:00|\n"},
    {"hidden user", {"ghost", 100, "", "RETR x", "/", 1000, 9, 100}, ""},
    {"hidden test minds case", {"Ghost", 100, "", "", "/", 0, 10}, "Ghost|users||idle|00:00:00|\n"},
    {"name that begins with a hidden one", {"ghosts", 100, "", "", "/", 0, 10}, "ghosts|users||idle|00:00:00|\n"},
    // A session's texts must not forge or break lines.
    {"line feed in a caption", {"bob", 100, "x\nroot|users||idle|00:00:00|", "", "/", 0, 10}, "bob|users|x root|users||idle|00:00:00||idle|00:00:00|\n"},
    {"carriage return in a user name", {"bo\rb", 100, "", "", "/", 0, 10}, "bo b|users||idle|00:00:00|\n"},
};

TEST(OnlookList, EachSessionAsScriptsReadIt)
{
    for (const ListCase& c : LIST_CASES) {
        site::Site s;
        s.config = CONFIG;
        s.slots = {site::slot(c.session)};
        sandbox::Result r = site::run(s);
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(c.line)) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST(OnlookList, SessionsInSlotOrderAndFreeSlotsSkipped)
{
    site::Site s;
    s.config = CONFIG;
    s.slots = {
        site::slot({"carol", 50, "uploads: 3", "STOR a.bin", "/in", 12800, 9, 100}),
        site::slot({"ghost", 100, "", "", "/", 0, 10}),
        site::slot({"dave", 100, "", "RETR b.bin", "/pub", 12800, 9, 100, 0}),
        site::slot({"erin", 100, "", "NOOP", "/", 0, 7}),
    };
    sandbox::Result r = site::run(s);
    EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped("carol|staff|uploads: 3|upld|12.5|a.bin\n"
                                                        "erin|users||idle|00:00:03|\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Texts that fill their whole field have no NUL; each is cut at its field's
// end, not run on into the next field.
TEST(OnlookList, FullFieldsAreCutAtTheirEnd)
{
    std::string caption(64, 'c'), user(24, 'u'), command = "RETR " + std::string(507, 'f'), path(256, 'p');
    site::Site s;
    s.config = "ksrootpath = @ROOT@\n";
    s.slots = {site::slot({user, 100, caption, command, path, 12800, 9, 100})};
    sandbox::Result r = site::run(s);
    EXPECT_EQ(r.out, user + "|users|" + caption + "|dnld|12.5|" + std::string(15, 'f') + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // The same user, hidden by its 24 bytes, and a full path that is masked.
    s.config = "ksrootpath = @ROOT@\nhiddenusers = " + user + "\n";
    r = site::run(s);
    EXPECT_EQ(r.out, "");
    s.config = "ksrootpath = @ROOT@\nmaskeddirectories = " + path + "\n";
    r = site::run(s);
    EXPECT_EQ(r.out, user + "|users|" + caption + "|idle|00:00:01|\n");
}

TEST(OnlookList, GroupNameWithCarriageReturnIsWrittenAsBlank)
{
    site::Site s;
    s.group = "in\rhouse:x:77:\n";
    s.slots = {site::slot({"bob", 77, "", "", "/", 0, 10})};
    sandbox::Result r = site::run(s);
    EXPECT_EQ(sandbox::escaped(r.out), "bob|in house||idle|00:00:00|\\n");
    EXPECT_EQ(r.err, "");
}

struct WordCase {
    const char* what;
    const char* config;
    const char* user;
    const char* path;
    bool shown_as_transfer;  // false: hidden (no line) or masked (idle)
};

const WordCase WORD_CASES[] = {
    {"second word of the hidden list", "hiddenusers = bob alice\n", "alice", "/", false},
    {"tab is part of a word", "hiddenusers = bob\talice\n", "alice", "/", true},
    {"tab-joined word hides nobody else", "hiddenusers = bob\talice\n", "bob", "/", true},
    {"a prefix is not the word", "hiddenusers = bob\n", "bo", "/", true},
    {"empty word hides only the empty name", "hiddenusers =  bob  alice\n", "", "/", false},
    {"other words keep working beside empty ones", "hiddenusers =  bob  alice \n", "alice", "/", false},
    {"no hidden list hides the empty name", "", "", "/", false},
    {"no hidden list hides no one else", "", "bob", "/", true},
    {"second masked word", "maskeddirectories = /a/ /b/\n", "bob", "/b/x", false},
    {"word without a trailing slash", "maskeddirectories = /abc\n", "bob", "/abx", false},
    {"path shorter than the word", "maskeddirectories = /site/\n", "bob", "/sit", true},
    {"one-byte word masks every path", "maskeddirectories = x\n", "bob", "/anything", false},
    {"empty words mask nothing", "maskeddirectories =  /a/  \n", "bob", "/b", true},
    {"empty words leave the others", "maskeddirectories =  /a/  \n", "bob", "/a", false},
    {"empty list masks nothing", "maskeddirectories = \n", "bob", "/b", true},
    {"no masked list masks nothing", "", "bob", "relative", true},
};

TEST(OnlookList, HiddenAndMaskedWords)
{
    for (const WordCase& c : WORD_CASES) {
        site::Site s;
        s.config = std::string("ksrootpath = @ROOT@\n") + c.config;
        s.slots = {site::slot({c.user, 100, "", "RETR f", c.path, 12800, 9, 100})};
        sandbox::Result r = site::run(s);
        std::string transfer = std::string(c.user) + "|users||dnld|12.5|f\n";
        std::string masked = std::string(c.user) + "|users||idle|00:00:01|\n";
        if (c.shown_as_transfer)
            EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(transfer)) << c.what;
        else
            EXPECT_TRUE(r.out == "" || r.out == masked) << c.what << ": " << sandbox::escaped(r.out);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

struct SingleCase {
    const char* what;
    std::vector<Session> sessions;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* out;
};

const SingleCase SINGLE_CASES[] = {
    {"two sessions in slot order, no line end",
     {{"bob", 100, "", "LIST", "/", 0, 5}, {"alice", 100, "", "", "/", 0, 1}, {"bob", 100, "", "STOR a.zip", "/in", 12800, 9, 100}},
     {"bob"}, {}, "\x02" "bob\x02 - idle|00:00:05 - upld|12.5"},
    {"name matched without case, printed as stored", {{"bob", 100, "", "RETR x", "/", 1048576, 8, 100}}, {"BOB"}, {}, "\x02" "bob\x02 - dnld|512.0"},
    {"a prefix is not the name", {{"bobby", 100, "", "", "/", 0, 5}}, {"bob"}, {}, ""},
    {"no session of that user", {{"alice", 100, "", "", "/", 0, 5}}, {"bob"}, {}, ""},
    {"hidden user", {{"ghost", 100, "", "", "/", 0, 5}}, {"ghost"}, {}, ""},
    {"hidden user under see-all", {{"ghost", 100, "", "", "/", 0, 5}}, {"ghost"}, {"FLAGS=1"}, "\x02" "ghost\x02 - idle|00:00:05"},
    {"masked transfer is idle", {{"bob", 100, "", "RETR x", "/site/private/a", 1000, 5}}, {"bob"}, {}, "\x02" "bob\x02 - idle|00:00:05"},
    {"masking lifted under see-all", {{"bob", 100, "", "RETR x", "/site/private/a", 1048576, 8, 100}}, {"bob"}, {"FLAGS=1"}, "\x02" "bob\x02 - dnld|512.0"},
    {"further arguments change nothing", {{"bob", 100, "", "", "/", 0, 5}}, {"bob", "alice"}, {}, "\x02" "bob\x02 - idle|00:00:05"},
    {"free slot of that user", {{"bob", 100, "", "", "/", 0, 5, 0, 0}}, {"bob"}, {}, ""},
    {"line feed in a stored name", {{"bo\nb", 100, "", "", "/", 0, 5}}, {"bo\nb"}, {}, "\x02" "bo b\x02 - idle|00:00:05"},
};

TEST(OnlookSingleUser, ChatLine)
{
    for (const SingleCase& c : SINGLE_CASES) {
        site::Site s;
        s.config = std::string(CONFIG) + "seeallflags = 1\n";
        s.env = c.env.empty() ? std::vector<std::string>{"FLAGS=x"} : c.env;
        for (const Session& session : c.sessions)
            s.slots.push_back(site::slot(session));
        sandbox::Result r = site::run(s, c.args);
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(c.out)) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

}  // namespace
