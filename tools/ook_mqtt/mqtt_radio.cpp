// The children that drive the radio, each started with execve and an argv
// built from validated values only, never through a shell. Each child is
// asked by the kernel to end (SIGTERM, which ook_send and ook_receive catch
// to put the chip in standby) when the bridge ends, even by SIGKILL.
#include "mqtt_radio.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>

extern char** environ;

namespace {

// A send that outlives this is stopped: no command keys the carrier for
// longer, whatever its repeat (ook_send takes up to 65535 of a frame).
constexpr int sender_limit_ms = 30000;
// A child asked to stop gets this long before SIGKILL.
constexpr int stop_grace_ms = 2000;

const mqtt_settings* radio_settings;
mqtt_received_line* on_received;
std::string folder, pulse_path;
pid_t receiver = -1;
int receiver_output = -1;
pthread_t reader;
std::atomic_bool receiver_stopping;

std::mutex sender_lock;  // guards the two below, against mqtt_radio_interrupt
pid_t sender = -1;
bool interrupted;

// In the child, between fork and exec: only what is safe in a threaded
// process.
[[noreturn]] void become_child(const char* path, char* const* argv, int output, int error_write, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);  // the bridge ended before the request took
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(output >= 0 ? output : null, STDOUT_FILENO);
    if (error_write >= 0) {
        dup2(error_write, STDERR_FILENO);
    }
    close_range(STDERR_FILENO + 1, ~0u, 0);  // the broker's socket above all
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    static const char cannot_run[] = "ook_mqtt: cannot run ";
    if (write(STDERR_FILENO, cannot_run, sizeof cannot_run - 1) >= 0 && write(STDERR_FILENO, path, strlen(path)) >= 0) {
        (void)!write(STDERR_FILENO, "\n", 1);
    }
    _exit(127);
}

// Starts path with argv; its standard output to output (or /dev/null),
// its standard error to error_write when given.
pid_t start_child(const char* path, char* const* argv, int output, int error_write)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        become_child(path, argv, output, error_write, parent);
    }
    return child;
}

// A frame of the receiver: one JSON object a line (the driver's trace
// shares its output and is no JSON).
bool is_frame(const std::string& line)
{
    cJSON* parsed = cJSON_ParseWithLength(line.data(), line.size());
    const bool frame = cJSON_IsObject(parsed);
    cJSON_Delete(parsed);
    return frame;
}

// The receiver's frames, one published each, whatever their length.
void* read_received(void*)
{
    std::string line;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(receiver_output, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t index = 0; index < got; ++index) {
            if (chunk[index] != '\n') {
                line += chunk[index];
            } else {
                if (is_frame(line)) {
                    on_received(line.data(), line.size());
                }
                line.clear();
            }
        }
    }
    if (!receiver_stopping) {
        fputs("ook_mqtt: ook_receive ended; receiving starts again after the next send\n", stderr);
    }
    return nullptr;
}

void start_receiver()
{
    if (radio_settings->dio2 < 0 || receiver >= 0) {
        return;
    }
    const std::string dio2 = std::to_string(radio_settings->dio2);
    std::vector<char*> argv{const_cast<char*>(radio_settings->receiver), const_cast<char*>("--dio2"),
                            const_cast<char*>(dio2.c_str())};
    if (radio_settings->frequency[0] != '\0') {
        argv.push_back(const_cast<char*>("--frequency"));
        argv.push_back(const_cast<char*>(radio_settings->frequency));
    }
    argv.push_back(nullptr);
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0) {
        return;
    }
    receiver = start_child(radio_settings->receiver, argv.data(), lines[1], -1);
    close(lines[1]);
    receiver_output = lines[0];
    if (receiver > 0 && pthread_create(&reader, nullptr, read_received, nullptr) != 0) {
        kill(receiver, SIGTERM);
        waitpid(receiver, nullptr, 0);
        receiver = -1;
    }
    if (receiver < 0) {
        close(receiver_output);
    }
}

// Ends ook_receive (its own signal handling returns the chip to standby)
// and waits for its last lines.
void stop_receiver()
{
    if (receiver < 0) {
        return;
    }
    receiver_stopping = true;
    kill(receiver, SIGTERM);
    waitpid(receiver, nullptr, 0);
    pthread_join(reader, nullptr);
    close(receiver_output);
    receiver = -1;
    receiver_stopping = false;
}

