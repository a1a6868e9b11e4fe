/* The children that drive the radio, each started with execve and an argv
 * built from validated values only, never through a shell. */
#include "mqtt_radio.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs ook_send once for a command and ook_receive between sends, both as child processes. A send
   turns the command into an argv, and pulse text into a file in a private folder, then stops the
   receiver, starts the sender and keeps its standard error as the reason for a failure. Received
   lines come through a pipe to a reader thread, which passes them to the callback. mqtt_radio_open
   must run first, as it sets what the rest use; a send leaves receiving stopped until
   mqtt_radio_receive. */
extern char **environ;

/* argv_max leaves room for the longest command line, 13 arguments for a protocol command with each
   option present, and for the NULL that execve needs at the end. */
enum { argv_max = 16, line_max = 4096 };

static const struct mqtt_settings *radio_settings;
static mqtt_received_line *on_received;
/* The longest TMPDIR taken has mqtt_text_max - 1 characters; "/ook_mqtt.XXXXXX" adds 16 and the
   NUL one more, which fills the array exactly. */
static char folder[mqtt_text_max + 16];
static char pulse_path[mqtt_text_max + 32];
/* -1 while no child is held. A receiver that ended by itself keeps its pid here until
   stop_receiver reaps it, so start_receiver does not start another before that. */
static pid_t receiver = -1;
static int receiver_output = -1;
static pthread_t reader;
/* Tells the reader whether the end of its input was asked for; atomic because the main thread
   writes it while the reader runs. */
static atomic_bool receiver_stopping;

/* Starts path with argv; its standard output to output (or /dev/null),
 * its standard error to error_pipe's write end when given. */
static pid_t start_child(const char *path, char *const *argv, int output, int error_write)
{
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(output >= 0 ? output : null, STDOUT_FILENO);
    if (error_write >= 0) {
        dup2(error_write, STDERR_FILENO);
    }
    close_range(STDERR_FILENO + 1, ~0u, 0); /* the broker's socket above all */
    /* execve keeps the signal mask, so signals blocked in this process would stay blocked in the
       child, the SIGTERM from stop_receiver included. */
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    execve(path, argv, environ);
    /* Only what is safe between fork and exec in a threaded process. */
    static const char cannot_run[] = "ook_mqtt: cannot run ";
    if (write(STDERR_FILENO, cannot_run, sizeof cannot_run - 1) >= 0 && write(STDERR_FILENO, path, strlen(path)) >= 0) {
        (void)!write(STDERR_FILENO, "\n", 1);
    }
    /* _exit and not exit: the stdio buffers and exit handlers copied by fork belong to the parent.
       wait_sender then reports status 127 with the text above. */
    _exit(127);
}

/* The receiver's frames, one published each: its JSON lines, not the
 * driver's trace that shares its output. A line past line_max is cut. */
static void *read_received(void *unused)
{
    (void)unused;
    static char line[line_max];
    size_t length = 0;
    char byte = 0;
    while (read(receiver_output, &byte, 1) == 1) {
        if (byte != '\n' && length < sizeof line) {
            line[length++] = byte;
        } else if (byte == '\n') {
            if (length > 0 && line[0] == '{') {
                on_received(line, length);
            }
            length = 0;
        }
    }
    if (!receiver_stopping) {
        fputs("ook_mqtt: ook_receive ended; receiving starts again after the next send\n", stderr);
    }
    return NULL;
}

static void start_receiver(void)
{
    if (radio_settings->dio2 < 0 || receiver >= 0) {
        return;
    }
    char dio2[16];
    snprintf(dio2, sizeof dio2, "%d", radio_settings->dio2);
    char *argv[argv_max] = {(char *)radio_settings->receiver, "--dio2", dio2};
    size_t count = 3;
    if (radio_settings->frequency[0] != '\0') {
        argv[count++] = "--frequency";
        argv[count++] = (char *)radio_settings->frequency;
    }
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0) {
        return;
    }
    receiver = start_child(radio_settings->receiver, argv, lines[1], -1);
    /* The parent must drop its write end, or the reader would not see end of file after the
       receiver exits. */
    close(lines[1]);
    receiver_output = lines[0];
    if (receiver > 0 && pthread_create(&reader, NULL, read_received, NULL) != 0) {
        kill(receiver, SIGTERM);
        waitpid(receiver, NULL, 0);
        receiver = -1;
    }
    if (receiver < 0) {
        close(receiver_output);
    }
}

/* Ends ook_receive (its own signal handling returns the chip to standby)
 * and waits for its last lines. */
static void stop_receiver(void)
{
    if (receiver < 0) {
        return;
    }
    /* Set before the kill, so the reader finds it true when its input ends and prints no message. */
    receiver_stopping = true;
    kill(receiver, SIGTERM);
    /* The reader still empties the pipe during this wait, so a receiver writing its last lines is
       not held up by a full pipe. The descriptor is closed only after the join, when the reader no
       longer uses it. */
    waitpid(receiver, NULL, 0);
    pthread_join(reader, NULL);
    close(receiver_output);
    receiver = -1;
    receiver_stopping = false;
}

const char *mqtt_radio_open(const struct mqtt_settings *settings, mqtt_received_line *received)
{
    radio_settings = settings;
    on_received = received;
    const char *temporary = getenv("TMPDIR");
    const bool usable = temporary != NULL && temporary[0] == '/' && strlen(temporary) < mqtt_text_max;
    snprintf(folder, sizeof folder, "%s/ook_mqtt.XXXXXX", usable ? temporary : "/tmp");
    if (mkdtemp(folder) == NULL) {
        return "cannot make a private folder for pulse files";
    }
    snprintf(pulse_path, sizeof pulse_path, "%s/frame.ook", folder);
    start_receiver();
    return NULL;
}

