/*
 * runproc: runs one command as a child process and prints its wall time in
 * seconds and its peak resident memory in KiB, from the child's own
 * resource usage (wait4), so that the measuring costs nothing of its own.
 *
 *     runproc OUTPUT COMMAND [ARG...]
 *
 * The child's standard output goes to OUTPUT ("-" keeps it). Exits with
 * the child's exit status.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTPUT COMMAND [ARG...]\n", argv[0]);
        return 64;
    }
    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 70;
    }
    if (child == 0) {
        if (strcmp(argv[1], "-") != 0) {
            int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                perror(argv[1]);
                _exit(71);
            }
            close(fd);
        }
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(72);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("wait4");
        return 70;
    }
    const double elapsed = now() - start;
    printf("%.6f %ld\n", elapsed, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
