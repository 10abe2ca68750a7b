#include "listing.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "groups.h"
#include "output.h"
#include "settings.h"

const unsigned char* user = nullptr;
int onlineusers = 0;

namespace {

constexpr size_t FILENAME_WIDTH = 15;

// A slot text ends at its first NUL or at the end of its field.
template <size_t N>
std::string_view fieldtext(const char (&field)[N])
{
    return std::string_view(field, strnlen(field, N));
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameletters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The verb and its blank: exactly five bytes, letters in any case.
bool hasverb(std::string_view command, std::string_view verb)
{
    return command.size() >= 5 && command[4] == ' ' && sameletters(command.substr(0, 4), verb);
}

enum SessionClass { IDLE, UPLOAD, DOWNLOAD };

SessionClass classify(const OnlineSlot& slot, std::string_view command, bool masked)
{
    if (masked || slot.bytes_done == 0)
        return IDLE;
    if (hasverb(command, "stor") || hasverb(command, "appe"))
        return UPLOAD;
    if (hasverb(command, "retr"))
        return DOWNLOAD;
    return IDLE;
}

// The clock and the slot's times are 32-bit; their differences wrap alike.
int32_t since(int32_t now, int32_t then)
{
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

void appendaction(std::string& out, const OnlineSlot& slot, SessionClass kind, int32_t now_sec, int32_t now_usec)
{
    char action[64];
    if (kind == IDLE) {
        uint32_t idle = static_cast<uint32_t>(since(now_sec, slot.activity_sec));
        snprintf(action, sizeof action, "idle|%02d:%02d:%02d", static_cast<int>(idle / 3600),
                 static_cast<int>(idle % 3600 / 60), static_cast<int>(idle % 60));
    } else {
        double elapsed = since(now_usec, slot.activity_usec) / 1000000.0 + since(now_sec, slot.activity_sec);
        double speed = slot.bytes_done * 0.0009765625 / elapsed;
        snprintf(action, sizeof action, kind == UPLOAD ? "upld|%.1f" : "dnld|%.1f", speed);
    }
    out += action;
}

// The argument after the verb, up to the first unprintable byte, by its
// last 15 bytes.
std::string_view filename(std::string_view command)
{
    std::string_view argument = command.substr(5, strplen(command) - 5);
    if (argument.size() > FILENAME_WIDTH)
        argument.remove_prefix(argument.size() - FILENAME_WIDTH);
    return argument;
}

}  // namespace

int16_t strcomp(std::string_view list, std::string_view name)
{
    for (size_t start = 0;;) {
        size_t end = list.find(' ', start);
        if (list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == name)
            return 1;
        if (end == std::string_view::npos)
            return 0;
        start = end + 1;
    }
}

int16_t matchpath(std::string_view list, std::string_view path)
{
    for (size_t start = 0;;) {
        size_t end = list.find(' ', start);
        std::string_view word = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty word has no last byte to leave out, and masks nothing.
        if (!word.empty() && path.starts_with(word.substr(0, word.size() - 1)))
            return 1;
        if (end == std::string_view::npos)
            return 0;
        start = end + 1;
    }
}

int strplen(std::string_view text)
{
    size_t n = 0;
    while (n < text.size() && text[n] >= 0x20 && text[n] <= 0x7e)
        n++;
    return static_cast<int>(n);
}

bool showslot(const OnlineSlot& slot, int32_t now_sec, int32_t now_usec, const char* wanted, std::string& out)
{
    if (slot.in_use == 0)
        return false;
    std::string_view username = fieldtext(slot.username);
    if (!settings.showall && strcomp(settings.husers, username))
        return false;
    if (wanted && !sameletters(username, wanted))
        return false;
    bool masked = !settings.showall && matchpath(settings.mpaths, fieldtext(slot.path));
    std::string_view command = fieldtext(slot.command);
    SessionClass kind = classify(slot, command, masked);
    if (!wanted) {
        putfield(out, username);
        out += '|';
        putfield(out, get_g_name(slot.group_id));
        out += '|';
        putfield(out, fieldtext(slot.caption));
        out += '|';
        appendaction(out, slot, kind, now_sec, now_usec);
        out += '|';
        if (kind != IDLE)
            out += filename(command);
        out += '\n';
    } else {
        if (onlineusers == 0) {
            out += '\x02';
            putfield(out, username);
            out += "\x02 - ";
        } else {
            out += " - ";
        }
        appendaction(out, slot, kind, now_sec, now_usec);
    }
    onlineusers++;
    return true;
}

void showusers(size_t slotcount, int mode, const char* wanted)
{
    timeval now;
    gettimeofday(&now, nullptr);
    if (mode == 0)
        wanted = nullptr;
    std::string out;
    OnlineSlot slot;
    for (size_t k = 0; k < slotcount; k++) {
        // The daemon writes while we read: work on a copy that cannot change.
        memcpy(&slot, user + k * sizeof(OnlineSlot), sizeof slot);
        out.clear();
        if (showslot(slot, static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec), wanted, out))
            fwrite(out.data(), 1, out.size(), stdout);
    }
}
