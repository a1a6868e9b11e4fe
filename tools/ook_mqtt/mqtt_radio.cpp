// The bridge as a client of the radio service: one connection sends, in
// the main thread; another, in a thread of its own, is subscribed to the
// frames heard while DIO2 is wired, so that receiving goes on around every
// send (the service pauses it for the send, without a reset). When no
// service runs, the bridge starts one of its own (ook_radiod, beside it),
// which ends with the bridge however the bridge ends.
#include "mqtt_radio.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "radio_client.h"
#include "radio_place.h"

extern char** environ;

namespace {

// Past the most air time the service lets one send have, and its start-up:
// a service that has not answered by then is taken for hung.
constexpr int reply_limit_ms = 90000;
constexpr int start_limit_ms = 30000;  // for a service of its own to listen
constexpr int stop_grace_ms = 5000;    // for it to put the chip away

const mqtt_settings* radio_settings;
mqtt_received_line* on_received;
std::atomic_bool stopping;

const char* socket_option() { return radio_settings->socket[0] != '\0' ? radio_settings->socket : nullptr; }

// The ook_radiod this bridge started, when none ran.
class OwnService {
public:
    bool running()
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ > 0;
    }

    bool start(std::string& problem)
    {
        // The socket goes in the service's environment, where it looks
        // for one as every client does.
        std::string socket = std::string(radio_place::socket_variable) + "=" +
                             radio_place::service_socket(socket_option());
        std::vector<char*> environment{socket.data()};
        const size_t prefix_length = strlen(radio_place::socket_variable) + 1;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (strncmp(*variable, socket.c_str(), prefix_length) != 0) {
                environment.push_back(*variable);
            }
        }
        environment.push_back(nullptr);
        char* argv[] = {const_cast<char*>(radio_settings->radiod), nullptr};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            become_service(argv, environment.data(), parent);
        }
        if (pid_ < 0) {
            problem = std::string("cannot start ") + radio_settings->radiod + ": " + strerror(errno);
        }
        return pid_ > 0;
    }

    // Why it ended, once it has.
    std::string ending() const
    {
        if (WIFSIGNALED(status_)) {
            return std::string(radio_settings->radiod) + " ended by signal " + std::to_string(WTERMSIG(status_));
        }
        return std::string(radio_settings->radiod) + " ended with status " + std::to_string(WEXITSTATUS(status_));
    }

    // SIGTERM, which the service takes to put the chip in standby; SIGKILL
    // past the grace.
    void stop()
    {
        if (!running()) {
            return;
        }
        kill(pid_, SIGTERM);
        kill(pid_, SIGCONT);  // a stopped one takes it too
        for (int waited = 0; waited < stop_grace_ms && running(); waited += 10) {
            usleep(10000);
        }
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }

    void hang_up()
    {
        if (running()) {
            kill(pid_, SIGKILL);  // a hung service: the next start puts the chip in standby first
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }

private:
    // Between fork and exec: only what is safe in a threaded process.
    [[noreturn]] static void become_service(char* const* argv, char* const* environment, pid_t parent)
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);  // the driver's trace; problems come on standard error
        close_range(STDERR_FILENO + 1, ~0u, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv, environment);
        static const char cannot_run[] = "ook_mqtt: cannot run ";
        if (write(STDERR_FILENO, cannot_run, sizeof cannot_run - 1) >= 0 &&
            write(STDERR_FILENO, argv[0], strlen(argv[0])) >= 0) {
            (void)!write(STDERR_FILENO, "\n", 1);
        }
        _exit(127);
    }

    pid_t pid_ = -1;
    int status_ = 0;
};

std::mutex service_lock;  // one start at a time, from either thread
OwnService own_service;

// A holder of the radio that is no service (a standalone ook_send), or a
// service still ending, lets it go soon: waits for that, at most
// start_limit_ms. false with the holder named.
bool wait_for_the_radio(std::string& problem)
{
    const std::string lock_path = radio_place::lock_path(radio_place::service_socket(socket_option()));
    for (int waited = 0; !stopping; waited += 100) {
        radio_place::Lock probe;
        if (!radio_place::make_folder(lock_path, problem)) {
            return false;
        }
        if (probe.take(lock_path, problem)) {
            probe.release();
            return true;
        }
        if (waited >= start_limit_ms) {
            return false;
        }
        usleep(100000);
    }
    return false;
}

// Connects client to the service that runs, or to one of the bridge's own,
// started for it. false with the problem.
bool reach_service(RadioClient& client, std::string& problem)
{
    std::lock_guard<std::mutex> guard(service_lock);
    int found = client.connect(socket_option(), problem);
    if (found != 0) {
        return found > 0;
    }
    if (!own_service.running() && (!wait_for_the_radio(problem) || !own_service.start(problem))) {
        return false;
    }
    for (int waited = 0; waited < start_limit_ms && !stopping; waited += 20) {
        if (!own_service.running()) {
            problem = own_service.ending() + " before it served";
            return false;
        }
        usleep(20000);
        found = client.connect(socket_option(), problem);
        if (found != 0) {
            return found > 0;
        }
    }
    problem = std::string(radio_settings->radiod) + " did not serve in time";
    own_service.hang_up();
    return false;
}

std::mutex sender_lock;  // guards the client's descriptor against mqtt_radio_interrupt
RadioClient sender;

RadioClient listener;
std::thread listening;

// ook_receive's listening options for the service, from the settings.
std::vector<std::string> listening_arguments()
{
    std::vector<std::string> args{"--dio2", std::to_string(radio_settings->dio2)};
    if (radio_settings->frequency[0] != '\0') {
        args.insert(args.end(), {"--frequency", radio_settings->frequency});
    }
    return args;
}

