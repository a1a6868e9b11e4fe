// Each floor's events: a listener list that may change while it is told,
// and the chip's air bytes heard alike by every subscriber (the report and
// the air recording both listen) and as the chip logs them.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "default_chip.h"
#include "devices/events.h"
#include "radio_driver.h"
#include "simboard.h"
#include "soc/subscribers.h"

namespace {

// Checks who gets told when a listener list changes during a telling, and that bytes sent by the
// radio driver reach subscribers with the chip log's values and times. In the list tests a Round
// subscribes three Hearers and sends 1 and then 2 through tell. A Hearer records the number and
// may then call remove or add on that same list from inside the walk, so the recorded vectors show
// who was reached. The chip test subscribes AirHearers to the board's listener list, transmits,
// and compares what they collected with the log.
struct Hearer;
using List = simboard::Subscribers<Hearer>;

// Hears a number; may leave, or bring another listener in, as it is told.
struct Hearer {
    List *list = nullptr;
    std::vector<int> heard;
    Hearer *drops = nullptr;
    Hearer *brings = nullptr;

    void hear(int number)
    {
        heard.push_back(number);
        if (drops != nullptr) {
            list->remove(drops);
        }
        if (brings != nullptr) {
            list->add(brings);
        }
        // Each change is made once, at the first number heard; left set, it would be repeated at
        // 2.
        drops = brings = nullptr;
    }
};

void tell(List &list, int number)
{
    list.each([number](Hearer &h) { h.hear(number); });
}

// Three listeners subscribed in order, then told 1 and 2.
struct Round {
    List list;
    // The list is given the addresses of these members and each points back at list, so a copied
    // Round would still refer to the original.
    Hearer hearers[3];

    Round()
    {
        for (Hearer &h : hearers) {
            h.list = &list;
            list.add(&h);
        }
    }
    void run()
    {
        tell(list, 1);
        tell(list, 2);
    }
};

using Heard = std::vector<int>;

TEST(Subscribers, EachListenerOnceInOrderOfSubscription)
{
    Round round;
    round.list.add(&round.hearers[0]);  // already there: still told once
    round.hearers[1].drops = &round.hearers[1];
    round.run();
    EXPECT_EQ(round.hearers[0].heard, (Heard{1, 2}));
    EXPECT_EQ(round.hearers[1].heard, (Heard{1}));
    EXPECT_EQ(round.hearers[2].heard, (Heard{1, 2}));
}

TEST(Subscribers, OneLeavingBehindTheToldDoesNotCostTheNextItsTurn)
{
    Round round;
    // Hearer 0 has already heard 1 when it is removed during hearer 1's turn. A walk by position
    // over the shortened list would then step past hearer 2.
    round.hearers[1].drops = &round.hearers[0];
    round.run();
    EXPECT_EQ(round.hearers[0].heard, (Heard{1}));
    EXPECT_EQ(round.hearers[2].heard, (Heard{1, 2}));
}

TEST(Subscribers, ALeaverHearsNothingMoreANewcomerHearsTheRest)
{
    Round round;
    Hearer brought;
    round.hearers[0].drops = &round.hearers[1];
    // Joins during hearer 0's turn at 1, early enough to be told that same 1 as well as 2.
    round.hearers[0].brings = &brought;
    round.run();
    EXPECT_TRUE(round.hearers[1].heard.empty());
    EXPECT_EQ(round.hearers[2].heard, (Heard{1, 2}));
    EXPECT_EQ(brought.heard, (Heard{1, 2}));
}

class AirHearer final : public simboard::ChipListener {
public:
    std::vector<simboard::AirByte> bytes;
    void sent_on_air(const simboard::AirByte &byte) override { bytes.push_back(byte); }
};

TEST(ChipEvents, EverySubscriberHearsEachByteOnAirAsTheChipLogsIt)
{
    ASSERT_NO_FATAL_FAILURE(attach_default_chip());
    AirHearer report, recording, early_leaver;
    simboard::chip_listeners().add(&report);
    simboard::chip_listeners().add(&recording);
    simboard::chip_listeners().add(&early_leaver);
    simboard::chip_listeners().remove(&early_leaver);

    const uint8_t payload[] = {0xc0, 0xff, 0xee, 0x42};
    testing::internal::CaptureStdout();
    radio_init();
    radio_transmitter(MODULATION_OOK);
    radio_transmit(payload, sizeof payload, 2);
    radio_standby();
    (void)testing::internal::GetCapturedStdout();
    // Done before the assertions below: a failing ASSERT returns at once, and the list would keep
    // pointers to these locals.
    simboard::chip_listeners().remove(&report);
    simboard::chip_listeners().remove(&recording);

    // Four bytes sent twice make 8. The equal sizes also keep the loop's indexing in range.
    ASSERT_EQ(simboard_rfm69_air_count(), 2 * sizeof payload);
    ASSERT_EQ(report.bytes.size(), simboard_rfm69_air_count());
    ASSERT_EQ(recording.bytes.size(), simboard_rfm69_air_count());
    const uint16_t bitrate = static_cast<uint16_t>((simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATEMSB) << 8) |
                                                   simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATELSB));
    for (size_t index = 0; index < report.bytes.size(); ++index) {
        simboard_rfm69_air_byte logged{};
        ASSERT_EQ(simboard_rfm69_air_at(index, &logged), 0);
        // The payload repeats: index 5 is byte 1 of the second sending, 0xff.
        EXPECT_EQ(report.bytes[index].value, payload[index % sizeof payload]) << index;
        EXPECT_EQ(report.bytes[index].value, logged.value) << index;
        EXPECT_EQ(report.bytes[index].time_ns, logged.time_ns) << index;
        EXPECT_EQ(report.bytes[index].bitrate, bitrate) << index;
        EXPECT_EQ(recording.bytes[index].time_ns, logged.time_ns) << index;
        EXPECT_EQ(recording.bytes[index].frf, report.bytes[index].frf) << index;
    }
    EXPECT_TRUE(early_leaver.bytes.empty());
}

}  // namespace
