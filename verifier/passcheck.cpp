// passcheck: tells whether a clear-text password is a Kestrel user's, by
// hashing it with crypt(3) under the user's stored hash from the daemon's
// user file. Prints one line; the exit status is 0 for a match, else 1.
#include <crypt.h>
#include <stdio_ext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "userfile.h"

// The daemon's user file, fixed at build time; nothing overrides it.
static const char* const passwdfile = "/kestrel/etc/passwd";

// Stream buffer for the user file: large reads keep a long file cheap, and
// the file's size never shows in memory.
static char filebuffer[64 * 1024];

// Every copy of the password that the run holds. Its destructor wipes them
// all, so no way out of main leaves one behind.
struct PasswordGuard {
    std::string password;
    ~PasswordGuard() { explicit_bzero(password.data(), password.size()); }
};

// A name echoed into a message, with each CR and LF written as a blank, so
// that a caller's text can neither add a line to the output nor break one.
static std::string echoed(std::string_view name)
{
    std::string text(name);
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// Compares whole texts in a time that does not tell where they first differ.
static bool sametext(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

int main(int argc, char** argv)
{
    PasswordGuard guard;
    if (argc <= 2) {
        printf("Kestrel password verifier v1.0, December 2000\n");
        printf("Syntax: %s username unencrypted_password\n", argc > 0 ? argv[0] : "");
        return 1;
    }
    const char* name = argv[1];
    // The password is a secret: keep one copy and blank the argument list,
    // so that /proc/PID/cmdline no longer shows it.
    guard.password = argv[2];
    explicit_bzero(argv[2], guard.password.size());

    FILE* file = fopen(passwdfile, "re");
    if (!file) {
        printf("Can't open %s\n", passwdfile);
        return 1;
    }
    // One thread reads the stream: stdio's lock on every line would cost
    // more than the line itself.
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    setvbuf(file, filebuffer, _IOFBF, sizeof filebuffer);
    UserEntry entry = finduser(file, name);
    fclose(file);
    if (!entry.found) {
        printf("Can't find %s in %s\n", echoed(name).c_str(), passwdfile);
        return 1;
    }

    // crypt gives no text, or a failure text that never equals its setting,
    // when it can't use the stored value; neither is a match.
    const char* hash = crypt(guard.password.c_str(), entry.stored.c_str());
    bool match = hash && *hash && sametext(hash, entry.stored);
    printf(match ? "Match.\n" : "No match.\n");
    return match ? 0 : 1;
}
