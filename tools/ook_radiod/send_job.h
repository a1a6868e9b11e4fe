// One send request of the protocol, from its JSON to the air: ook_send's
// arguments parsed by ook_send's own parser, the air-time bound and the
// band's duty-cycle budget checked, then the transmission.
#ifndef SEND_JOB_H
#define SEND_JOB_H

#include <string>

#include "duty_budget.h"
#include "json_value.h"

// The bound on one send's air time: the default (a manually operated
// transmitter stops within 5 s in the US rules) and the most a request may
// ask for.
constexpr double default_max_air_s = 5;
constexpr double highest_max_air_s = 60;

struct SendOutcome {
    bool ok = false;
    std::string error;
    // Why it was refused: "request" (the request or its arguments),
    // "store" (the Somfy store could not be kept), "air_time",
    // "duty_cycle", or "air" (the transmission failed).
    const char *reason = "request";
    std::string members;  // the reply's members after "ok", when sent
};

class SendJob {
   public:
    // folder: the service's private folder for a pulse file's text.
    explicit SendJob(std::string folder) : folder_(std::move(folder)) {}
    // Checks and sends; nothing goes on air when it refuses.
    SendOutcome run(const json::Value &request);
    // Each band's limit and its use in the last hour, a JSON array.
    std::string budget_status();
    // Keeps the budget in path: what the file holds counts now (no file is
    // an empty budget), and each send replaces it. false with the problem.
    bool keep_budget_in(const std::string &path, std::string &problem);

   private:
    bool parse(const json::Value &request, std::string &error, const char *&reason);
    bool write_pulse_text(const json::Value &request, std::string &error);
    std::string folder_;
    std::string pulse_name_;
    std::string pulse_path_;
    void save_budget();
    DutyBudget budget_;
    std::string budget_path_;
};

#endif
