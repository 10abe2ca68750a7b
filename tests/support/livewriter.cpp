// Live-writer driver for onlook: run it inside a private IPC namespace, with
// onlook.cfg beside the onlook it is given.
//   livewriter ONLOOK RUNS SEGMENT_BYTES SEED
// It creates the online-user segment, forks a writer that rewrites every slot
// with random bytes as fast as it can, and runs onlook RUNS times against it,
// alternating list mode and single-user mode for "bob". Every run must end
// with status 0, leave standard error empty and print only well-formed
// output. Prints one summary line and exits 0, or the first bad run and 1.
//
// onlook is started with the legacy bottom-up mmap layout, where the segment
// becomes its highest mapping: the page after a page-aligned segment is then
// unmapped, so a read past the last slot faults. A probe checks that first.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lister/slot.h"
#include "sandbox.h"

extern char** environ;

namespace {

constexpr size_t MAX_FILENAME = 15;

uint64_t rngstate = 1;

uint64_t rnd()
{
    rngstate ^= rngstate << 13;
    rngstate ^= rngstate >> 7;
    rngstate ^= rngstate << 17;
    return rngstate;
}

template <typename T>
T pick(std::initializer_list<T> choices)
{
    return choices.begin()[rnd() % choices.size()];
}

// Random bytes, control bytes, line ends and '|' among them; sometimes the
// whole field without a NUL.
void randomtext(char* field, size_t width, std::string_view prefix)
{
    size_t n = rnd() % 4 == 0 ? width : rnd() % (width + 1);
    size_t i = 0;
    for (; i < prefix.size() && i < width; i++)
        field[i] = prefix[i];
    for (; i < n; i++) {
        uint64_t r = rnd();
        field[i] = r % 8 == 0 ? pick<char>({'\n', '\r', '|', '\0', '\x02', ' '}) : static_cast<char>(r >> 8);
    }
    if (n < width)
        field[n] = '\0';
}

void randomslot(OnlineSlot& s, int32_t now)
{
    randomtext(s.caption, sizeof s.caption, "");
    std::string_view user = pick<std::string_view>({"bob", "BOB", "Bob", "alice", "ghost", "", "~"});
    if (user == "~")
        randomtext(s.username, sizeof s.username, "");
    else
        randomtext(s.username, sizeof s.username, std::string(user) + '\0');
    randomtext(s.command, sizeof s.command, pick<std::string_view>({"STOR ", "RETR ", "APPE ", "rEtR ", "LIST", "STORE", ""}));
    randomtext(s.path, sizeof s.path, pick<std::string_view>({"/site/private/", "/pub/", "/", ""}));
    s.group_id = pick<int32_t>({100, 50, 7, INT32_MIN, INT32_MAX, static_cast<int32_t>(rnd())});
    s.reserved = static_cast<int32_t>(rnd());
    s.activity_sec = pick<int32_t>({INT32_MIN, INT32_MAX, 0, -1, now, now + 1, now - 1, static_cast<int32_t>(rnd())});
    s.activity_usec = pick<int32_t>({INT32_MIN, INT32_MAX, 0, 999999, static_cast<int32_t>(rnd())});
    s.bytes_done = pick<uint32_t>({0, 1, UINT32_MAX, static_cast<uint32_t>(rnd())});
    s.in_use = pick<int32_t>({0, 1, 1, 1, -1, static_cast<int32_t>(rnd())});
}

[[noreturn]] void writer(unsigned char* segment, size_t slots, uint64_t* writes)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    OnlineSlot s;
    for (;;) {
        for (size_t k = 0; k < slots; k++) {
            randomslot(s, 10);
            memcpy(segment + k * sizeof s, &s, sizeof s);
            // Now and then a field rewritten on its own, mid-copy for a reader.
            if (rnd() % 4 == 0)
                memset(segment + k * sizeof s + rnd() % sizeof s, static_cast<int>(rnd()), 1);
        }
        __atomic_add_fetch(writes, slots, __ATOMIC_RELAXED);
    }
}

