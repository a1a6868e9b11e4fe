// The radio service's clients: a Unix socket of JSON lines, one thread.
// Requests are taken as they come; sends wait in a queue, in the order they
// were taken, and go on air one at a time. A request that comes during a
// transmission is taken when it ends, before the next one starts. While a
// client is subscribed the chip listens, and each frame heard goes to every
// subscriber; a send pauses the listening (standby, transmit, receive).
#ifndef SERVICE_H
#define SERVICE_H

#include <poll.h>

#include <deque>
#include <list>
#include <string>
#include <vector>

#include "json_value.h"
#include "listener.h"
#include "send_job.h"

struct ServiceOptions {
    std::string socket_path;
    std::string group = "gpio";  // of the socket, when it exists
    int end_with_fd = -1;        // the service ends once it reads end of file here
};

class Service {
   public:
    Service(const ServiceOptions &options, std::string private_folder)
        : options_(options), job_(std::move(private_folder)) {}
    bool keep_budget_in(const std::string &path, std::string &problem) { return job_.keep_budget_in(path, problem); }
    // Binds the socket (mode 0660, the group's); false with the problem.
    bool listen(std::string &problem);
    // Serves until the process is ended.
    [[noreturn]] void run();

   private:
    struct Client {
        int fd;
        long number;
        std::string in;
        std::string out;
        bool subscribed = false;
    };
    struct QueuedSend {
        long client;
        long id;
        json::Value request;
    };
    void wait_for_events(int timeout_ms);
    static int sleep_until_event(std::vector<pollfd> &watched, int timeout_ms);
    void end_when_closed(short events);
    void accept_client();
    void read_client(Client &client);
    void take_line(Client &client, const std::string &line);
    void reply(long client, long id, bool ok, const std::string &members);
    void flush(Client &client);
    void send_next();
    void subscribe(Client &client, long id, const json::Value &request);
    void unsubscribe(Client &client);
    void hear(int wait_ms);
    void stop_listening(const std::string &problem);
    Client *find(long number);
    std::string status_members();

    ServiceOptions options_;
    SendJob job_;
    int listen_fd_ = -1;
    long next_client_ = 1;
    std::list<Client> clients_;
    std::deque<QueuedSend> queue_;
    Listener listener_;
    bool listening_ = false;
    std::vector<std::string> listen_args_;  // of the first subscriber, which others share
};

#endif
