// SPDX-License-Identifier: ISC
// passcheck: tells whether a clear-text password is a Kestrel user's, by
// hashing it with crypt(3) under the user's stored hash from the daemon's
// user file. Prints one line; the exit status is 0 for a match, else 1.
//
//   passcheck USER PASSWORD    the password as an argument
//   passcheck --stdin USER     the password as the first line of standard input
//   passcheck --help | --version
#include <crypt.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The password under test and every copy of it that the run makes. Its
// destructor wipes them all, so no way out of main leaves one behind.
// crypt refuses a passphrase of CRYPT_MAX_PASSPHRASE_SIZE bytes or more, so
// no longer text is kept: such a password is only marked as matching nothing.
struct PasswordGuard {
    char text[CRYPT_MAX_PASSPHRASE_SIZE + 1];  // NUL-terminated when usable
    size_t size = 0;                           // the password's length in bytes
    bool usable = true;                        // false: too long, or holds a NUL
    char chunk[4096];                          // bytes read from standard input
    ~PasswordGuard()
    {
        explicit_bzero(text, sizeof text);
        explicit_bzero(chunk, sizeof chunk);
    }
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

// Ends the password held so far: a NUL after it, or the mark that it can't
// match.
static void endpassword(PasswordGuard& guard, bool nul)
{
    if (nul || guard.size >= CRYPT_MAX_PASSPHRASE_SIZE)
        guard.usable = false;
    else
        guard.text[guard.size] = '\0';
}

// Takes the password from an argument.
static void argpassword(PasswordGuard& guard, const char* arg)
{
    guard.size = strlen(arg);
    memcpy(guard.text, arg, std::min<size_t>(guard.size, CRYPT_MAX_PASSPHRASE_SIZE));
    endpassword(guard, false);
}

// Takes the password from the first line of standard input: the bytes up to
// the first LF, less a CR just before it; the end of input ends the line as
// well, and then a last CR stays. Read with read(2) into the guard's own
// buffer, so stdio keeps no copy. Returns false on a read error (errno set).
static bool stdinpassword(PasswordGuard& guard)
{
    bool nul = false;
    bool lastcr = false;  // the byte before a coming LF would be a CR
    for (;;) {
        ssize_t got = read(STDIN_FILENO, guard.chunk, sizeof guard.chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        const char* lf = static_cast<const char*>(memchr(guard.chunk, '\n', got));
        size_t take = lf ? lf - guard.chunk : got;
        if (take > 0) {
            if (guard.size < CRYPT_MAX_PASSPHRASE_SIZE)
                memcpy(guard.text + guard.size, guard.chunk,
                       std::min<size_t>(take, CRYPT_MAX_PASSPHRASE_SIZE - guard.size));
            nul = nul || memchr(guard.chunk, '\0', take) != nullptr;
            lastcr = guard.chunk[take - 1] == '\r';
            guard.size += take;
        }
        if (lf) {
            if (lastcr)
                guard.size--;
            break;
        }
    }
    endpassword(guard, nul);
    return true;
}

static void help()
{
    printf("Usage: passcheck USER PASSWORD\n"
           "  or:  passcheck --stdin USER\n"
           "Tell whether PASSWORD is the password of USER in the kestrel FTP daemon's\n"
           "user file %s: print \"Match.\" or the reason why not.\n"
           "\n"
           "  --stdin    read the password from the first line of standard input\n"
           "             (its line end, LF or CR LF, is not part of it); the form\n"
           "             for programs: the password never shows in the process list\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n"
           "  --         end the options; USER may then begin with \"--\"\n"
           "\n"
           "Options come before USER; after it nothing is an option.\n"
           "Exit status: 0 match, 1 any other answer or a failure, 2 usage error.\n",
           passwdfile);
}

// A usage error of the option forms: the reason, then where to look.
static int usageerror(const std::string& reason)
{
    fprintf(stderr, "passcheck: %s\nTry 'passcheck --help'.\n", reason.c_str());
    return 2;
}

// The end of --help and --version, whose output is their whole point.
static int endinfo()
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "passcheck: cannot write standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    PasswordGuard guard;

    // Options come first: an argument that begins with "--" is one only
    // before the first operand, and "--" ends them.
    bool fromstdin = false;
    int first = argc > 0 ? 1 : 0;  // the first operand
    for (; first < argc; first++) {
        std::string_view arg = argv[first];
        if (arg == "--") {
            first++;
            break;
        }
        if (!arg.starts_with("--"))
            break;
        if (arg == "--stdin") {
            fromstdin = true;
        } else if (arg == "--help") {
            help();
            return endinfo();
        } else if (arg == "--version") {
            printf("passcheck (%s) %s\n", KESTREL_PACKAGE, KESTREL_VERSION);
            return endinfo();
        } else {
            // Up to any '=' only: what follows may be a password.
            return usageerror("unknown option '" + echoed(arg.substr(0, arg.find('='))) + "'");
        }
    }
    int operands = argc - first;

    const char* name;
    if (fromstdin) {
        if (operands == 0)
            return usageerror("--stdin needs a user name");
        if (operands > 1)
            return usageerror("--stdin takes the user name alone; the password comes from standard input");
        name = argv[first];
        if (!stdinpassword(guard)) {
            fprintf(stderr, "passcheck: cannot read the password from standard input: %s\n", strerror(errno));
            return 1;
        }
    } else {
        if (operands < 2) {
            printf("Kestrel password verifier v1.0, December 2000\n");
            printf("Syntax: %s username unencrypted_password\n", argc > 0 ? argv[0] : "");
            return 1;
        }
        name = argv[first];
        // Blank the argument list, so that /proc/PID/cmdline no longer
        // shows the password; the guard holds the one copy.
        argpassword(guard, argv[first + 1]);
        explicit_bzero(argv[first + 1], guard.size);
    }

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
    bool match = false;
    if (guard.usable) {
        const char* hash = crypt(guard.text, entry.stored.c_str());
        match = hash && *hash && sametext(hash, entry.stored);
    }
    printf(match ? "Match.\n" : "No match.\n");
    return match ? 0 : 1;
}
