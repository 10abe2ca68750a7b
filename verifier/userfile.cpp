#include "userfile.h"

#include <algorithm>
#include <cstring>

bool userline(std::string_view line, std::string_view name, std::string_view& stored)
{
    // Cheapest tests first: this runs on every line of the file.
    size_t n = name.size();
    if (line.size() <= n || line[n] != ':' || line.compare(0, n, name) != 0)
        return false;
    // A name holding ':' would stop at its own first ':' in the line.
    if (name.find(':') != std::string_view::npos)
        return false;
    std::string_view rest = line.substr(n + 1);
    stored = rest.substr(0, rest.find(':'));
    return true;
}

namespace {

// Whether a line that begins with `start` may still turn out to be the
// user's line once the rest of it is read.
bool couldbe(std::string_view start, std::string_view name)
{
    if (name.find(':') != std::string_view::npos)
        return false;
    size_t n = name.size();
    if (start.compare(0, n, name, 0, std::min(n, start.size())) != 0)
        return false;
    return start.size() <= n || start[n] == ':';
}

// Tests one whole line; `line` is without its LF but may still end in the
// CR of a CR LF line end.
bool testline(UserScan& scan, std::string_view line, std::string_view name)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view stored;
    if (!userline(line, name, stored))
        return false;
    scan.stored.assign(stored);
    scan.found = true;
    return true;
}

}  // namespace

bool scanblock(UserScan& scan, std::string_view block, std::string_view name)
{
    if (scan.found)
        return true;
    size_t pos = 0;
    if (scan.skipping || !scan.carry.empty()) {
        // Finish the line that ran on from the blocks before.
        const void* lf = memchr(block.data(), '\n', block.size());
        size_t end = lf ? static_cast<const char*>(lf) - block.data() : block.size();
        if (!scan.skipping) {
            scan.carry.append(block.data(), end);
            if (!lf && !couldbe(scan.carry, name)) {
                scan.carry.clear();
                scan.skipping = true;
            }
        }
        if (!lf)
            return false;
        bool found = !scan.skipping && testline(scan, scan.carry, name);
        scan.carry.clear();
        scan.skipping = false;
        if (found)
            return true;
        pos = end + 1;
    }
    // Whole lines are tested in place, without copying.
    while (pos < block.size()) {
        const void* lf = memchr(block.data() + pos, '\n', block.size() - pos);
        if (!lf) {
            std::string_view rest = block.substr(pos);
            if (couldbe(rest, name))
                scan.carry.assign(rest);
            else
                scan.skipping = true;
            return false;
        }
        size_t end = static_cast<const char*>(lf) - block.data();
        if (testline(scan, block.substr(pos, end - pos), name))
            return true;
        pos = end + 1;
    }
    return false;
}

void scanend(UserScan& scan, std::string_view name)
{
    if (!scan.found && !scan.skipping && !scan.carry.empty()) {
        std::string_view stored;
        // No line end follows, so a last CR belongs to the line.
        if (userline(scan.carry, name, stored)) {
            scan.stored.assign(stored);
            scan.found = true;
        }
    }
    scan.carry.clear();
    scan.skipping = false;
}
