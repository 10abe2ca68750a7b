// SPDX-License-Identifier: ISC
// The licence reaches every source file: LICENSE at the top, and an SPDX
// line in the first comment of each file that holds code, scripts, build
// rules, manual pages or units, so that a file copied out of the tree still
// says under what terms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::filesystem::path TOP = std::filesystem::path(__FILE__).parent_path().parent_path();
const std::string TAG = "SPDX-License-Identifier: ISC";

bool holdscode(const std::filesystem::path& path)
{
    static const std::string EXTENSIONS[] = {".cpp", ".h", ".sh", ".py", ".1", ".service", ".timer"};
    std::string name = path.filename().string();
    for (const std::string& extension : EXTENSIONS)
        if (path.extension() == extension)
            return true;
    return name == "CMakeLists.txt" || name == "run" || name == "compare";
}

// The first comment: the lines at the top that are comments (after a
// shebang), in the file's own comment syntax.
std::string firstcomment(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line, comment;
    while (std::getline(in, line)) {
        if (line.starts_with("#!") && comment.empty())
            continue;
        if (!line.starts_with("//") && !line.starts_with("#") && !line.starts_with(".\\\""))
            break;
        comment += line + "\n";
    }
    return comment;
}

TEST(Licence, EverySourceFileSaysItsLicence)
{
    ASSERT_TRUE(std::filesystem::exists(TOP / "LICENSE"));
    size_t checked = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(TOP); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        std::string name = it->path().filename().string();
        // Build trees, the repository and data written by tools are not source.
        if (it->is_directory() && (name.starts_with("build") || name == ".git" || name == "corpus" || name == "fixtures")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !holdscode(it->path()))
            continue;
        checked++;
        EXPECT_NE(firstcomment(it->path()).find(TAG), std::string::npos)
            << std::filesystem::relative(it->path(), TOP).string();
    }
    EXPECT_GT(checked, 80u);
}

}  // namespace