bool write_pulse_file(const mqtt_command* command)
{
    const int file = open(pulse_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    size_t written = 0;
    while (written < command->text_length) {
        const ssize_t part = write(file, command->text + written, command->text_length - written);
        if (part <= 0) {
            break;
        }
        written += static_cast<size_t>(part);
    }
    return close(file) == 0 && written == command->text_length;
}

// The raw list as ook_send --raw reads it: "350,-1050,...".
std::string raw_list(const mqtt_command* command)
{
    std::string list;
    for (size_t index = 0; index < command->raw_count; ++index) {
        list += (index == 0 ? "" : ",") + std::to_string(command->raw[index]);
    }
    return list;
}

// ook_send's command line for the command, all from validated values.
class SenderLine {
public:
    bool build(const mqtt_command* command)
    {
        add(radio_settings->sender);
        if (radio_settings->frequency[0] != '\0') {
            add("--frequency");
            add(radio_settings->frequency);
        }
        if (command->repeat != 0) {
            add("--repeat", std::to_string(command->repeat));
        }
        if (command->kind == mqtt_protocol) {
            add("--protocol", std::to_string(command->protocol));
            add("--bits", std::to_string(command->bits));
            if (command->pulse_us != 0) {
                add("--pulse", std::to_string(command->pulse_us));
            }
            char code[24];
            snprintf(code, sizeof code, "0x%" PRIX64, command->code);
            add("--", code);
        } else if (command->kind == mqtt_raw) {
            add("--raw", raw_list(command));
        } else {
            if (!write_pulse_file(command)) {
                return false;
            }
            add("--", pulse_path);
        }
        return true;
    }

    std::vector<char*> argv()
    {
        std::vector<char*> line;
        for (std::string& word : words_) {
            line.push_back(word.data());
        }
        line.push_back(nullptr);
        return line;
    }

private:
    void add(std::string word) { words_.push_back(std::move(word)); }
    void add(std::string option, std::string value)
    {
        add(std::move(option));
        add(std::move(value));
    }
    std::vector<std::string> words_;
};

int now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Reads what the sender says on standard error until it closes it, keeping
// the start for the reply; past the time limit it is asked to stop, and
// past the grace after that, killed. Returns whether the limit was hit.
bool read_sender(pid_t child, int errors, std::string& said)
{
    const int stop_at = now_ms() + sender_limit_ms;
    int kill_at = -1;
    bool stopped = false;
    for (;;) {
        const int now = now_ms();
        if (!stopped && now >= stop_at) {
            kill(child, SIGTERM);
            stopped = true;
            kill_at = now + stop_grace_ms;
        } else if (stopped && now >= kill_at) {
            kill(child, SIGKILL);
            kill_at = now + 60000;
        }
        pollfd wait_for{errors, POLLIN, 0};
        const int ready = poll(&wait_for, 1, (stopped ? kill_at : stop_at) - now);
        char chunk[512];
        const ssize_t part = ready > 0 ? read(errors, chunk, sizeof chunk) : -1;
        if (ready > 0 && part == 0) {
            return stopped;
        }
        for (ssize_t index = 0; index < part && said.size() < 200; ++index) {
            said += chunk[index] == '\n' ? ' ' : chunk[index];
        }
    }
}

// Waits for the sender, keeping the start of what it said on standard
// error for the reply.
int wait_sender(pid_t child, int errors, char* why, size_t why_size)
{
    std::string said;
    const bool past_limit = read_sender(child, errors, said);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    bool cut = false;
    {
        std::lock_guard<std::mutex> guard(sender_lock);
        sender = -1;
        cut = interrupted;
    }
    if (past_limit) {
        snprintf(why, why_size, "ook_send stopped: on air past the bridge's limit of %d s", sender_limit_ms / 1000);
    } else if (cut) {
        snprintf(why, why_size, "%s", "ook_send stopped: the bridge is ending");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return 0;
    } else if (WIFSIGNALED(status)) {
        snprintf(why, why_size, "ook_send ended by signal %d: %.200s", WTERMSIG(status), said.c_str());
    } else {
        snprintf(why, why_size, "ook_send failed with status %d: %.200s", WEXITSTATUS(status), said.c_str());
    }
    return -1;
}

// Starts the sender unless the bridge is ending.
pid_t start_sender(std::vector<char*>& argv, int error_write)
{
    std::lock_guard<std::mutex> guard(sender_lock);
    if (interrupted) {
        return 0;
    }
    sender = start_child(radio_settings->sender, argv.data(), -1, error_write);
    return sender;
}

}  // namespace

const char* mqtt_radio_open(const mqtt_settings* settings, mqtt_received_line* received)
{
    radio_settings = settings;
    on_received = received;
    const char* temporary = getenv("TMPDIR");
    const bool usable = temporary != nullptr && temporary[0] == '/' && strlen(temporary) < mqtt_text_max;
    std::string pattern = std::string(usable ? temporary : "/tmp") + "/ook_mqtt.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return "cannot make a private folder for pulse files";
    }
    folder = pattern;
    pulse_path = folder + "/frame.ook";
    start_receiver();
    return nullptr;
}

void mqtt_radio_close()
{
    stop_receiver();
    if (!folder.empty()) {
        rmdir(folder.c_str());
    }
}

int mqtt_radio_send(const mqtt_command* command, char* why, size_t why_size)
{
    SenderLine line;
    int errors[2] = {-1, -1};
    int result = -1;
    if (!line.build(command)) {
        snprintf(why, why_size, "%s", "cannot write the pulse file for ook_send");
    } else if (pipe2(errors, O_CLOEXEC) != 0) {
        snprintf(why, why_size, "%s", "cannot make a pipe for ook_send");
    } else {
        stop_receiver();
        std::vector<char*> argv = line.argv();
        const pid_t child = start_sender(argv, errors[1]);
        close(errors[1]);
        if (child < 0) {
            snprintf(why, why_size, "%s", "cannot start ook_send");
        } else if (child == 0) {
            result = 1;
        } else {
            result = wait_sender(child, errors[0], why, why_size);
        }
        close(errors[0]);
    }
    if (command->kind == mqtt_pulse_text) {
        unlink(pulse_path.c_str());
    }
    return result;
}

void mqtt_radio_receive() { start_receiver(); }

void mqtt_radio_interrupt()
{
    std::lock_guard<std::mutex> guard(sender_lock);
    interrupted = true;
    if (sender > 0) {
        kill(sender, SIGTERM);
    }
}
