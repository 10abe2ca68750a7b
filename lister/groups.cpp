// SPDX-License-Identifier: ISC
#include "groups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>

#include "config.h"
#include "gidindex.h"
#include "hugepages.h"
#include "readfile.h"

std::vector<GroupEntry> group;
size_t GROUPS = 0;
size_t groups = 0;

namespace {

// An entry needs a line of four fields, so of three ':'.
constexpr size_t COLONS_PER_ENTRY = 3;

bool isspace_byte(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a decimal id the way strtol does in base 10, clamped to 32 bits.
int32_t readid(std::string_view field)
{
    size_t i = 0;
    while (i < field.size() && isspace_byte(field[i]))
        i++;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; i++) {
        value = value * 10 + (field[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;  // saturated: only the sign matters now
    }
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// One line of name:password:id:members. The id is the next-to-last field,
// so a line needs at least three ':' to give an entry.
void addline(std::string_view line)
{
    constexpr size_t NONE = std::string_view::npos;
    size_t first = line.find(':');
    if (first == 0 || first == NONE)
        return;
    size_t beforelast = NONE, last = first;
    for (size_t at = line.find(':', first + 1); at != NONE; at = line.find(':', at + 1)) {
        beforelast = last;
        last = at;
    }
    if (beforelast == NONE || beforelast == first)
        return;  // fewer than four fields
    std::string_view name = line.substr(0, first);
    name = name.substr(0, name.find('\0'));  // a name is a text, ended by NUL
    if (name.empty())
        return;
    group.push_back({std::string(name), readid(line.substr(beforelast + 1, last - beforelast - 1))});
    groups++;
}

void cleargroups()
{
    group.clear();
    group.shrink_to_fit();
    groups = 0;
    GROUPS = 0;
    clearindex();
}

}  // namespace

void loadgroups(std::string_view file)
{
    cleargroups();
    // Room for as many entries as the file has ':' for, not one per line: a
    // file of empty lines asks for nothing.
    GROUPS = std::count(file.begin(), file.end(), ':') / COLONS_PER_ENTRY;
    try {
        group.reserve(GROUPS);
        hugepages(group.data(), GROUPS * sizeof(GroupEntry));
        while (!file.empty()) {
            size_t end = file.find('\n');
            addline(file.substr(0, end));
            file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
        }
        indexgroups(group, groups);
    } catch (const std::bad_alloc&) {
        cleargroups();
    }
}

void buffer_groups(const char* name)
{
    std::string path = settings.kspath + "/" + name;
    FileBytes file;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0 && fstat(fd, &filestat) == 0 && filestat.st_size > 0)
        readwhole(fd, static_cast<size_t>(filestat.st_size), file);  // a failed read keeps what came before it
    if (fd >= 0)
        close(fd);
    loadgroups(std::string_view(file.data.get(), file.size));
}

const GroupEntry* findgroup(int32_t gid)
{
    int64_t at = findgid(group, gid);
    return at < 0 ? nullptr : &group[at];
}

void prefetchgroup(int32_t gid, int stage)
{
    if (worthprefetching(groups))
        prefetchgid(group, gid, stage);
}

std::string_view get_g_name(int32_t gid)
{
    const GroupEntry* entry = findgroup(gid);
    return entry ? std::string_view(entry->name) : std::string_view("NoGroup");
}
