#include "service.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ook_transmit.h"
#include "ookframe.h"
#include "radio_client.h"
#include "radio_signals.h"

namespace {

// The longest pulse file's text, each byte at most 6 in JSON (\u00XX).
constexpr size_t max_request = 6 * size_t{OOKFRAME_PULSE_TEXT_MAX_BYTES} + (1 << 16);
constexpr size_t max_backlog = 1 << 22;  // unread replies before a client is dropped
constexpr int listen_slice_ms = 20;       // the longest a request waits while the chip listens

std::string version_members() { return "\"v\":" + std::to_string(radio_protocol_version); }

}  // namespace

bool Service::listen(std::string &problem)
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string &path = options_.socket_path;
    if (path.size() >= sizeof address.sun_path) {
        problem = "the socket path " + path + " is too long";
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The lock is held: a socket left there by a service that was killed
    // is stale.
    (void)unlink(path.c_str());
    const mode_t before = umask(0117);
    const bool bound = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<const sockaddr *>(&address),
                                               sizeof address) == 0;
    umask(before);
    if (!bound || ::listen(listen_fd_, 16) != 0) {
        problem = "cannot listen on " + path + ": " + strerror(errno);
        return false;
    }
    const struct group *group = getgrnam(options_.group.c_str());
    if (group != nullptr) {
        // A member of the group may, root may; anyone else's clients then
        // need the service's own user.
        if (chown(path.c_str(), static_cast<uid_t>(-1), group->gr_gid) != 0) {
            fprintf(stderr, "ook_radiod: cannot give %s to the group %s (%s): only its own user may connect\n",
                    path.c_str(), options_.group.c_str(), strerror(errno));
        }
    }
    (void)chmod(path.c_str(), 0660);
    return true;
}

Service::Client *Service::find(long number)
{
    for (Client &client : clients_) {
        if (client.number == number) {
            return &client;
        }
    }
    return nullptr;
}

void Service::flush(Client &client)
{
    while (!client.out.empty()) {
        const ssize_t wrote = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote <= 0) {
            break;
        }
        client.out.erase(0, static_cast<size_t>(wrote));
    }
}

void Service::reply(long client_number, long id, bool ok, const std::string &members)
{
    Client *client = find(client_number);
    if (client == nullptr) {
        return;
    }
    client->out += "{" + version_members() + ",\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") +
                   (members.empty() ? "" : ",") + members + "}\n";
    flush(*client);
}

void Service::accept_client()
{
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    clients_.push_back(Client{fd, next_client_++, "", "", false});
    clients_.back().out = "{" + version_members() + ",\"hello\":\"ook_radiod\",\"pid\":" +
                          std::to_string(getpid()) + "}\n";
    flush(clients_.back());
}

std::string Service::status_members()
{
    long subscribers = 0;
    for (const Client &client : clients_) {
        subscribers += client.subscribed ? 1 : 0;
    }
    char bound[96];
    snprintf(bound, sizeof bound, "\"max_air_s\":{\"default\":%g,\"highest\":%g}", default_max_air_s,
             highest_max_air_s);
    return "\"pid\":" + std::to_string(getpid()) + ",\"queued\":" + std::to_string(queue_.size()) +
           ",\"clients\":" + std::to_string(clients_.size()) + ",\"subscribers\":" + std::to_string(subscribers) +
           ",\"receiving\":" + (listening_ ? "true" : "false") + "," + bound + ",\"bands\":" + job_.budget_status();
}

void Service::take_line(Client &client, const std::string &line)
{
    json::Value request;
    std::string problem;
    if (!json::parse(line, request, problem) || !request.is(json::Value::Kind::object)) {
        reply(client.number, 0, false, "\"error\":" + json::quote("not a JSON object: " + problem));
        return;
    }
    const json::Value *id_value = request.get("id");
    const long id = id_value != nullptr && id_value->is(json::Value::Kind::number) ? static_cast<long>(id_value->number) : 0;
    const json::Value *version = request.get("v");
    const json::Value *op = request.get("op");
    const std::string name = op != nullptr && op->is(json::Value::Kind::string) ? op->text : "";
    if (version == nullptr || version->number != radio_protocol_version) {
        reply(client.number, id, false, "\"error\":\"this service speaks version 1 (\\\"v\\\":1)\"");
    } else if (name == "send") {
        queue_.push_back({client.number, id, request});
    } else if (name == "status") {
        reply(client.number, id, true, status_members());
    } else if (name == "subscribe") {
        subscribe(client, id, request);
    } else if (name == "unsubscribe") {
        unsubscribe(client);
        reply(client.number, id, true, "");
    } else {
        reply(client.number, id, false, "\"error\":" + json::quote("no such op: " + name));
    }
}

void Service::read_client(Client &client)
{
    char chunk[65536];
    for (;;) {
        const ssize_t got = recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        if (got <= 0) {
            close(client.fd);
            client.fd = -1;
            return;
        }
        client.in.append(chunk, static_cast<size_t>(got));
    }
    for (size_t end = client.in.find('\n'); end != std::string::npos; end = client.in.find('\n')) {
        const std::string line = client.in.substr(0, end);
        client.in.erase(0, end + 1);
        take_line(client, line);
    }
    if (client.in.size() > max_request) {
        close(client.fd);
        client.fd = -1;
    }
}

