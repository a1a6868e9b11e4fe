// A ring of commands, guarded by one mutex: the broker's thread pushes,
// the radio's (the main thread) pops. Each command is kept in the spool
// from its push until it is done.
#include "mqtt_queue.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt_spool.h"

namespace {

std::mutex lock;
std::condition_variable arrived;
std::vector<mqtt_queued> ring;
size_t head, count;
unsigned long arrivals;
bool closed;
CommandSpool spool;
uint64_t taking_kept;  // the kept command being taken again, or 0
std::string problem;

void copy_text(char* to, size_t size, const char* from, size_t length)
{
    const size_t kept = length < size ? length : size;
    memcpy(to, from, kept);
}

}  // namespace

const char* mqtt_queue_open(size_t capacity, const char* folder)
{
    ring.assign(capacity, mqtt_queued{});
    return spool.open(folder, problem) ? nullptr : problem.c_str();
}

void mqtt_queue_take_kept(mqtt_kept_command* take)
{
    for (const uint64_t number : spool.kept()) {
        std::string topic, payload;
        if (!spool.read(number, topic, payload)) {
            fprintf(stderr, "ook_mqtt: kept command %llu is unreadable; left in the folder\n",
                    static_cast<unsigned long long>(number));
            continue;
        }
        taking_kept = number;
        take(topic.c_str(), payload.data(), payload.size());
        if (taking_kept != 0) {  // not pushed: refused for good, its reply published
            spool.remove(number);
        }
    }
    taking_kept = 0;
}

bool mqtt_queue_push(mqtt_command* command, const char* topic, const char* payload, size_t length,
                     unsigned long* number, size_t* waiting, char* why, size_t why_size)
{
    std::lock_guard<std::mutex> guard(lock);
    *waiting = count;
    if (count == ring.size()) {
        snprintf(why, why_size, "the queue is full: %zu commands waiting", count);
        return false;
    }
    uint64_t kept = taking_kept;
    std::string cannot;
    if (kept == 0 && !spool.keep(topic, payload, length, kept, cannot)) {
        snprintf(why, why_size, "%s", cannot.c_str());
        return false;
    }
    taking_kept = 0;
    mqtt_queued& slot = ring[(head + count) % ring.size()];
    slot.command = *command;
    slot.number = ++arrivals;
    slot.kept = kept;
    snprintf(slot.topic, sizeof slot.topic, "%s", topic);
    copy_text(slot.echo, sizeof slot.echo, payload, length);
    slot.length = length;
    *number = slot.number;
    *waiting = ++count;
    arrived.notify_one();
    return true;
}

bool mqtt_queue_pop(mqtt_queued* next)
{
    std::unique_lock<std::mutex> guard(lock);
    arrived.wait(guard, [] { return count > 0 || closed; });
    if (closed) {
        return false;
    }
    *next = ring[head];
    head = (head + 1) % ring.size();
    --count;
    return true;
}

void mqtt_queue_done(const mqtt_queued* done) { spool.remove(done->kept); }

size_t mqtt_queue_waiting(void)
{
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

void mqtt_queue_close(void)
{
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    arrived.notify_all();
}
