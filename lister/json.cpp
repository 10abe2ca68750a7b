#include "json.h"

#include <cstdint>
#include <new>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.h"
#include "groups.h"
#include "output.h"

namespace {

using nlohmann::json;

// Appends one value as JSON. A text is the field's bytes: valid UTF-8 as it
// is, each invalid sequence as one U+FFFD, control bytes escaped, so the
// document stays valid whatever the segment or the group file holds. The
// replacing dump throws nothing of its own; only memory can run out.
void putvalue(std::string& out, const json& value)
{
    try {
        out += value.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::bad_alloc&) {
        failrun("out of memory");
    }
}

void puttext(std::string& out, std::string_view text)
{
    try {
        putvalue(out, json(std::string(text)));
    } catch (const std::bad_alloc&) {
        failrun("out of memory");
    }
}

// A count of microseconds as seconds with exactly six decimals, from the
// integers alone: no binary fraction can round it.
void putmicros(std::string& out, __int128 micros)
{
    if (micros < 0)
        out += '-';
    unsigned __int128 m = micros < 0 ? -static_cast<unsigned __int128>(micros) : static_cast<unsigned __int128>(micros);
    char digits[48];
    int n = 0;
    // At least seven digits: one before the point and six after it.
    while (m != 0 || n < 7) {
        digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    while (n > 6)
        out += digits[--n];
    out += '.';
    while (n > 0)
        out += digits[--n];
}

void putseconds(std::string& out, int64_t sec, int64_t usec)
{
    putmicros(out, static_cast<__int128>(sec) * 1000000 + usec);
}

// A transfer's file: its whole argument, the command's line end aside.
std::string_view filetext(std::string_view argument)
{
    if (argument.ends_with('\n'))
        argument.remove_suffix(argument.ends_with("\r\n") ? 2 : 1);
    return argument;
}

const char* kindname(SessionKind kind)
{
    switch (kind) {
    case UPLOAD:
        return "upld";
    case DOWNLOAD:
        return "dnld";
    case IDLE:
        break;
    }
    return "idle";
}

}  // namespace

void putjsonstart(std::string& out, const Reading& reading)
{
    out += reading.segment ? "{\"segment\":true,\"time\":" : "{\"segment\":false,\"time\":";
    putseconds(out, reading.sec, reading.usec);
    out += ",\"sessions\":[";
}

void putjsonsession(std::string& out, const Session& session, bool first)
{
    const OnlineSlot& slot = *session.slot;
    out += first ? "{\"user\":" : ",{\"user\":";
    puttext(out, session.username);
    out += ",\"group\":";
    if (const GroupEntry* entry = findgroup(slot.group_id))
        puttext(out, entry->name);
    else
        out += "null";
    out += ",\"gid\":";
    putvalue(out, slot.group_id);
    out += ",\"caption\":";
    puttext(out, session.caption);
    out += ",\"kind\":\"";
    out += kindname(session.kind);
    out += "\",\"since\":";
    putseconds(out, slot.activity_sec, slot.activity_usec);
    if (session.kind == IDLE) {
        out += ",\"idle\":";
        putvalue(out, session.elapsed);
    } else {
        out += ",\"bytes\":";
        putvalue(out, slot.bytes_done);
        // An infinite speed (no time elapsed) has no JSON number: it dumps as null.
        out += ",\"speed\":";
        putvalue(out, session.speed);
        out += ",\"file\":";
        puttext(out, filetext(session.argument));
    }
    // Masking hides where a session is; only a caller who sees all gets it.
    if (settings.showall) {
        out += ",\"path\":";
        puttext(out, session.path);
    }
    out += '}';
}

void putjsonend(std::string& out, const Totals& totals)
{
    out += "],\"totals\":{\"sessions\":";
    putvalue(out, totals.sessions);
    out += ",\"uploads\":";
    putvalue(out, totals.uploads);
    out += ",\"upload_speed\":";
    putvalue(out, totals.upload_speed);
    out += ",\"downloads\":";
    putvalue(out, totals.downloads);
    out += ",\"download_speed\":";
    putvalue(out, totals.download_speed);
    out += ",\"idle\":";
    putvalue(out, totals.idle);
    out += "}}\n";
}
