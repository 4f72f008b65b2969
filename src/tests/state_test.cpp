// The UI thread's state record and its helpers.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "nyra_manager/nyra_manager.hpp"
#include "orvik_logger/logger.hpp"
#include "scripted_ports.hpp"
#include "state.hpp"

namespace nyra_test_gui {
namespace {

using namespace std::chrono_literals;

// The set drops repeats, so its size reaches 2000 only if no two calls gave the same text.
TEST(NewUuid, HyphenatedLowerCaseVersion4AndUnique) {
    // The literal 4 opening the third group is the version digit; [89ab] opening the fourth holds
    // the variant bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto uuid = new_uuid_v4();
        ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(AppStateRecord, EachStateGetsItsOwnUuid) {
    const AppState a;
    const AppState b;
    // 32 hex digits and 4 hyphens make 36.
    EXPECT_EQ(a.uuid.size(), 36u);
    EXPECT_NE(a.uuid, b.uuid);
}

TEST(DetailsComplete, CountsBytesAndNamesTheDetailThatIsTooShort) {
    const struct {
        const char* name;
        const char* email;
        DetailsFaults faults;
    } cases[] = {
        {"Al", "al@example.com", {.name = true}}, {"Ali", "a@b.c", {}},
        {"Ali", "a@bc", {.email = true}},         {"Zö", "z@b.c", {}},  // "ö" is two bytes
        {"", "", {.name = true, .email = true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(details_faults(c.name, c.email), c.faults) << c.name << " " << c.email;
        EXPECT_EQ(details_complete(c.name, c.email), !c.faults.any()) << c.name << " " << c.email;
    }
}

TEST(PhaseText, IdleRunningFinished) {
    const orvik_core::Instant now{std::chrono::hours(5)};
    EXPECT_EQ(phase_text(phase::Idle{}, now), "Idle");
    // 187.25 s since the start reads as 3 minutes, 7 seconds and 25 hundredths.
    EXPECT_EQ(phase_text(phase::Running{now - (3min + 7250ms)}, now), "Duration: 03:07:25");
    // A finished phase holds its own duration, and minutes run past 59 without turning into hours.
    EXPECT_EQ(phase_text(phase::Finished{61min}, now), "Duration: 61:00:00");
}

TEST(AppStateRecord, DroppingItEndsTheWorker) {
    testing::TestClock clock;
    auto script = std::make_shared<testing::Script>(clock);
    script->candidate_after_polls.reset();
    auto reports = std::make_shared<testing::RecordingReports>(clock);
    AppContext context;
    context.clock = &clock;
    context.worker_ports = testing::scripted_ports(script, reports);

    auto state = std::make_unique<AppState>();
    nyra_manager::start_worker(*state, context);
    // The first poll shows that the worker thread is running before its record is moved.
    ASSERT_TRUE(script->wait_for([](const testing::Script& s) { return s.polls > 0; }));

    // Moving the record keeps the worker with the new owner.
    auto moved = std::make_unique<AppState>(std::move(*state));
    // Destroys the moved-from record, which must leave the worker running.
    state.reset();
    {
        // The worker thread shares the script, so its flags are read under its mutex.
        std::lock_guard lock(script->mutex());
        EXPECT_FALSE(script->manager_dropped);
    }
    // Capturing starts before the reset so that a message logged during destruction is caught.
    orvik_logger::ScopedCapture capture;
    moved.reset();
    // The destructor closed the channel and joined the worker: it has dropped everything.
    EXPECT_FALSE(capture.contains_text("did not end in time"));
    std::lock_guard lock(script->mutex());
    EXPECT_TRUE(script->manager_dropped);
}

}  // namespace
}  // namespace nyra_test_gui
