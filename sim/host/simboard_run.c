/* simboard-run HOST [ARGS]: runs a host program on the simulated board.
 *
 * The board, libsimboard-preload.so, is the file beside this program. It
 * is preloaded by its path when the path is one ld.so can take (no space,
 * no colon: ld.so splits LD_PRELOAD there), and otherwise through a
 * descriptor of it, /proc/self/fd/N, which the host inherits (the board
 * then hands the host's own children a link to it, host/preload_link.h). Before the
 * host runs, ld.so is asked to list what it would load for it
 * (LD_TRACE_LOADED_OBJECTS: nothing of the host runs then); unless the board
 * is on that list the host is not started, so a host meant for the board
 * never reaches real hardware. In a cross build the launcher runs on the
 * build machine and starts the host through its emulator. */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* SIMBOARD_RUN_EMULATOR: the emulator's words, or none; SIMBOARD_RUN_RUNTIME:
 * the sanitizers' run-time of a SANITIZERS build, preloaded first, or "". */
#include "simboard_run_emulator.h"
#include "host/loader_separators.h"

enum { exit_refused = 125, emulator_words = 16 };

static const char board_name[] = "libsimboard-preload.so";
static const char usage[] =
    "usage: simboard-run HOST [ARGS]\n"
    "Runs HOST (a dynamically linked program, found on PATH like a shell does)\n"
    "with ARGS on the simulated board beside this program; the SIMBOARD_\n"
    "variables set the board up. HOST is not started unless the board loads.\n";

static const char *const emulator[] = {SIMBOARD_RUN_EMULATOR NULL};

static _Noreturn void refuse(const char *what, const char *detail)
{
    fprintf(stderr, "simboard-run: %s%s%s\n", what, detail != NULL ? ": " : "", detail != NULL ? detail : "");
    exit(exit_refused);
}

/* The board beside /proc/self/exe, opened; its path in path. */
static int open_board(char *path, size_t size)
{
    const ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0) {
        refuse("cannot find where simboard-run is", strerror(errno));
    }
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    if (slash == NULL || (size_t)(slash + 1 - path) + sizeof board_name > size) {
        refuse("cannot find where simboard-run is", path);
    }
    memcpy(slash + 1, board_name, sizeof board_name);
    const int fd = open(path, O_RDONLY); /* inherited by the host */
    if (fd < 0) {
        refuse(path, strerror(errno));
    }
    return fd;
}

/* HOST as execvp would find it. */
static void find_host(const char *host, char *found, size_t size)
{
    if (strchr(host, '/') != NULL) {
        snprintf(found, size, "%s", host);
        return;
    }
    const char *search = getenv("PATH");
    for (const char *folder = search != NULL ? search : "/usr/bin:/bin"; *folder != '\0';) {
        const size_t length = strcspn(folder, ":");
        snprintf(found, size, "%.*s%s%s", (int)length, folder, length != 0 ? "/" : "", host);
        if (access(found, X_OK) == 0) {
            return;
        }
        folder += length + (folder[length] == ':');
    }
    refuse(host, "not found on PATH");
}

/* The ELF identity of a file: class and machine, and whether it asks for
 * the dynamic loader (only then does LD_PRELOAD reach it). */
struct identity {
    unsigned char elf_class;
    unsigned machine;
    int dynamic;
};

static int read_identity(int fd, struct identity *out)
{
    unsigned char header[sizeof(Elf64_Ehdr)];
    if (pread(fd, header, sizeof header, 0) < (ssize_t)sizeof(Elf32_Ehdr) || memcmp(header, ELFMAG, SELFMAG) != 0) {
        return -1;
    }
    out->elf_class = header[EI_CLASS];
    out->dynamic = 0;
    size_t phoff, phentsize, phnum;
    if (out->elf_class == ELFCLASS64) {
        const Elf64_Ehdr *h = (const Elf64_Ehdr *)header;
        out->machine = h->e_machine, phoff = h->e_phoff, phentsize = h->e_phentsize, phnum = h->e_phnum;
    } else {
        const Elf32_Ehdr *h = (const Elf32_Ehdr *)header;
        out->machine = h->e_machine, phoff = h->e_phoff, phentsize = h->e_phentsize, phnum = h->e_phnum;
    }
    for (size_t i = 0; i < phnum; ++i) {
        uint32_t type = 0;
        if (pread(fd, &type, sizeof type, (off_t)(phoff + i * phentsize)) == (ssize_t)sizeof type &&
            type == PT_INTERP) {
            out->dynamic = 1;
        }
    }
    return 0;
}

