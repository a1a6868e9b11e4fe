#include "radio_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "radio_place.h"

namespace {

constexpr size_t max_line = 1 << 24;

int64_t now_ms()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void classify(RadioMessage &message)
{
    const json::Value &value = message.value;
    const json::Value *id = value.get("id");
    const json::Value *ok = value.get("ok");
    if (value.get("hello") != nullptr) {
        message.kind = RadioMessage::Kind::hello;
    } else if (value.get("frame") != nullptr) {
        message.kind = RadioMessage::Kind::frame;
    } else if (value.get("receive_error") != nullptr) {
        message.kind = RadioMessage::Kind::receive_error;
        message.error = value.get("receive_error")->text;
    } else if (id != nullptr && id->is(json::Value::Kind::number) && ok != nullptr) {
        message.kind = RadioMessage::Kind::reply;
        message.id = static_cast<long>(id->number);
        message.ok = ok->is(json::Value::Kind::boolean) && ok->boolean;
        const json::Value *error = value.get("error");
        message.error = error != nullptr && error->is(json::Value::Kind::string) ? error->text : "";
    }
}

}  // namespace

int RadioClient::try_connect(const std::string &path, std::string &problem)
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        problem = "the socket path " + path + " is too long";
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = std::string("cannot make a socket: ") + strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == ENOENT || error == ECONNREFUSED) {
            return 0;
        }
        problem = "cannot reach the radio service at " + path + ": " + strerror(error);
        return -1;
    }
    fd_ = fd;
    return 1;
}

int RadioClient::connect(const char *socket_option, std::string &problem)
{
    close();
    std::string places;
    for (const std::string &path : radio_place::client_sockets(socket_option)) {
        const int found = try_connect(path, problem);
        if (found < 0) {
            return -1;
        }
        if (found == 0) {
            places += (places.empty() ? "" : ", ") + path;
            continue;
        }
        RadioMessage hello;
        if (next_message(5000, hello, problem) <= 0 || hello.kind != RadioMessage::Kind::hello) {
            problem = "the radio service at " + path + " did not greet: " + problem;
            close();
            return -1;
        }
        const json::Value *version = hello.value.get("v");
        if (version == nullptr || version->number != radio_protocol_version) {
            problem = "the radio service at " + path + " speaks another protocol version: " + hello.line;
            close();
            return -1;
        }
        const json::Value *pid = hello.value.get("pid");
        service_pid_ = pid != nullptr ? static_cast<int>(pid->number) : 0;
        return 1;
    }
    problem = "no radio service runs (looked for " + places + ")";
    return 0;
}

void RadioClient::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    buffer_.clear();
    frames_.clear();
}

bool RadioClient::write_line(const std::string &line, std::string &problem)
{
    if (fd_ < 0) {
        problem = "not connected to the radio service";
        return false;
    }
    const std::string whole = line + "\n";
    size_t sent = 0;
    while (sent < whole.size()) {
        const ssize_t wrote = ::send(fd_, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            problem = std::string("the radio service closed the connection: ") + strerror(errno);
            return false;
        }
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

int RadioClient::read_line(int wait_ms, std::string &line, std::string &problem)
{
    const int64_t deadline = wait_ms < 0 ? -1 : now_ms() + wait_ms;
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return 1;
        }
        if (fd_ < 0) {
            problem = "not connected to the radio service";
            return -1;
        }
        const int64_t left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0) {
            return 0;
        }
        struct pollfd watch = {fd_, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return 0;
        }
        char chunk[65536];
        const ssize_t got = ready < 0 ? -1 : recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            problem = got == 0 ? "the radio service closed the connection (it ended)"
                               : std::string("reading from the radio service failed: ") + strerror(errno);
            close();
            return -1;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
        if (buffer_.size() > max_line && buffer_.find('\n') == std::string::npos) {
            problem = "the radio service sent a line too long";
            close();
            return -1;
        }
    }
}

