// SPDX-License-Identifier: ISC
#include "metrics.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "groups.h"
#include "utf8.h"

namespace {

std::unordered_map<int32_t, size_t> groupsessions;  // visible sessions by group id
std::unordered_set<std::string> usernames;          // visible users, letters folded as NAME matches them

std::string folded(std::string_view name)
{
    std::string text(name);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void putnumber(std::string& out, double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.17g", value);
    out += text;
}

void putcount(std::string& out, size_t value)
{
    out += std::to_string(value);
}

void putfamily(std::string& out, std::string_view name, std::string_view help)
{
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" gauge\n");
}

}  // namespace

void putlabelvalue(std::string& out, std::string_view text)
{
    std::string valid;
    putvalidutf8(valid, text);
    for (char c : valid) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

void addmetrics(const Session& session)
{
    groupsessions[session.slot->group_id]++;
    usernames.insert(folded(session.username));
}

void putmetrics(std::string& out, const Reading& reading, const Totals& totals)
{
    putfamily(out, "kestrel_up", "Whether the daemon's online-user segment exists and was read.");
    out += reading.segment ? "kestrel_up 1\n" : "kestrel_up 0\n";

    putfamily(out, "kestrel_sessions", "Sessions online that the caller may see, by what they are doing.");
    out += "kestrel_sessions{kind=\"upload\"} ";
    putcount(out, totals.uploads);
    out += "\nkestrel_sessions{kind=\"download\"} ";
    putcount(out, totals.downloads);
    out += "\nkestrel_sessions{kind=\"idle\"} ";
    putcount(out, totals.idle);
    out += '\n';

    putfamily(out, "kestrel_users", "Distinct users online that the caller may see.");
    out += "kestrel_users ";
    putcount(out, usernames.size());
    out += '\n';

    putfamily(out, "kestrel_transfer_bytes_per_second",
              "Summed speed of the transfers under way whose speed is finite and not negative.");
    out += "kestrel_transfer_bytes_per_second{kind=\"upload\"} ";
    putnumber(out, totals.upload_speed * 1024);
    out += "\nkestrel_transfer_bytes_per_second{kind=\"download\"} ";
    putnumber(out, totals.download_speed * 1024);
    out += '\n';

    putfamily(out, "kestrel_group_sessions", "Sessions online that the caller may see, by group.");
    std::vector<int32_t> gids;
    gids.reserve(groupsessions.size());
    for (const auto& [gid, count] : groupsessions)
        gids.push_back(gid);
    std::sort(gids.begin(), gids.end());
    for (int32_t gid : gids) {
        const GroupEntry* entry = findgroup(gid);
        out += "kestrel_group_sessions{gid=\"" + std::to_string(gid) + "\",group=\"";
        putlabelvalue(out, entry ? std::string_view(entry->name) : std::string_view());
        out += "\"} ";
        putcount(out, groupsessions[gid]);
        out += '\n';
    }

    putfamily(out, "kestrel_slots", "Slots the daemon's online-user segment holds.");
    out += "kestrel_slots ";
    putcount(out, reading.slots);
    out += '\n';
}
