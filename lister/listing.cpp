#include "listing.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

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

void appendnumber(std::string& out, uint64_t n, size_t mindigits)
{
    char digits[20];
    size_t len = 0;
    do {
        digits[sizeof digits - ++len] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (len < mindigits)
        out.append(mindigits - len, '0');
    out.append(digits + sizeof digits - len, len);
}

// printf's "%.1f" without printf, which costs more than the rest of a line.
// For a value in [0, 1e15) a long double holds ten times it exactly (53 + 4
// bits), so the tie test below is exact and rounds half to even as printf
// does. Anything else (negative, infinite, NaN, huge) goes to snprintf.
void appendtenths(std::string& out, double value)
{
    if constexpr (std::numeric_limits<long double>::digits >= 57) {
        if (value >= 0 && value < 1e15 && !std::signbit(value)) {
            long double tenths = static_cast<long double>(value) * 10;
            uint64_t whole = static_cast<uint64_t>(tenths);
            long double rest = tenths - static_cast<long double>(whole);
            if (rest > 0.5L || (rest == 0.5L && whole % 2 == 1))
                whole++;
            appendnumber(out, whole / 10, 1);
            out += '.';
            out += static_cast<char>('0' + whole % 10);
            return;
        }
    }
    char text[512];  // "%.1f" of the largest double needs 311 bytes
    snprintf(text, sizeof text, "%.1f", value);
    out += text;
}

void appendaction(std::string& out, const OnlineSlot& slot, SessionClass kind, int32_t now_sec, int32_t now_usec)
{
    if (kind == IDLE) {
        // "idle|%02d:%02d:%02d" of hours, minutes, seconds.
        uint32_t idle = static_cast<uint32_t>(since(now_sec, slot.activity_sec));
        out += "idle|";
        appendnumber(out, idle / 3600, 2);  // hours take as many digits as they need
        unsigned minutes = idle % 3600 / 60, seconds = idle % 60;
        char clock[] = {':', char('0' + minutes / 10), char('0' + minutes % 10), ':', char('0' + seconds / 10), char('0' + seconds % 10)};
        out.append(clock, sizeof clock);
    } else {
        double elapsed = since(now_usec, slot.activity_usec) / 1000000.0 + since(now_sec, slot.activity_sec);
        double speed = slot.bytes_done * 0.0009765625 / elapsed;
        out += kind == UPLOAD ? "upld|" : "dnld|";
        appendtenths(out, speed);
    }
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

namespace {

// Copies a text field of a slot up to its first NUL: nothing after it is
// read, and the copy ends there too: with a NUL, unless the text fills its
// field. The copy's bytes after that are never read.
template <size_t N>
void copytext(char (&to)[N], const unsigned char* from)
{
    size_t length = strnlen(reinterpret_cast<const char*>(from), N);
    memcpy(to, from, length);
    if (length < N)
        to[length] = '\0';
}

// Copies the slot at `from` into `to` when it holds a session. Reading
// only the bytes the listing uses keeps a walk of the segment from pulling
// every byte of every slot into the cache.
bool copyslot(const unsigned char* from, OnlineSlot& to)
{
    int32_t in_use;
    memcpy(&in_use, from + offsetof(OnlineSlot, in_use), sizeof in_use);
    if (in_use == 0)
        return false;
    to.in_use = in_use;
    copytext(to.caption, from + offsetof(OnlineSlot, caption));
    copytext(to.username, from + offsetof(OnlineSlot, username));
    copytext(to.command, from + offsetof(OnlineSlot, command));
    copytext(to.path, from + offsetof(OnlineSlot, path));
    // group_id through bytes_done lie side by side.
    memcpy(&to.group_id, from + offsetof(OnlineSlot, group_id), offsetof(OnlineSlot, in_use) - offsetof(OnlineSlot, group_id));
    return true;
}

}  // namespace

void showusers(size_t slotcount, int mode, const char* wanted)
{
    timeval now;
    gettimeofday(&now, nullptr);
    if (mode == 0)
        wanted = nullptr;
    // One line at a time goes straight into stdio's buffer, which writes it
    // out in a few large writes; the process has one thread, so no locking.
    std::string line;
    line.reserve(2 * sizeof(OnlineSlot));
    OnlineSlot slot;
    for (size_t k = 0; k < slotcount; k++) {
        // The daemon writes while we read: work on a copy that cannot change.
        if (!copyslot(user + k * sizeof(OnlineSlot), slot))
            continue;
        line.clear();
        if (showslot(slot, static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec), wanted, line))
            fwrite_unlocked(line.data(), 1, line.size(), stdout);
    }
}
