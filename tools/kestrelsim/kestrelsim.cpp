// kestrelsim: stands in for the FTP daemon where none runs. It publishes the
// online-user segment from a session table, dumps it, and removes it again.
// Every message goes to standard output, as with the tools it feeds.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lister/slot.h"
#include "table.h"

namespace {

const char* usagetext =
    "usage: kestrelsim publish [--mode OCTAL] [--size BYTES] TABLE\n"
    "       kestrelsim remove\n"
    "       kestrelsim dump\n"
    "publish  creates the online-user segment, key 0xdead, from TABLE (- reads standard input)\n"
    "         and fills one 880-byte slot per line: user, group id, caption, command, path,\n"
    "         bytes done, began, separated by tabs. A line \"-\" is a free slot; lines that\n"
    "         start with '#' and blank lines are skipped. Texts take \\t \\n \\r \\\\ \\xHH.\n"
    "         began is Ns (N seconds before now), SECONDS or SECONDS.MICRO (six digits).\n"
    "         --mode  permissions of the segment, default 0644\n"
    "         --size  size in bytes, default slots x 880; only whole slots are written\n"
    "remove   removes the segment\n"
    "dump     writes the segment's bytes to standard output\n";

constexpr int USAGE = 2;     // exit status for a bad command line
constexpr int FAILED = 1;    // exit status for every other failure

// Command line of publish, set once by main.
unsigned segmentmode = 0644;      // permissions the segment ends up with
size_t segmentsize = 0;      // bytes to create
bool sizegiven = false;      // --size given: segmentsize is not derived from the table
const char* tablename = nullptr;   // table file, "-" for standard input

int fail(const std::string& message)
{
    printf("kestrelsim: %s\n", message.c_str());
    return FAILED;
}

int usage()
{
    fputs(usagetext, stdout);
    return USAGE;
}

// Reads a whole file, or standard input for "-"; false with errno set on failure.
bool readall(const char* name, std::string& content)
{
    bool isstdin = strcmp(name, "-") == 0;
    int fd = isstdin ? 0 : open(name, O_RDONLY);
    if (fd < 0)
        return false;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        content.append(chunk, n);
    int saved = errno;
    if (!isstdin)
        close(fd);
    errno = saved;
    return n == 0;
}

template <typename T>
bool getoption(std::string_view text, T& value, int base)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Fills the publish settings from argv[2..]; false on a bad command line.
bool getpublishargs(int argc, char** argv)
{
    for (int i = 2; i < argc; i++) {
        std::string_view arg = argv[i];
        if ((arg == "--mode" || arg == "--size") && i + 1 < argc) {
            std::string_view value = argv[++i];
            if (arg == "--mode" && (!getoption(value, segmentmode, 8) || segmentmode > 0777))
                return false;
            if (arg == "--size" && !getoption(value, segmentsize, 10))
                return false;
            sizegiven = sizegiven || arg == "--size";
        } else if (tablename == nullptr && (arg == "-" || !arg.starts_with("-"))) {
            tablename = argv[i];
        } else {
            return false;
        }
    }
    return tablename != nullptr;
}

std::string errnotext(const std::string& what)
{
    return what + ": " + strerror(errno);
}

int publish()
{
    std::string table;
    if (!readall(tablename, table))
        return fail(errnotext(std::string("cannot read ") + tablename));
    timeval now{};
    gettimeofday(&now, nullptr);
    SessionTable sessions = parsetable(table, now.tv_sec, static_cast<int32_t>(now.tv_usec));
    if (!sessions.error.empty())
        return fail(sessions.error);
    if (!sizegiven)
        segmentsize = sessions.slots.size() * sizeof(OnlineSlot);
    if (segmentsize == 0)
        return fail("a segment needs at least one byte: the table has no slot and no --size was given");

    // Created owner-writable so that the slots can go in whatever the chosen
    // mode; the mode is set once they are written.
    int id = shmget(ONLINE_KEY, segmentsize, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST)
        return fail("a segment with key 0xdead already exists (kestrelsim remove takes it away)");
    if (id < 0)
        return fail(errnotext("cannot create segment 0xdead of " + std::to_string(segmentsize) + " bytes"));
    void* base = shmat(id, nullptr, 0);
    std::string problem;
    if (base == reinterpret_cast<void*>(-1)) {
        problem = errnotext("cannot attach segment 0xdead");
    } else {
        // Whole slots only; the kernel has zeroed the rest.
        size_t fits = std::min(sessions.slots.size(), segmentsize / sizeof(OnlineSlot));
        if (fits > 0)   // an empty table has no slot array to copy from
            memcpy(base, sessions.slots.data(), fits * sizeof(OnlineSlot));
        shmdt(base);
        shmid_ds status{};
        if (shmctl(id, IPC_STAT, &status) != 0)
            problem = errnotext("cannot query segment 0xdead");
        status.shm_perm.mode = segmentmode;
        if (problem.empty() && shmctl(id, IPC_SET, &status) != 0)
            problem = errnotext("cannot set the mode of segment 0xdead");
    }
    if (!problem.empty()) {
        // No half-made segment stays behind.
        shmctl(id, IPC_RMID, nullptr);
        return fail(problem);
    }
    return 0;
}

int findsegment()
{
    int id = shmget(ONLINE_KEY, 0, 0);
    if (id < 0 && errno == ENOENT)
        fail("no segment with key 0xdead");
    else if (id < 0)
        fail(errnotext("cannot find segment 0xdead"));
    return id;
}

int removesegment()
{
    int id = findsegment();
    if (id < 0)
        return FAILED;
    if (shmctl(id, IPC_RMID, nullptr) != 0)
        return fail(errnotext("cannot remove segment 0xdead"));
    return 0;
}

int dump()
{
    int id = findsegment();
    if (id < 0)
        return FAILED;
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) != 0)
        return fail(errnotext("cannot query segment 0xdead"));
    void* base = shmat(id, nullptr, SHM_RDONLY);
    if (base == reinterpret_cast<void*>(-1))
        return fail(errnotext("cannot attach segment 0xdead"));
    fwrite(base, 1, status.shm_segsz, stdout);
    shmdt(base);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "publish")
        return getpublishargs(argc, argv) ? publish() : usage();
    if (command == "remove" && argc == 2)
        return removesegment();
    if (command == "dump" && argc == 2)
        return dump();
    return usage();
}