int RadioClient::next_message(int wait_ms, RadioMessage &message, std::string &problem)
{
    if (!frames_.empty()) {
        message = frames_.front();
        frames_.pop_front();
        return 1;
    }
    message = RadioMessage();
    const int got = read_line(wait_ms, message.line, problem);
    if (got <= 0) {
        return got;
    }
    std::string wrong;
    if (!json::parse(message.line, message.value, wrong)) {
        problem = "the radio service sent a line that is not JSON (" + wrong + ")";
        close();
        return -1;
    }
    classify(message);
    return 1;
}

long RadioClient::start_request(const std::string &members, std::string &problem)
{
    const long id = next_id_++;
    const std::string line = "{\"v\":" + std::to_string(radio_protocol_version) +
                             ",\"id\":" + std::to_string(id) + "," + members + "}";
    return write_line(line, problem) ? id : -1;
}

long RadioClient::start_send(const std::vector<std::string> &args, const std::string *pulse_text,
                             double max_air_s, std::string &problem)
{
    std::string members = "\"op\":\"send\",\"args\":[";
    for (size_t index = 0; index < args.size(); ++index) {
        members += (index == 0 ? "" : ",") + json::quote(args[index]);
    }
    members += "]";
    if (pulse_text != nullptr) {
        members += ",\"pulse_text\":" + json::quote(*pulse_text);
    }
    if (max_air_s > 0) {
        char bound[64];
        snprintf(bound, sizeof bound, ",\"max_air_s\":%.6g", max_air_s);
        members += bound;
    }
    return start_request(members, problem);
}

bool RadioClient::wait_reply(long id, RadioMessage &reply, std::string &problem)
{
    std::deque<RadioMessage> heard;
    bool found = false;
    for (;;) {
        const int got = next_message(-1, reply, problem);
        if (got < 0) {
            break;
        }
        if (reply.kind == RadioMessage::Kind::reply && reply.id == id) {
            found = true;
            break;
        }
        if (reply.kind == RadioMessage::Kind::frame || reply.kind == RadioMessage::Kind::receive_error) {
            heard.push_back(reply);
        }
    }
    frames_.insert(frames_.begin(), heard.begin(), heard.end());
    return found;
}

bool RadioClient::send(const std::vector<std::string> &args, const std::string *pulse_text, double max_air_s,
                       RadioMessage &reply, std::string &problem)
{
    const long id = start_send(args, pulse_text, max_air_s, problem);
    return id >= 0 && wait_reply(id, reply, problem);
}

bool RadioClient::status(RadioMessage &reply, std::string &problem)
{
    const long id = start_request("\"op\":\"status\"", problem);
    return id >= 0 && wait_reply(id, reply, problem);
}

bool RadioClient::subscribe(const std::vector<std::string> &args, std::string &problem)
{
    std::string members = "\"op\":\"subscribe\",\"args\":[";
    for (size_t index = 0; index < args.size(); ++index) {
        members += (index == 0 ? "" : ",") + json::quote(args[index]);
    }
    RadioMessage reply;
    const long id = start_request(members + "]", problem);
    if (id < 0 || !wait_reply(id, reply, problem)) {
        return false;
    }
    if (!reply.ok) {
        problem = reply.error;
    }
    const json::Value *note = reply.value.get("note");
    listen_note_ = note != nullptr && note->is(json::Value::Kind::string) ? note->text : "";
    return reply.ok;
}

int RadioClient::next_frame(int wait_ms, std::string &json, std::string &pulses, std::string &problem)
{
    const int64_t deadline = wait_ms < 0 ? -1 : now_ms() + wait_ms;
    for (;;) {
        const int64_t left = deadline < 0 ? -1 : std::max<int64_t>(0, deadline - now_ms());
        RadioMessage message;
        const int got = next_message(static_cast<int>(left), message, problem);
        if (got <= 0) {
            return got;
        }
        if (message.kind == RadioMessage::Kind::receive_error) {
            problem = message.error;
            return -1;
        }
        const json::Value *frame = message.value.get("frame");
        const json::Value *packet = message.value.get("pulses");
        if (message.kind == RadioMessage::Kind::frame && frame->is(json::Value::Kind::object)) {
            json = frame->raw;
            pulses = packet != nullptr ? packet->text : "";
            return 1;
        }
    }
}
