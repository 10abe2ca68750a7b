// passcheck: tells whether a clear-text password is a Kestrel user's, by
// hashing it with crypt(3) under the user's stored hash from the daemon's
// user file. Prints one line; the exit status is 0 for a match, else 1.
#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "userfile.h"

// The daemon's user file, fixed at build time; nothing overrides it.
static const char* const passwdfile = "/kestrel/etc/passwd";

// Read buffer for the user file. Besides it only a line that spans two
// blocks is ever held.
static char block[64 * 1024];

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
    if (argc <= 2) {
        printf("Kestrel password verifier v1.0, December 2000\n");
        printf("Syntax: %s username unencrypted_password\n", argc > 0 ? argv[0] : "");
        return 1;
    }
    const char* name = argv[1];
    // The password is a secret: keep one copy and blank the argument list,
    // so that /proc/PID/cmdline no longer shows it.
    std::string password = argv[2];
    explicit_bzero(argv[2], password.size());

    int fd = open(passwdfile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("Can't open %s\n", passwdfile);
        explicit_bzero(password.data(), password.size());
        return 1;
    }
    UserScan scan;
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the lookup like the end of the file, but a line
        // cut short by it was never read whole and is not tested.
        if (n == 0)
            scanend(scan, name);
        if (n <= 0 || scanblock(scan, std::string_view(block, n), name))
            break;
    }
    close(fd);
    if (!scan.found) {
        printf("Can't find %s in %s\n", name, passwdfile);
        explicit_bzero(password.data(), password.size());
        return 1;
    }

    // crypt gives no text, or a failure text that never equals its setting,
    // when it can't use the stored value; neither is a match.
    const char* hash = crypt(password.c_str(), scan.stored.c_str());
    bool match = hash && *hash && sametext(hash, scan.stored);
    explicit_bzero(password.data(), password.size());
    printf(match ? "Match.\n" : "No match.\n");
    return match ? 0 : 1;
}
