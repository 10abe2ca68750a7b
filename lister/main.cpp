// onlook: who is online at the site, and what each session is doing.
//   onlook          one line per visible session, fields separated by '|'
//   onlook NAME     one chat line for the sessions of NAME, without a line end
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstdio>
#include <string>

#include "config.h"
#include "groups.h"
#include "listing.h"
#include "output.h"
#include "slot.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace {

int shmid = -1;          // the online-user segment
struct shmid_ds ipcbuf;  // its status; all zero when the query fails

}  // namespace

int main(int argc, char** argv)
{
    static char outbuf[1 << 16];
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);

    // Without an argument vector there is no name either: list mode.
    const char* wanted = argc > 1 ? argv[1] : nullptr;
    OutputForm form = wanted ? CHATLINE : LISTLINES;

    readconfig(argc > 0 ? argv[0] : nullptr);
    buffer_groups("/etc/group");

    shmid = shmget(ONLINE_KEY, 0, 0);
    if (shmid < 0) {
        if (form == CHATLINE) {
            std::string line = "\x02";
            putcrlfblanked(line, wanted);  // a name must not add a line of its own
            line += "\x02 is not online\n";
            fputs(line.c_str(), stdout);
        }
        endrun(0);
    }
    void* attached = shmat(shmid, nullptr, SHM_RDONLY);
    if (attached == reinterpret_cast<void*>(-1)) {
        fputs("Error!: (SHMAT) failed...", stdout);
        endrun(1);
    }
    user = static_cast<const unsigned char*>(attached);
    shmctl(shmid, IPC_STAT, &ipcbuf);
    // The walk touches every page of the segment; mapping them in one call
    // costs less than a fault for each. Kernels without it fault as usual.
    madvise(attached, ipcbuf.shm_segsz, MADV_POPULATE_READ);

    showusers(ipcbuf.shm_segsz / sizeof(OnlineSlot), form, wanted);
    endrun(0);
}
