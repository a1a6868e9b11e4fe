// The radio service's clients: a Unix socket of JSON lines, one thread.
// Requests are taken as they come; sends wait in a queue, in the order they
// were taken, and go on air one at a time. A request that comes during a
// transmission is taken when it ends, before the next one starts.
#ifndef SERVICE_H
#define SERVICE_H

#include <deque>
#include <list>
#include <string>

#include "json_value.h"
#include "send_job.h"

struct ServiceOptions {
    std::string socket_path;
    std::string group = "gpio";  // of the socket, when it exists
};

class Service {
   public:
    Service(const ServiceOptions &options, std::string private_folder)
        : options_(options), job_(std::move(private_folder)) {}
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
    void accept_client();
    void read_client(Client &client);
    void take_line(Client &client, const std::string &line);
    void reply(long client, long id, bool ok, const std::string &members);
    void flush(Client &client);
    void send_next();
    Client *find(long number);
    std::string status_members();

    ServiceOptions options_;
    SendJob job_;
    int listen_fd_ = -1;
    long next_client_ = 1;
    std::list<Client> clients_;
    std::deque<QueuedSend> queue_;
};

#endif
