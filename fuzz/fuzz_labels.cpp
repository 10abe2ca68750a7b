// SPDX-License-Identifier: ISC
// Prometheus label values over arbitrary bytes. Properties: the output is
// valid UTF-8; it holds no raw line feed or double quote and every
// backslash starts one of the three escapes \\ \" \n; and undoing the
// escapes gives the input with each invalid UTF-8 sequence, by its maximal
// subpart, replaced by one U+FFFD. The replacement is checked against a
// reference that finds well-formed sequences by decoding and range checks
// and maximal subparts by completing a start to a whole sequence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "metrics.h"

namespace {

// Whether `s` is exactly one well-formed UTF-8 sequence.
bool wellformed(std::string_view s)
{
    if (s.empty() || s.size() > 4)
        return false;
    unsigned char b0 = static_cast<unsigned char>(s[0]);
    size_t n = b0 < 0x80 ? 1 : (b0 & 0xe0) == 0xc0 ? 2 : (b0 & 0xf0) == 0xe0 ? 3 : (b0 & 0xf8) == 0xf0 ? 4 : 0;
    if (n != s.size())
        return false;
    uint32_t cp = n == 1 ? b0 : n == 2 ? b0 & 0x1f : n == 3 ? b0 & 0x0f : b0 & 0x07;
    for (size_t i = 1; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if ((b & 0xc0) != 0x80)
            return false;
        cp = cp << 6 | (b & 0x3f);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    return cp >= least[n] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
}

// Whether some well-formed sequence begins with `prefix`, of two bytes or
// more: only the second byte's range depends on the first, so completing
// the prefix with the continuation byte 0x80 tells.
bool startsvalid(std::string prefix)
{
    for (; prefix.size() <= 4; prefix += '\x80')
        if (wellformed(prefix))
            return true;
    return false;
}

std::string replaced(std::string_view in)
{
    std::string out;
    for (size_t at = 0; at < in.size();) {
        size_t n = 1;
        while (n <= 4 && at + n <= in.size() && !wellformed(in.substr(at, n)))
            n++;
        if (n <= 4 && at + n <= in.size()) {
            out.append(in.substr(at, n));
            at += n;
            continue;
        }
        // The maximal subpart: the longest start of a valid sequence, or one byte.
        size_t k = 1;
        while (k < 3 && at + k < in.size() && startsvalid(std::string(in.substr(at, k + 1))))
            k++;
        out += "\xef\xbf\xbd";
        at += k;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out;
    putlabelvalue(out, in);

    for (size_t at = 0; at < out.size();) {
        size_t n = 1;
        while (n <= 4 && !wellformed(std::string_view(out).substr(at, n)))
            n++;
        FUZZ_CHECK(n <= 4);  // valid UTF-8 throughout
        at += n;
    }
    std::string unescaped;
    for (size_t i = 0; i < out.size(); i++) {
        FUZZ_CHECK(out[i] != '\n' && out[i] != '"');
        if (out[i] != '\\') {
            unescaped += out[i];
            continue;
        }
        FUZZ_CHECK(i + 1 < out.size());
        char next = out[++i];
        FUZZ_CHECK(next == '\\' || next == '"' || next == 'n');
        unescaped += next == 'n' ? '\n' : next;
    }
    FUZZ_CHECK(unescaped == replaced(in));
    return 0;
}
