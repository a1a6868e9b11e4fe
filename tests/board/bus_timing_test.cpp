// The SPI bus in board time: with each Pi model's access costs the
// driver's bus keeps the transceiver's timing on the typical request, and
// the board names every interval a too-fast master breaks.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child.h"
#include "default_chip.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

std::string describe_violations(int port)
{
    std::string text;
    simboard_spi_violation v{};
    for (size_t i = 0; simboard_spi_violation_at(port, i, &v) == 0; ++i) {
        text += std::string(simboard_spi_rule_name(v.rule)) + " " + std::to_string(v.measured_ns) +
                " ns < " + std::to_string(v.limit_ns) + " ns at " + std::to_string(v.time_ns) + " ns\n";
    }
    return text;
}

class BusTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = radioConfig;
        radio_data = {0, 0};
        ASSERT_NO_FATAL_FAILURE(attach_default_chip());
    }

    // Back to the default fast pace.
    void TearDown() override
    {
        simboard_reset();
        radioConfig = saved_;
    }

    // The typical request: bring-up, the OOK table and transmit mode, a
    // payload sent `copies` times, standby.
    static void typical_request(const std::vector<uint8_t> &payload, uint8_t copies)
    {
        (void)capture_stdout([&payload, copies] {
            radio_init();
            radio_transmitter(MODULATION_OOK);
            radio_transmit(payload.data(), static_cast<uint8_t>(payload.size()), copies);
            radio_standby();
        });
    }

private:
    spi_config saved_{};
};

class ModelTiming : public BusTiming, public ::testing::WithParamInterface<const char *> {
protected:
    // The typical request with a payload sent `copies` times, on the
    // model's costs: no violation, everything on air, and from one active
    // edge to the next two loads and three stores of the model (with zero
    // waits a bit is: data store, level load, active-edge store, sampling
    // load, idle-edge store).
    void run_on_model(const std::vector<uint8_t> &payload, uint8_t copies)
    {
        uint32_t store_ns = 0, load_ns = 0;
        ASSERT_EQ(simboard_model_costs(GetParam(), &store_ns, &load_ns), 0);
        ASSERT_EQ(simboard_set_model_costs(GetParam()), 0);
        typical_request(payload, copies);

        const int port = simboard_rfm69_spi_id();
        EXPECT_EQ(simboard_spi_violation_count(port), 0u) << describe_violations(port);
        EXPECT_EQ(simboard_rfm69_air_count(), payload.size() * copies);
        const uint64_t cycle = simboard_spi_shortest_cycle_ns(port);
        EXPECT_EQ(cycle, 2u * load_ns + 3u * store_ns);
        RecordProperty("spi_clock_khz", std::to_string(1000000 / cycle));
    }
};

TEST_P(ModelTiming, TheTypicalRequestKeepsTheChipsTiming) { run_on_model({0xA5, 0x5A}, 8); }

// The longest burst: 255 copies, one byte each.
TEST_P(ModelTiming, TheLongestBurstKeepsTheChipsTiming) { run_on_model({0xC3}, 255); }

INSTANTIATE_TEST_SUITE_P(Models, ModelTiming,
                         ::testing::Values("pi1", "pi2", "pi3", "pi4", "pi5"),
                         [](const auto &model) { return std::string(model.param); });

// The default board is never slower than the slowest Pi: no access costs
// more than the same access on the model whose bit is the longest, so no
// request the slowest Pi keeps up with can fall behind on it.
TEST_F(BusTiming, TheDefaultBoardIsNoSlowerThanTheSlowestPi)
{
    uint32_t store_ns = 0, load_ns = 0;
    ASSERT_EQ(simboard_access_costs(&store_ns, &load_ns), 0);
    uint32_t slowest_store = 0, slowest_load = 0;
    for (const char *model : {"pi1", "pi2", "pi3", "pi4", "pi5"}) {
        uint32_t store = 0, load = 0;
        ASSERT_EQ(simboard_model_costs(model, &store, &load), 0);
        if (2 * load + 3 * store > 2 * slowest_load + 3 * slowest_store) {
            slowest_store = store;
            slowest_load = load;
        }
    }
    EXPECT_LE(store_ns, slowest_store);
    EXPECT_LE(load_ns, slowest_load);
    typical_request({0xA5, 0x5A}, 8);
    const int port = simboard_rfm69_spi_id();
    EXPECT_EQ(simboard_spi_violation_count(port), 0u) << describe_violations(port);
    EXPECT_LE(simboard_spi_shortest_cycle_ns(port), 2u * slowest_load + 3u * slowest_store);
}