void listen_for_frames()
{
    bool said = false;
    while (!stopping) {
        std::string problem;
        if (!reach_service(listener, problem) || !listener.subscribe(listening_arguments(), problem)) {
            if (!said && !stopping) {
                fprintf(stderr, "ook_mqtt: not receiving: %s; trying again\n", problem.c_str());
                said = true;
            }
            listener.close();
            for (int waited = 0; waited < 1000 && !stopping; waited += 50) {
                usleep(50000);
            }
            continue;
        }
        std::string frame, packet;
        while (listener.next_frame(-1, frame, packet, problem) > 0) {
            on_received(frame.data(), frame.size());
            said = false;
        }
        if (!stopping) {
            fprintf(stderr, "ook_mqtt: receiving stopped: %s\n", problem.c_str());
        }
        listener.close();
    }
}

// The command as ook_send's arguments, all from validated values; a pulse
// text goes beside them, named by an operand.
std::vector<std::string> sender_arguments(const mqtt_command* command)
{
    std::vector<std::string> args;
    if (command->frequency_khz != 0) {  // a family's own carrier (Somfy's 433.42 MHz)
        char mhz[24];
        snprintf(mhz, sizeof mhz, "%u.%03u", command->frequency_khz / 1000, command->frequency_khz % 1000);
        args.insert(args.end(), {"--frequency", mhz});
    } else if (radio_settings->frequency[0] != '\0') {
        args.insert(args.end(), {"--frequency", radio_settings->frequency});
    }
    if (command->repeat != 0) {
        args.insert(args.end(), {"--repeat", std::to_string(command->repeat)});
    }
    if (command->kind == mqtt_protocol) {
        args.insert(args.end(), {"--protocol", std::to_string(command->protocol), "--bits",
                                 std::to_string(command->bits)});
        if (command->pulse_us != 0) {
            args.insert(args.end(), {"--pulse", std::to_string(command->pulse_us)});
        }
        char code[24];
        snprintf(code, sizeof code, "0x%" PRIX64, command->code);
        args.insert(args.end(), {"--", code});
    } else if (command->kind == mqtt_raw) {
        std::string list;
        for (size_t index = 0; index < command->raw_count; ++index) {
            list += (index == 0 ? "" : ",") + std::to_string(command->raw[index]);
        }
        args.insert(args.end(), {"--raw", list});
    } else {
        args.insert(args.end(), {"--", "command.ook"});
    }
    return args;
}

// Waits for the reply to id, at most reply_limit_ms: 1 with it, 0 when
// none came in time, -1 when the connection ended.
int wait_reply(long id, RadioMessage& reply, std::string& problem)
{
    for (int waited = 0; waited < reply_limit_ms; waited += 1000) {
        const int got = sender.next_message(1000, reply, problem);
        if (got < 0 || (got > 0 && reply.kind == RadioMessage::Kind::reply && reply.id == id)) {
            return got;
        }
    }
    return 0;
}

}  // namespace

const char* mqtt_radio_open(const mqtt_settings* settings, mqtt_received_line* received)
{
    radio_settings = settings;
    on_received = received;
    static std::string problem;
    if (!reach_service(sender, problem)) {
        return problem.c_str();
    }
    if (settings->dio2 >= 0) {
        listening = std::thread(listen_for_frames);
    }
    return nullptr;
}

void mqtt_radio_close()
{
    stopping = true;
    if (listener.connected()) {
        shutdown(listener.fd(), SHUT_RDWR);
    }
    if (listening.joinable()) {
        listening.join();
    }
    sender.close();
    std::lock_guard<std::mutex> guard(service_lock);
    own_service.stop();
}

int mqtt_radio_send(const mqtt_command* command, char* why, size_t why_size)
{
    std::string problem;
    if (stopping) {
        return 1;
    }
    if (!sender.connected() && !reach_service(sender, problem)) {
        snprintf(why, why_size, "no radio: %s", problem.c_str());
        return -1;
    }
    const std::string text(command->kind == mqtt_pulse_text ? command->text : "",
                           command->kind == mqtt_pulse_text ? command->text_length : 0);
    const std::vector<std::string> args = sender_arguments(command);
    if (radio_settings->verbose) {
        std::string line;
        for (const std::string& arg : args) {
            line += arg + "|";
        }
        fprintf(stderr, "ook_mqtt: to the radio service: %s\n", line.c_str());
    }
    const std::string* pulse_text = command->kind == mqtt_pulse_text ? &text : nullptr;
    long id = sender.start_send(args, pulse_text, 0, problem);
    if (id < 0 && !stopping) {  // the service went while idle: nothing of this one reached it
        sender.close();
        id = reach_service(sender, problem) ? sender.start_send(args, pulse_text, 0, problem) : -1;
    }
    RadioMessage reply;
    const int got = id < 0 ? -1 : wait_reply(id, reply, problem);
    if (got > 0 && reply.ok) {
        return 0;
    }
    if (got > 0) {
        snprintf(why, why_size, "%s", reply.error.c_str());
    } else if (stopping) {
        snprintf(why, why_size, "%s", "cut short: the bridge is ending");
    } else if (got == 0) {
        snprintf(why, why_size, "the radio service did not answer in %d s", reply_limit_ms / 1000);
        std::lock_guard<std::mutex> guard(service_lock);
        own_service.hang_up();
    } else {
        snprintf(why, why_size, "the radio service ended: %s", problem.c_str());
    }
    std::lock_guard<std::mutex> guard(sender_lock);
    sender.close();
    return -1;
}

void mqtt_radio_interrupt()
{
    stopping = true;
    std::lock_guard<std::mutex> guard(sender_lock);
    if (sender.connected()) {
        shutdown(sender.fd(), SHUT_RDWR);
    }
}
