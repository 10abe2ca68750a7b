// The shipped documentation as readers meet it: every manual page renders
// without a warning from groff and mandoc, the sample output in onlook(1) is
// what the built onlook prints for such sessions, and the example onlook.cfg
// does what its explanations say when onlook reads it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "site.h"

namespace {

// The repository's top directory, found from this file's own path.
const std::filesystem::path TOP = std::filesystem::path(__FILE__).parent_path().parent_path();
const std::vector<std::string> PAGES = {"onlook.1", "passcheck.1", "kestrelsim.1"};
const std::vector<std::string> PLAIN_ENV = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

std::string readfile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void expectclean(const std::string& tool, const std::string& package, const std::vector<std::string>& argv)
{
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << " is missing: install the Debian package " << package;
    sandbox::Result r = sandbox::run(tool, argv, PLAIN_ENV, {});
    EXPECT_EQ(r.status, 0) << argv.back();
    EXPECT_EQ(r.out, "") << argv.back();
    EXPECT_EQ(r.err, "") << argv.back();
}

TEST(ManualPages, GroffWarnsOfNothing)
{
    for (const std::string& page : PAGES)
        expectclean("/usr/bin/groff", "groff-base", {"groff", "-man", "-ww", "-z", (TOP / "man" / page).string()});
}

TEST(ManualPages, MandocLintFindsNothing)
{
    for (const std::string& page : PAGES)
        expectclean("/usr/bin/mandoc", "mandoc", {"mandoc", "-T", "lint", "-W", "style", (TOP / "man" / page).string()});
}

// The page's text as a reader sees it, for the lines of its samples.
std::string pagetext(const std::string& page)
{
    std::string text = readfile(TOP / "man" / page);
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
        text.replace(at, 2, "-");
    return text;
}

// Sessions that the samples of onlook(1) show, at the frozen clock of site::run.
site::Site samplesite()
{
    site::Site s;
    s.group = "uploaders:x:100:\nusers:x:200:\n";
    s.env = {"FLAGS="};
    s.slots = {
        site::slot({"alice", 100, "Linux ISOs daily", "STOR debian-12.5.0-amd64-DVD-1.iso\r\n", "/site/incoming",
                    1887436800, site::NOW_SEC - 900, site::NOW_USEC}),
        site::slot({"carol", 200, "night owl", "RETR kestrel-handbook.pdf\r\n", "/site/pub", 3670016,
                    site::NOW_SEC - 12, site::NOW_USEC}),
        site::slot({"bob", 200, "just browsing", "LIST -la\r\n", "/site/pub", 0, site::NOW_SEC - 5, 0}),
        site::slot({"bob", 200, "just browsing", "STOR holiday-photos.tar.gz\r\n", "/site/incoming", 512000,
                    site::NOW_SEC - 40, site::NOW_USEC}),
    };
    return s;
}

TEST(ManualPages, OnlookSamplesAreRealOutput)
{
    std::string page = pagetext("onlook.1");
    site::Site s = samplesite();

    sandbox::Result list = site::run(s);
    ASSERT_EQ(list.status, 0) << sandbox::escaped(list.out);
    EXPECT_EQ(list.out,
              "alice|uploaders|Linux ISOs daily|upld|2048.0|amd64-DVD-1.iso\n"
              "carol|users|night owl|dnld|298.7|el-handbook.pdf\n"
              "bob|users|just browsing|idle|00:00:05|\n"
              "bob|users|just browsing|upld|12.5|y-photos.tar.gz\n");
    std::istringstream lines(list.out);
    int shown = 0;
    for (std::string line; std::getline(lines, line);)
        shown += page.find("\n" + line + "\n") != std::string::npos;
    EXPECT_EQ(shown, 3) << "onlook(1) shows three of these lines as its list-mode samples";

    sandbox::Result one = site::run(s, {"BOB"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "\x02" "bob\x02 - idle|00:00:05 - upld|12.5");
    std::string shownone = one.out;
    for (size_t at = shownone.find('\x02'); at != std::string::npos; at = shownone.find('\x02', at))
        shownone.replace(at, 1, "^B");
    EXPECT_NE(page.find("\n" + shownone + "\n"), std::string::npos)
        << "onlook(1) shows " << shownone << " as its single-user sample";
}

// The example configuration hides sysop and masks /site/private/ for a
// caller without the see-all letter 1, and lets one with it see everything.
TEST(ExampleConfig, HidesAndMasksAsItSays)
{
    std::string example = readfile(TOP / "packaging" / "onlook.cfg.example");
    size_t root = example.find("\nksrootpath = /kestrel\n");
    ASSERT_NE(root, std::string::npos);
    example.replace(root, 23, "\nksrootpath = @ROOT@\n");

    site::Site s;
    s.config = example;
    s.group = "siteops:x:1:sysop\nusers:x:200:\n";
    s.slots = {
        site::slot({"sysop", 1, "keeping an eye", "RETR xferlog\r\n", "/site/etc", 2048, site::NOW_SEC - 2,
                    site::NOW_USEC}),
        site::slot({"frank", 200, "staff only", "STOR salaries.xlsx\r\n", "/site/private/finance", 10240,
                    site::NOW_SEC - 8, site::NOW_USEC}),
        site::slot({"frank", 200, "staff only", "STOR notes.txt\r\n", "/site/privateer", 10240, site::NOW_SEC - 8,
                    site::NOW_USEC}),
    };
    s.env = {"FLAGS=3"};
    sandbox::Result r = site::run(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "frank|users|staff only|idle|00:00:08|\n"
              "frank|users|staff only|idle|00:00:08|\n");

    s.env = {"FLAGS=31"};
    r = site::run(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "sysop|siteops|keeping an eye|dnld|1.0|xferlog\n"
              "frank|users|staff only|upld|1.2|salaries.xlsx\n"
              "frank|users|staff only|upld|1.2|notes.txt\n");

    // No FLAGS at all counts as holding 1, as the example warns.
    s.env = {};
    r = site::run(s);
    EXPECT_EQ(r.out.substr(0, 6), "sysop|");
}

}  // namespace
