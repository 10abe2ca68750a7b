// The daemon's group names, loaded once from its group file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct GroupEntry {
    std::string name;
    int32_t gid;
};

extern std::vector<GroupEntry> group;  // entries in the order of their lines
extern size_t GROUPS;                  // room made for entries: the file's line count
extern size_t groups;                  // entries filled

// Loads the table from group(5) lines; replaces what it held.
void loadgroups(std::string_view file);

// Loads the table from the file `name` under the daemon's root. A file that
// cannot be opened or read leaves the table as far as it was read.
void buffer_groups(const char* name);

// The name of the first entry with `gid`, or "NoGroup".
std::string_view get_g_name(int32_t gid);
