// onlook's entry: the segment (present, absent, unreadable, odd sizes), the
// group file, and the exit status when output is lost.
#include <gtest/gtest.h>

#include "site.h"

namespace {

TEST(OnlookSegment, NoSegment)
{
    site::Site s;
    s.has_segment = false;
    sandbox::Result r = site::run(s, {"ftpuser"});
    EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped("\x02" "ftpuser\x02 is not online\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = site::run(s, {"ftpuser", "other"});
    EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped("\x02" "ftpuser\x02 is not online\n"));
    EXPECT_EQ(r.status, 0);

    // List mode has no name to print: nothing.
    r = site::run(s);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(OnlookSegment, AttachRefused)
{
    site::Site s;
    s.segment_mode = 0;
    s.drop_ipc_owner = true;
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"bob"}}) {
        sandbox::Result r = site::run(s, args);
        EXPECT_EQ(r.out, "Error!: (SHMAT) failed...");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(OnlookSegment, SlotCountFromTheSegmentSize)
{
    OnlineSlot bob = site::slot({"bob", 100, "", "", "/", 0, 10});
    OnlineSlot amy = site::slot({"amy", 100, "", "", "/", 0, 10});
    std::string two(reinterpret_cast<const char*>(&bob), sizeof bob);
    two.append(reinterpret_cast<const char*>(&amy), sizeof amy);

    struct {
        const char* what;
        std::string bytes;
        size_t size;
        const char* out;
    } cases[] = {
        {"smaller than one slot", two.substr(0, 879), 879, ""},
        {"one byte", "x", 1, ""},
        {"two slots and a tail never read", two + std::string(100, '\xff'), 2 * 880 + 100,
         "bob|users||idle|00:00:00|\namy|users||idle|00:00:00|\n"},
        {"all slots free", std::string(3 * 880, '\0'), 3 * 880, ""},
        {"many free slots around one session", std::string(500 * 880, '\0') + two.substr(0, 880), 501 * 880,
         "bob|users||idle|00:00:00|\n"},
    };
    for (const auto& c : cases) {
        site::Site s;
        s.raw_segment = c.bytes;
        s.segment_size = c.size;
        sandbox::Result r = site::run(s);
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(c.out)) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

struct GroupCase {
    const char* what;
    std::string file;
    int gid;
    const char* name;
};

const GroupCase GROUP_CASES[] = {
    {"usual line", "wheel:x:10:root\n", 10, "wheel"},
    {"no members", "staff:x:50:\n", 50, "staff"},
    {"five fields: id from the fourth", "a:b:7:d:e\n", 0, "a"},
    {"five fields: the third is no id", "a:b:7:d:e\n", 7, "NoGroup"},
    {"blanks around the id", "g:x: 12 :\n", 12, "g"},
    {"negative id", "neg:x:-5:\n", -5, "neg"},
    {"digits then letters", "abc:x:12abc:\n", 12, "abc"},
    {"hexadecimal is not read", "hex:x:0x10:\n", 0, "hex"},
    {"empty id", "empty:x::\n", 0, "empty"},
    {"beyond 32 bits: the upper limit", "big:x:99999999999:\n", 2147483647, "big"},
    {"beyond 32 bits: the lower limit", "small:x:-99999999999:\n", -2147483647 - 1, "small"},
    {"empty line gives no entry", "\nok:x:3:\n", 3, "ok"},
    {"empty name gives no entry", ":x:3:\nok:x:3:\n", 3, "ok"},
    {"last line without a line feed", "a:x:1:\nlast:x:9:", 9, "last"},
    {"first of two lines with one id", "first:x:5:\nsecond:x:5:\n", 5, "first"},
    {"three fields give no entry", "short:x:8\nlong:x:8:\n", 8, "long"},
    {"two fields give no entry", "short:8\n", 8, "NoGroup"},
    {"CR LF line ends", "crlf:x:60:\r\nnext:x:61:\r\n", 61, "next"},
    {"empty file", "", 1, "NoGroup"},
    {"id that no line has", "wheel:x:10:root\n", 11, "NoGroup"},
    {"binary junk around a good line", std::string("\0\xff:\x01::\n", 7) + "good:x:70:\n\xfe\xfe\n", 70, "good"},
};

TEST(OnlookGroups, NameByGroupId)
{
    for (const GroupCase& c : GROUP_CASES) {
        site::Site s;
        s.group = c.file;
        s.slots = {site::slot({"bob", c.gid, "", "", "/", 0, 10})};
        sandbox::Result r = site::run(s);
        EXPECT_EQ(sandbox::escaped(r.out), sandbox::escaped(std::string("bob|") + c.name + "||idle|00:00:00|\n")) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST(OnlookGroups, MissingGroupFileGivesNoGroup)
{
    site::Site s;
    s.config = "ksrootpath = @ROOT@/etc\n";  // exists, but holds no etc/group
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    sandbox::Result r = site::run(s);
    EXPECT_EQ(r.out, "bob|NoGroup||idle|00:00:00|\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(OnlookGroups, ManyGroupsEachFoundByItsFirstLine)
{
    // Ids that share their low bits, and repeats later in the file.
    std::string file;
    for (int i = 0; i < 5000; i++)
        file += "g" + std::to_string(i) + ":x:" + std::to_string(i * 1024) + ":\n";
    for (int i = 0; i < 5000; i++)
        file += "late" + std::to_string(i) + ":x:" + std::to_string(i * 1024) + ":\n";
    site::Site s;
    s.group = file;
    std::string expected;
    for (int i : {0, 1, 777, 4999}) {
        s.slots.push_back(site::slot({"bob", i * 1024, "", "", "/", 0, 10}));
        expected += "bob|g" + std::to_string(i) + "||idle|00:00:00|\n";
    }
    s.slots.push_back(site::slot({"bob", 1023, "", "", "/", 0, 10}));
    expected += "bob|NoGroup||idle|00:00:00|\n";
    sandbox::Result r = site::run(s);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(OnlookOutput, LostOutputIsAFailure)
{
    site::Site s;
    s.slots = {site::slot({"bob", 100, "", "", "/", 0, 10})};
    const char* script = "\"$1\"/bin/onlook $2 >/dev/full; echo \"status $?\"";
    struct {
        const char* what;
        bool has_config;
        bool has_segment;
        const char* arg;
    } cases[] = {
        {"list line", true, true, ""},
        {"single-user line", true, true, "bob"},
        {"not online line", true, false, "bob"},
        {"missing configuration message", false, true, ""},
    };
    for (const auto& c : cases) {
        s.has_config = c.has_config;
        s.has_segment = c.has_segment;
        sandbox::Result r = site::run_as(s, "/bin/sh", {"sh", "-c", script, "sh", "@DIR@", c.arg}, "/");
        EXPECT_EQ(r.out, "status 1\n") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
    // Nothing to write is no failure.
    s.has_config = true;
    s.has_segment = true;
    sandbox::Result r = site::run_as(s, "/bin/sh", {"sh", "-c", script, "sh", "@DIR@", "nobody"}, "/");
    EXPECT_EQ(r.out, "status 0\n");
}

}  // namespace