// The starter that asked for it has ended: standby is where the chip is
// between sends.
void Service::end_when_closed(short events)
{
    char byte = 0;
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && read(options_.end_with_fd, &byte, 1) <= 0) {
        exit(0);
    }
}

// A signal ends the service here, between its driver calls: it can come
// only while poll sleeps, which it then ends.
int Service::sleep_until_event(std::vector<pollfd> &watched, int timeout_ms)
{
    sigset_t held;
    sigset_t before;
    radio_signals_blocked_set(&held);
    (void)sigprocmask(SIG_BLOCK, &held, &before);
    radio_signals_end_if_caught();
    const timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    const int ready = ppoll(watched.data(), watched.size(), timeout_ms < 0 ? nullptr : &timeout, &before);
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);
    radio_signals_end_if_caught();
    return ready;
}

void Service::wait_for_events(int timeout_ms)
{
    std::vector<pollfd> watched{{listen_fd_, POLLIN, 0}, {options_.end_with_fd, POLLIN, 0}};
    for (const Client &client : clients_) {
        watched.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
    }
    if (sleep_until_event(watched, timeout_ms) <= 0) {
        return;
    }
    end_when_closed(options_.end_with_fd >= 0 ? watched[1].revents : 0);
    size_t index = 2;
    for (Client &client : clients_) {
        const short events = watched[index++].revents;
        if ((events & POLLOUT) != 0) {
            flush(client);
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            read_client(client);
        }
        if (client.fd >= 0 && client.out.size() > max_backlog) {
            close(client.fd);
            client.fd = -1;
        }
    }
    if ((watched[0].revents & POLLIN) != 0) {
        accept_client();
    }
    // A client gone takes its queued sends with it: nobody waits for them.
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (client->fd >= 0) {
            ++client;
            continue;
        }
        const long number = client->number;
        std::erase_if(queue_, [number](const QueuedSend &queued) { return queued.client == number; });
        unsubscribe(*client);
        client = clients_.erase(client);
    }
}

void Service::subscribe(Client &client, long id, const json::Value &request)
{
    const json::Value *args = request.get("args");
    std::vector<std::string> words;
    for (const json::Value &item : args != nullptr ? args->items : std::vector<json::Value>{}) {
        words.push_back(item.is(json::Value::Kind::string) ? item.text : "");
    }
    std::string problem;
    ListenOptions options;
    if (args != nullptr && !args->is(json::Value::Kind::array)) {
        problem = "args must be an array of ook_receive's listening options";
    } else if (listening_ && words != listen_args_) {
        problem = "the radio listens with other settings for another client: subscribe with the same args";
    } else if (!listening_ && parse_listen_options(words, options, problem)) {
        ook_transmit_chip_active(1);  // from here a way out goes through standby
        listening_ = listener_.start(options, problem);
        ook_transmit_chip_active(listening_ ? 1 : 0);
        listen_args_ = words;
    }
    if (!problem.empty()) {
        reply(client.number, id, false, "\"error\":" + json::quote(problem) + ",\"reason\":\"request\"");
        return;
    }
    client.subscribed = true;
    reply(client.number, id, true, "\"note\":" + json::quote(listener_.note()));
}

void Service::unsubscribe(Client &client)
{
    client.subscribed = false;
    for (const Client &other : clients_) {
        if (other.subscribed) {
            return;
        }
    }
    if (listening_) {
        listener_.stop();
        listening_ = false;
        ook_transmit_chip_active(0);
    }
}

void Service::stop_listening(const std::string &problem)
{
    for (Client &client : clients_) {
        if (client.subscribed) {
            client.out += "{" + version_members() + ",\"receive_error\":" + json::quote(problem) + "}\n";
            client.subscribed = false;
            flush(client);
        }
    }
    listener_.stop();
    listening_ = false;
    ook_transmit_chip_active(0);
}

// The frame is the line's last member, so that a client can take its text
// as the listener wrote it.
void Service::hear(int wait_ms)
{
    std::string frame;
    std::string pulses;
    std::string problem;
    const int got = listener_.next_frame(wait_ms, frame, pulses, problem);
    if (got < 0) {
        stop_listening(problem);
        return;
    }
    if (got == 0) {
        return;
    }
    const std::string line =
        "{" + version_members() + ",\"pulses\":" + json::quote(pulses) + ",\"frame\":" + frame + "}\n";
    for (Client &client : clients_) {
        if (client.subscribed) {
            client.out += line;
            flush(client);
        }
    }
}

void Service::send_next()
{
    const QueuedSend next = queue_.front();
    queue_.pop_front();
    if (listening_) {
        listener_.pause();
    }
    const SendOutcome outcome = job_.run(next.request);
    if (listening_) {
        listener_.resume();
    }
    reply(next.client, next.id, outcome.ok,
          outcome.ok ? outcome.members
                     : "\"error\":" + json::quote(outcome.error) + ",\"reason\":\"" + outcome.reason + "\"");
}

void Service::run()
{
    for (;;) {
        wait_for_events(queue_.empty() && !listening_ ? -1 : 0);
        if (!queue_.empty()) {
            send_next();
        } else if (listening_) {
            hear(listen_slice_ms);
        }
    }
}
