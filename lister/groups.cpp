#include "groups.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "settings.h"

std::vector<GroupEntry> group;
size_t GROUPS = 0;
size_t groups = 0;

namespace {

// The file, the entries and the index of a large group file span thousands
// of pages, each costing a fault while loading and a TLB miss per lookup;
// huge pages, where the system grants them, spare most of both. Only whole
// 2 MiB spans inside the block are marked, and the advice changes no byte.
void hugepages(const void* data, size_t bytes)
{
    constexpr uintptr_t HUGE_PAGE = 2 << 20;
    uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    uintptr_t start = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (begin + bytes) & ~(HUGE_PAGE - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Open-addressing index from gid to the first entry that has it, so a
// lookup costs the same whatever the group file's length. Slots hold an
// entry's position plus one; 0 is an empty slot.
std::vector<uint32_t> gidindex;
size_t gidmask = 0;
int gidshift = 60;

// Fibonacci hashing: the product's high bits spread ids that share their
// low bits (multiples of 1000, say) as well as consecutive ones.
size_t gidslot(int32_t gid)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(gid)) * 0x9E3779B97F4A7C15ull) >> gidshift;
}

void indexgroups()
{
    size_t size = 16;
    gidshift = 60;
    while (size < groups * 2) {
        size *= 2;
        gidshift--;
    }
    gidindex.clear();
    gidindex.reserve(size);
    hugepages(gidindex.data(), size * sizeof(uint32_t));
    gidindex.assign(size, 0);
    gidmask = size - 1;
    for (size_t i = 0; i < groups; i++) {
        size_t slot = gidslot(group[i].gid);
        while (gidindex[slot] != 0 && group[gidindex[slot] - 1].gid != group[i].gid)
            slot = (slot + 1) & gidmask;
        if (gidindex[slot] == 0)  // a later line with the same gid loses
            gidindex[slot] = static_cast<uint32_t>(i + 1);
    }
}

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
// so a line needs at least three ':' to give an entry. The last two ':' are
// found going forward: in a usual line that is two more steps, where a
// search back from the end would walk the whole member list.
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

}  // namespace

void loadgroups(std::string_view file)
{
    group.clear();
    groups = 0;
    GROUPS = std::count(file.begin(), file.end(), '\n') + (!file.empty() && file.back() != '\n');
    group.reserve(GROUPS);
    hugepages(group.data(), GROUPS * sizeof(GroupEntry));
    while (!file.empty()) {
        size_t end = file.find('\n');
        addline(file.substr(0, end));
        file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    }
    indexgroups();
}

void buffer_groups(const char* name)
{
    std::string path = settings.kspath + "/" + name;
    std::string file;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0 && fstat(fd, &filestat) == 0 && filestat.st_size > 0) {
        file.reserve(filestat.st_size);
        hugepages(file.data(), filestat.st_size);
        file.resize(filestat.st_size);
        size_t got = 0;
        while (got < file.size()) {
            ssize_t n = read(fd, file.data() + got, file.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        file.resize(got);
    }
    if (fd >= 0)
        close(fd);
    loadgroups(file);
}

std::string_view get_g_name(int32_t gid)
{
    if (groups == 0)
        return "NoGroup";
    for (size_t slot = gidslot(gid); gidindex[slot] != 0; slot = (slot + 1) & gidmask)
        if (group[gidindex[slot] - 1].gid == gid)
            return group[gidindex[slot] - 1].name;
    return "NoGroup";
}