bool digits(std::string_view s, size_t min)
{
    if (s.size() < min)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "idle|H..:MM:SS", "upld|N.N", "dnld|-inf" and the like, all of `s`.
bool action(std::string_view s)
{
    if (s.starts_with("idle|")) {
        s.remove_prefix(5);
        size_t c = s.find(':');
        return c != std::string_view::npos && digits(s.substr(0, c), 2) && s.size() == c + 6 && s[c + 3] == ':' &&
               digits(s.substr(c + 1, 2), 2) && digits(s.substr(c + 4, 2), 2);
    }
    if (!s.starts_with("upld|") && !s.starts_with("dnld|"))
        return false;
    s.remove_prefix(5);
    if (s.starts_with("-"))
        s.remove_prefix(1);
    if (s == "inf")
        return true;
    size_t dot = s.find('.');
    return dot != std::string_view::npos && digits(s.substr(0, dot), 1) && s.size() == dot + 2 && digits(s.substr(dot + 1), 1);
}

// One list line without its line feed: user|group|caption|action|file name,
// where only the action and a file name of at most 15 printable bytes are
// fixed in form (the texts before them may hold '|').
bool listline(std::string_view line)
{
    if (line.find('\r') != std::string_view::npos)
        return false;
    for (size_t n = 0; n <= MAX_FILENAME && n < line.size(); n++) {
        std::string_view name = line.substr(line.size() - n);
        bool printable = true;
        for (char c : name)
            printable = printable && c >= 0x20 && c <= 0x7e;
        if (!printable)
            break;
        std::string_view head = line.substr(0, line.size() - n);
        if (!head.ends_with("|"))
            continue;
        head.remove_suffix(1);
        // The action is the last two '|'-fields of what is left.
        size_t bar = head.rfind('|');
        if (bar == std::string_view::npos || bar == 0)
            continue;
        size_t kind = head.rfind('|', bar - 1);
        if (kind == std::string_view::npos)
            continue;
        std::string_view act = head.substr(kind + 1);
        if (!action(act) || (act.starts_with("idle") && n != 0))
            continue;
        std::string_view front = head.substr(0, kind);
        size_t bars = 0;
        for (char c : front)
            bars += c == '|';
        if (bars >= 2)
            return true;
    }
    return false;
}

bool listoutput(std::string_view out, size_t slots, size_t& lines)
{
    lines = 0;
    if (!out.empty() && out.back() != '\n')
        return false;
    while (!out.empty()) {
        size_t lf = out.find('\n');
        if (!listline(out.substr(0, lf)))
            return false;
        out.remove_prefix(lf + 1);
        lines++;
    }
    return lines <= slots;
}

bool singleoutput(std::string_view out, size_t slots, size_t& sessions)
{
    sessions = 0;
    if (out.empty())
        return true;
    if (out.find('\n') != std::string_view::npos || out.size() < 5 || out[0] != '\x02' || out[4] != '\x02')
        return false;
    for (int i = 1; i <= 3; i++)
        if ((out[i] | 0x20) != "bob"[i - 1])
            return false;
    out.remove_prefix(5);
    while (!out.empty()) {
        if (!out.starts_with(" - "))
            return false;
        out.remove_prefix(3);
        size_t next = out.find(" - ");
        if (!action(out.substr(0, next)))
            return false;
        out.remove_prefix(next == std::string_view::npos ? out.size() : next);
        sessions++;
    }
    return sessions >= 1 && sessions <= slots;
}

sandbox::Result runonlook(const char* onlook, bool single)
{
    int outp[2], errp[2];
    if (pipe(outp) != 0 || pipe(errp) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        personality(ADDR_COMPAT_LAYOUT);
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        close_range(3, ~0u, 0);
        const char* argv[] = {onlook, single ? "bob" : nullptr, nullptr};
        execve(onlook, const_cast<char**>(argv), environ);
        _exit(127);
    }
    close(outp[1]);
    close(errp[1]);
    return sandbox::collect(pid, outp[0], errp[0], -1);
}

// In a program started like onlook: is the page after the attached segment
// unmapped? Exit 0 if so.
int probe()
{
    int id = shmget(ONLINE_KEY, 0, 0);
    void* at = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, SHM_RDONLY);
    shmid_ds ds;
    if (at == reinterpret_cast<void*>(-1) || shmctl(id, IPC_STAT, &ds) != 0)
        return 2;
    size_t page = sysconf(_SC_PAGESIZE);
    size_t mapped = (ds.shm_segsz + page - 1) / page * page;
    char* after = static_cast<char*>(at) + mapped;
    return msync(after, page, MS_ASYNC) != 0 && errno == ENOMEM ? 0 : 1;
}

