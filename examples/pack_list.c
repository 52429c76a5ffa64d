/*
 * pack_list: packs every file named on the command line with the
 * error-returning API, and goes on past those that fail - a host that must
 * outlive a failure.
 *
 *     pack_list FILE...    writes FILE.sqz beside each FILE
 *
 * Each output is created by the host itself (O_EXCL: an existing file is
 * never replaced) and handed to the library as a descriptor; an output
 * whose packing failed is removed again. Exit status 0 when every file was
 * packed, 1 otherwise.
 */
#include <squeeze/api.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int pack_one(const char *name)
{
    char packed[4096];
    if (snprintf(packed, sizeof packed, "%s.sqz", name) >= (int)sizeof packed) {
        fprintf(stderr, "pack_list: %s: the name is too long\n", name);
        return 0;
    }
    int source = open(name, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        perror(name);
        return 0;
    }
    int dest = open(packed, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (dest < 0) {
        perror(packed);
        close(source);
        return 0;
    }
    squeeze_status status;
    int result = squeeze_pack_fd(dest, source, &status);
    int closed = close(dest);
    close(source);
    if (result == SQUEEZE_PACK_OK && closed == 0) {
        printf("%s -> %s\n", name, packed);
        return 1;
    }
    if (result < 0)
        fprintf(stderr, "pack_list: %s: %s\n", name, status.text);
    else
        fprintf(stderr, "pack_list: %s: %s\n", name,
                result == SQUEEZE_PACK_SOURCE_CHANGED ? "changed while it was packed"
                                                      : "not packed");
    unlink(packed);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: pack_list FILE...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i)
        failed |= !pack_one(argv[i]);
    return failed;
}