static void check_host(const char *host, int board_fd)
{
    struct identity board, program;
    const int fd = open(host, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refuse(host, strerror(errno));
    }
    const int readable = read_identity(fd, &program);
    close(fd);
    if (read_identity(board_fd, &board) != 0) {
        refuse(board_name, "not an ELF file");
    }
    if (readable != 0) {
        refuse(host, "not an ELF program (for a script, run its interpreter: simboard-run python3 SCRIPT)");
    }
    if (program.elf_class != board.elf_class || program.machine != board.machine) {
        refuse(host, "built for another machine than the board");
    }
    if (!program.dynamic) {
        refuse(host, "statically linked: the board cannot be preloaded into it");
    }
}

/* The command that starts host: through the emulator in a cross build,
 * with the loader's variables given to the guest. */
static char **command(const char *host, char **arguments, const char *const *guest_variables)
{
    size_t count = 0;
    while (arguments[count] != NULL) {
        ++count;
    }
    char **words = calloc(count + 2 * emulator_words, sizeof *words);
    if (words == NULL) {
        refuse("out of memory", NULL);
    }
    size_t n = 0;
    for (const char *const *word = emulator; *word != NULL; ++word) {
        words[n++] = (char *)*word;
    }
    for (const char *const *variable = guest_variables; emulator[0] != NULL && *variable != NULL; ++variable) {
        words[n++] = "-E";
        words[n++] = (char *)*variable;
    }
    words[n++] = (char *)host;
    for (char **argument = arguments; *argument != NULL; ++argument) {
        words[n++] = *argument;
    }
    words[n] = NULL;
    return words;
}

static void put_variables(const char *const *variables)
{
    for (const char *const *variable = variables; emulator[0] == NULL && *variable != NULL; ++variable) {
        putenv((char *)*variable);
    }
}

/* Whether ld.so, asked for host, lists the board. */
static int board_loads(const char *host, const char *preload_variable, const char *preload_name)
{
    int output[2];
    if (pipe(output) != 0) {
        refuse("cannot make a pipe", strerror(errno));
    }
    const pid_t child = fork();
    if (child == 0) {
        const char *const variables[] = {"LD_TRACE_LOADED_OBJECTS=1", preload_variable, NULL};
        char *no_arguments[] = {NULL};
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        put_variables(variables);
        char **line = command(host, no_arguments, variables);
        execvp(line[0], line);
        _exit(exit_refused);
    }
    close(output[1]);
    char listing[16384];
    size_t got = 0;
    for (ssize_t n; got < sizeof listing - 1 && (n = read(output[0], listing + got, sizeof listing - 1 - got)) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        got += n > 0 ? (size_t)n : 0;
    }
    listing[got] = '\0';
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    char entry[PATH_MAX + 8];
    snprintf(entry, sizeof entry, "\t%s (0x", preload_name);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && strstr(listing, entry) != NULL;
}

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        fputs("simboard-run " RFM69_OOK_VERSION "\n", stdout);
        return 0;
    }
    if (argc < 2) {
        fputs(usage, stderr);
        return exit_refused;
    }
    static char board[PATH_MAX];
    static char host[PATH_MAX];
    const int board_fd = open_board(board, sizeof board);
    find_host(argv[1], host, sizeof host);
    check_host(host, board_fd);

    static char preload_name[PATH_MAX];
    if (strpbrk(board, SIMBOARD_LOADER_SEPARATORS) == NULL) {
        snprintf(preload_name, sizeof preload_name, "%s", board);
    } else {
        snprintf(preload_name, sizeof preload_name, "/proc/self/fd/%d", board_fd);
    }
    const char *earlier = getenv("LD_PRELOAD");
    const char *runtime = SIMBOARD_RUN_RUNTIME;
    char *preload_variable = NULL;
    if (asprintf(&preload_variable, "LD_PRELOAD=%s%s%s%s%s", runtime, *runtime != '\0' ? " " : "",
                 earlier != NULL ? earlier : "", earlier != NULL && *earlier != '\0' ? " " : "",
                 preload_name) < 0) {
        refuse("out of memory", NULL);
    }
    if (!board_loads(host, preload_variable, preload_name)) {
        refuse("the board does not load into the host; it is not started", host);
    }
    const char *const variables[] = {preload_variable, NULL};
    put_variables(variables);
    char **line = command(host, argv + 2, variables);
    execvp(line[0], line);
    refuse(line[0], strerror(errno));
}