TEST_F(BusTiming, AnUnknownModelChangesNothing)
{
    simboard_set_access_costs(7, 9);
    EXPECT_EQ(simboard_set_model_costs("pi9"), -1);
    uint32_t store_ns = 0, load_ns = 0;
    EXPECT_EQ(simboard_access_costs(&store_ns, &load_ns), 1);
    EXPECT_EQ(store_ns, 7u);
    EXPECT_EQ(load_ns, 9u);
    EXPECT_EQ(simboard_model_costs("pi9", &store_ns, &load_ns), -1);
}

// A block ten times faster than any Pi's: one store or load of 5 ns makes
// every interval of the bus shorter than the chip allows.
TEST_F(BusTiming, ATooFastBusIsNamedRuleByRule)
{
    simboard_set_access_costs(5, 5);
    (void)capture_stdout([] {
        spi_config bus = radioConfig;
        spi_init(&bus);
        spi_select();
        (void)spi_byte(0xA5);
        (void)spi_byte(0x5A);
        spi_deselect();
    });
    const int port = simboard_rfm69_spi_id();
    std::vector<int> rules;
    simboard_spi_violation v{};
    for (size_t i = 0; simboard_spi_violation_at(port, i, &v) == 0; ++i) {
        EXPECT_EQ(v.limit_ns, 50u);
        EXPECT_LT(v.measured_ns, 50u);
        if (rules.empty() || rules.back() != v.rule) {
            rules.push_back(v.rule);
        }
    }
    // In the order met: the select's setup at the first edge, then every
    // phase and setup, and the hold at the deselect.
    ASSERT_GE(rules.size(), 4u);
    EXPECT_EQ(rules.front(), SIMBOARD_SPI_SELECT_SETUP);
    EXPECT_EQ(rules.back(), SIMBOARD_SPI_SELECT_HOLD);
    for (const int rule : {SIMBOARD_SPI_CLOCK_HIGH, SIMBOARD_SPI_CLOCK_LOW, SIMBOARD_SPI_MOSI_SETUP}) {
        EXPECT_NE(std::find(rules.begin(), rules.end(), rule), rules.end()) << simboard_spi_rule_name(rule);
    }
    // 16 bits: a high phase and a MOSI setup each (MOSI last changed at
    // most one cycle, 25 ns, before), a low phase for all but the first;
    // the select's setup and hold once.
    EXPECT_EQ(simboard_spi_violation_count(port), 16u + 16u + 15u + 2u) << describe_violations(port);
    EXPECT_EQ(simboard_spi_shortest_cycle_ns(port), 25u);
}

// A scripted slave checks the limits a test gives it, to the nanosecond.
TEST_F(BusTiming, AScriptedSlaveChecksTheLimitsItIsGiven)
{
    simboard_rfm69_detach();
    simboard_set_access_costs(10, 40);
    const simboard_spi_wiring wiring = {7, 11, 10, 9, 0, 0};
    const int slave = simboard_spi_attach(&wiring);
    ASSERT_GE(slave, 0);
    const simboard_spi_timing limits = {50, 60, 0, 0, 0};
    simboard_spi_set_timing(slave, &limits);
    spi_config bus = radioConfig;
    spi_init(&bus);
    spi_select();
    (void)spi_byte(0xFF);
    spi_deselect();
    // High phase: load + store = 50, met. Low phase: store + load + store
    // = 60, met exactly. Nothing else is checked.
    EXPECT_EQ(simboard_spi_violation_count(slave), 0u) << describe_violations(slave);

    const simboard_spi_timing stricter = {51, 61, 0, 0, 0};
    simboard_spi_set_timing(slave, &stricter);
    spi_select();
    (void)spi_byte(0xFF);
    spi_deselect();
    EXPECT_EQ(simboard_spi_violation_count(slave), 8u + 7u) << describe_violations(slave);
}

}  // namespace
