// SPDX-License-Identifier: ISC
// benchrss PROGRAM [ARGS...]: runs PROGRAM with its output discarded and
// prints its peak resident set size in KiB, as the kernel accounts it
// (mapped shared-memory pages that it touched included).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: benchrss PROGRAM [ARGS...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("wait4");
        return 2;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        fprintf(stderr, "benchrss: %s did not run to its end\n", argv[1]);
        return 2;
    }
    printf("%ld\n", usage.ru_maxrss);
    return 0;
}
