// ook_receive through the radio service: subscribed with its listening
// options, each frame the service's listener finishes comes as it would
// from a listener of its own.
#ifndef OOK_RECEIVE_RECEIVE_CLIENT_H
#define OOK_RECEIVE_RECEIVE_CLIENT_H

#include <string>

#include "radio_client.h"

class ServiceFrames {
public:
    // 1 subscribed, 0 no service runs, -1 a failure (problem set).
    int subscribe(int argc, char **argv, std::string &problem);
    const std::string &note() const { return client_.listen_note(); }
    int next_frame(int wait_ms, std::string &json, std::string &pulses, std::string &problem)
    {
        return client_.next_frame(wait_ms, json, pulses, problem);
    }

private:
    RadioClient client_;
};

// For ook_receive on its own: the radio's lock, or false with the problem.
bool receive_hold_radio(std::string &problem);

#endif