void mqtt_radio_close(void)
{
    stop_receiver();
    /* rmdir takes only an empty folder, so the pulse file has to be gone by now; mqtt_radio_send
       removes it after use. */
    rmdir(folder);
}

static bool write_pulse_file(const struct mqtt_command *command)
{
    /* O_EXCL makes this fail if the file is there already, so each send of pulse text must unlink
       it afterwards, failed sends included. */
    const int file = open(pulse_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    size_t written = 0;
    while (written < command->text_length) {
        const ssize_t part = write(file, command->text + written, command->text_length - written);
        if (part <= 0) {
            break;
        }
        written += (size_t)part;
    }
    return close(file) == 0 && written == command->text_length;
}

/* The raw list as ook_send --raw reads it: "350,-1050,...". */
static char *raw_list(const struct mqtt_command *command)
{
    /* Twelve bytes for each value, a comma and up to 11 characters as in -2147483648, and one more
       for the NUL. */
    char *list = malloc(command->raw_count * 12 + 1);
    size_t used = 0;
    for (size_t index = 0; list != NULL && index < command->raw_count; ++index) {
        used += (size_t)sprintf(list + used, index == 0 ? "%" PRId32 : ",%" PRId32, command->raw[index]);
    }
    return list;
}

struct sender_argv {
    char *argv[argv_max];
    size_t count;
    char numbers[4][24];
    char code[24];
    char frequency[24];
    char *raw;
};

static void add(struct sender_argv *line, const char *argument) { line->argv[line->count++] = (char *)argument; }

static void add_number(struct sender_argv *line, const char *option, size_t slot, const char *format,
                       uint64_t value)
{
    snprintf(line->numbers[slot], sizeof line->numbers[slot], format, value);
    add(line, option);
    add(line, line->numbers[slot]);
}

/* ook_send's command line for the command, all from validated values. */
static bool build_sender_argv(const struct mqtt_command *command, struct sender_argv *line)
{
    memset(line, 0, sizeof *line);
    add(line, radio_settings->sender);
    if (command->frequency_khz != 0) {
        snprintf(line->frequency, sizeof line->frequency, "%u.%03u", command->frequency_khz / 1000,
                 command->frequency_khz % 1000);
        add(line, "--frequency");
        add(line, line->frequency);
    } else if (radio_settings->frequency[0] != '\0') {
        add(line, "--frequency");
        add(line, radio_settings->frequency);
    }
    if (command->repeat != 0) {
        add_number(line, "--repeat", 0, "%" PRIu64, command->repeat);
    }
    if (command->kind == mqtt_protocol) {
        add_number(line, "--protocol", 1, "%" PRIu64, command->protocol);
        add_number(line, "--bits", 2, "%" PRIu64, command->bits);
        if (command->pulse_us != 0) {
            add_number(line, "--pulse", 3, "%" PRIu64, command->pulse_us);
        }
        add(line, "--");
        snprintf(line->code, sizeof line->code, "0x%" PRIX64, command->code);
        add(line, line->code);
    } else if (command->kind == mqtt_raw) {
        line->raw = raw_list(command);
        add(line, "--raw");
        add(line, line->raw);
    } else {
        if (!write_pulse_file(command)) {
            return false;
        }
        add(line, "--");
        add(line, pulse_path);
    }
    return line->raw != NULL || command->kind != mqtt_raw;
}

/* Waits for the sender, keeping the start of what it said on standard
 * error for the reply. */
static int wait_sender(pid_t child, int errors, char *why, size_t why_size)
{
    char said[256];
    size_t kept = 0;
    char chunk[512];
    ssize_t part = 0;
    /* Reads to the end even when said is full, so the sender does not block on a full pipe. After
       EINTR part is -1 and the inner loop does nothing. */
    while ((part = read(errors, chunk, sizeof chunk)) > 0 || (part < 0 && errno == EINTR)) {
        for (ssize_t index = 0; index < part && kept + 1 < sizeof said; ++index) {
            said[kept++] = chunk[index] == '\n' ? ' ' : chunk[index];
        }
    }
    said[kept] = '\0';
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return 0;
    }
    if (WIFSIGNALED(status)) {
        snprintf(why, why_size, "ook_send ended by signal %d: %.200s", WTERMSIG(status), said);
    } else {
        snprintf(why, why_size, "ook_send failed with status %d: %.200s", WEXITSTATUS(status), said);
    }
    return -1;
}

int mqtt_radio_send(const struct mqtt_command *command, char *why, size_t why_size)
{
    struct sender_argv line;
    const bool built = build_sender_argv(command, &line);
    int errors[2] = {-1, -1};
    int result = -1;
    if (!built) {
        snprintf(why, why_size, "%s", "cannot write the pulse file for ook_send");
    } else if (pipe2(errors, O_CLOEXEC) != 0) {
        snprintf(why, why_size, "%s", "cannot make a pipe for ook_send");
    } else {
        stop_receiver();
        const pid_t child = start_child(radio_settings->sender, line.argv, -1, errors[1]);
        /* Has to go before wait_sender, whose read would otherwise wait for this process's own
           write end. */
        close(errors[1]);
        if (child < 0) {
            snprintf(why, why_size, "%s", "cannot start ook_send");
        } else {
            result = wait_sender(child, errors[0], why, why_size);
        }
        close(errors[0]);
    }
    free(line.raw);
    if (command->kind == mqtt_pulse_text) {
        unlink(pulse_path);
    }
    return result;
}

void mqtt_radio_receive(void) { start_receiver(); }
