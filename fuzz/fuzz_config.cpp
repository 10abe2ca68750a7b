// SPDX-License-Identifier: ISC
// The configuration scanner over arbitrary bytes and any FLAGS. Properties:
// a value never runs past its line or a NUL, it stands on a line that begins
// (after blanks) with its keyword, a key that is nowhere in the file changes
// nothing, the see-all switch is 0 or 1, and a final line feed changes
// nothing (a last line without one is still a line).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "config.h"

namespace {

// A value can never hold a line feed, so no scan can produce this one.
const std::string UNSET = "\n(unset)";
constexpr int32_t UNSET_SWITCH = 7;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether `value` occurs in `config` ending at a line end, a NUL or the end
// of the buffer, on a line whose text after leading blanks starts with
// `keyword` and leaves room for a blank, '=' and a blank before the value.
bool onitsline(std::string_view config, std::string_view value, std::string_view keyword)
{
    for (size_t p = config.find(value); p != std::string_view::npos; p = config.find(value, p + 1)) {
        size_t end = p + value.size();
        if (end != config.size() && config[end] != '\n' && config[end] != '\0')
            continue;
        size_t nl = p == 0 ? std::string_view::npos : config.rfind('\n', p - 1);
        size_t linestart = nl == std::string_view::npos ? 0 : nl + 1;
        while (linestart < p && blank(config[linestart]))
            linestart++;
        std::string_view line = config.substr(linestart, end - linestart);
        if (line.starts_with(keyword) && p >= linestart + keyword.size() + 3)
            return true;
    }
    return false;
}

void checktext(std::string_view config, const std::string& text, std::string_view keyword)
{
    if (text == UNSET)
        return;
    FUZZ_CHECK(config.find(keyword) != std::string_view::npos);
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    FUZZ_CHECK(onitsline(config, text, keyword));
}

ListerSettings scanned(std::string_view config, const char* flags)
{
    ListerSettings s;
    s.husers = s.mpaths = s.kspath = UNSET;
    s.showall = UNSET_SWITCH;
    scanconfig(config, flags, s);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte: bit 0 set means FLAGS is unset; else bits 1-3 give how
    // many of the next bytes form FLAGS (an environment value has no NUL).
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string flagtext;
    const char* flags = nullptr;
    if (!(data[0] & 1)) {
        size_t n = std::min<size_t>((data[0] >> 1) & 7, input.size());
        for (char c : input.substr(0, n))
            if (c != '\0')
                flagtext += c;
        input.remove_prefix(n);
        flags = flagtext.c_str();
    }
    std::string_view config = input;

    ListerSettings s = scanned(config, flags);
    checktext(config, s.husers, "hiddenusers");
    checktext(config, s.mpaths, "maskeddirectories");
    checktext(config, s.kspath, "ksrootpath");
    if (s.showall != UNSET_SWITCH) {
        FUZZ_CHECK(config.find("seeallflags") != std::string_view::npos);
        FUZZ_CHECK(s.showall == 0 || s.showall == 1);
        if (flags && *flags == '\0')
            FUZZ_CHECK(s.showall == 0);
    }

    ListerSettings t = scanned(std::string(config) + "\n", flags);
    FUZZ_CHECK(t.husers == s.husers && t.mpaths == s.mpaths && t.kspath == s.kspath && t.showall == s.showall);
    return 0;
}
