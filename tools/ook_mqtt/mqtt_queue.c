/* A ring of commands, guarded by one mutex: the broker's thread pushes,
 * the radio's (the main thread) pops. */
#include "mqtt_queue.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Hands commands from one thread to another in arrival order through a fixed ring. A push copies
   the command into the slot after the last waiting one and signals; a pop sleeps until something
   waits or the queue is closed, then copies the oldest out. The mutex covers head, count, arrivals
   and closed; mqtt_queue_open takes no lock and must come first, since it makes the ring. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t arrived = PTHREAD_COND_INITIALIZER;
static struct mqtt_queued *ring;
static size_t ring_capacity, head, count;
static unsigned long arrivals;
static bool closed;

bool mqtt_queue_open(size_t capacity)
{
    ring = calloc(capacity, sizeof *ring);
    ring_capacity = capacity;
    return ring != NULL;
}

bool mqtt_queue_push(struct mqtt_command *command, const char *topic, const char *payload, size_t length,
                     unsigned long *number, size_t *waiting)
{
    pthread_mutex_lock(&lock);
    const bool room = count < ring_capacity;
    if (room) {
        /* The first free slot, wrapping at the end: with capacity 4, head 3 and count 2 it is (3 +
           2) % 4 = 1. */
        struct mqtt_queued *slot = &ring[(head + count) % ring_capacity];
        slot->command = *command;
        slot->number = ++arrivals;
        snprintf(slot->topic, sizeof slot->topic, "%s", topic);
        memcpy(slot->echo, payload, length < sizeof slot->echo ? length : sizeof slot->echo);
        slot->length = length;
        *number = slot->number;
        ++count;
        pthread_cond_signal(&arrived);
    }
    *waiting = count;
    pthread_mutex_unlock(&lock);
    return room;
}

bool mqtt_queue_pop(struct mqtt_queued *next)
{
    pthread_mutex_lock(&lock);
    /* A loop, because a condition wait can return with nothing queued. */
    while (count == 0 && !closed) {
        pthread_cond_wait(&arrived, &lock);
    }
    /* Once closed, commands still waiting are not handed out. */
    const bool got = !closed;
    if (got) {
        *next = ring[head];
        head = (head + 1) % ring_capacity;
        --count;
    }
    pthread_mutex_unlock(&lock);
    return got;
}

size_t mqtt_queue_waiting(void)
{
    pthread_mutex_lock(&lock);
    const size_t waiting = count;
    pthread_mutex_unlock(&lock);
    return waiting;
}

void mqtt_queue_close(void)
{
    pthread_mutex_lock(&lock);
    closed = true;
    pthread_cond_broadcast(&arrived);
    pthread_mutex_unlock(&lock);
}