bool guarded()
{
    pid_t pid = fork();
    if (pid == 0) {
        personality(ADDR_COMPAT_LAYOUT);
        const char* argv[] = {"livewriter", "--probe", nullptr};
        execve("/proc/self/exe", const_cast<char**>(argv), environ);
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--probe") == 0)
        return probe();
    if (argc != 5) {
        fprintf(stderr, "usage: livewriter ONLOOK RUNS SEGMENT_BYTES SEED\n");
        return 2;
    }
    const char* onlook = argv[1];
    long runs = atol(argv[2]);
    size_t bytes = strtoul(argv[3], nullptr, 10);
    rngstate = strtoull(argv[4], nullptr, 10) | 1;
    size_t slots = bytes / sizeof(OnlineSlot);

    int id = shmget(ONLINE_KEY, bytes, IPC_CREAT | IPC_EXCL | 0600);
    void* at = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        printf("livewriter: cannot create the segment: %s\n", strerror(errno));
        return 1;
    }
    auto* segment = static_cast<unsigned char*>(at);
    for (size_t i = 0; i < bytes; i++)
        segment[i] = static_cast<unsigned char>(rnd());

    size_t page = sysconf(_SC_PAGESIZE);
    bool pageend = bytes % page == 0;
    bool guard = guarded();
    if (pageend && !guard) {
        printf("livewriter: the page after the segment is mapped; a read past it would go unnoticed\n");
        return 1;
    }

    auto* writes = static_cast<uint64_t*>(mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *writes = 0;
    pid_t writerpid = fork();
    if (writerpid == 0)
        writer(segment, slots, writes);

    long listruns = 0, singleruns = 0;
    size_t lines = 0, sessions = 0;
    int failed = 0;
    for (long i = 0; i < runs && !failed; i++) {
        bool single = i % 2 == 1;
        sandbox::Result run = runonlook(onlook, single);
        size_t n = 0;
        bool ok = run.status == 0 && run.err.empty() &&
                  (single ? singleoutput(run.out, slots, n) : listoutput(run.out, slots, n));
        if (!ok) {
            printf("livewriter: run %ld (%s mode) failed: status %d\nstdout: %s\nstderr: %s\n", i,
                   single ? "single-user" : "list", run.status, sandbox::escaped(run.out).c_str(), sandbox::escaped(run.err).c_str());
            failed = 1;
        }
        (single ? singleruns : listruns)++;
        (single ? sessions : lines) += n;
    }
    kill(writerpid, SIGKILL);
    waitpid(writerpid, nullptr, 0);
    shmdt(at);
    shmctl(id, IPC_RMID, nullptr);
    printf("livewriter: %ld runs (%ld list, %ld single-user), %zu list lines, %zu single-user sessions, "
           "%zu slots in %zu bytes, %llu slot writes, page after segment %s, %d failed\n",
           listruns + singleruns, listruns, singleruns, lines, sessions, slots, bytes,
           static_cast<unsigned long long>(__atomic_load_n(writes, __ATOMIC_RELAXED)),
           guard ? "unmapped" : "mapped", failed);
    return failed;
}
