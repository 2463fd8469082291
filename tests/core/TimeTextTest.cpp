#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/TimeText.h"

namespace {

// Runs the test in Central European time (a POSIX rule, so no zone database is needed) and
// puts the machine's zone back afterwards.
class CentralEuropeanTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace

// A time a page shows is local with its offset, whatever zone the record was taken in.
TEST_F(CentralEuropeanTime, ReadableTimeIsLocalWithItsOffset) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"2026-12-17T13:03:27Z", "17. 12. 2026 14:03:27 (UTC+01:00)"},
        {"2026-12-17T13:03:27.481Z", "17. 12. 2026 14:03:27 (UTC+01:00)"},
        {"2026-12-17T14:03:27+01:00", "17. 12. 2026 14:03:27 (UTC+01:00)"},
        {"2026-07-01T23:30:00-02:00", "2. 7. 2026 03:30:00 (UTC+02:00)"},
        {"2026-12-17", "2026-12-17"},                    // no time: as it is
        {"2026-12-17T13:03:27", "2026-12-17T13:03:27"},  // no zone: which moment is unknown
        {"", "neuvedeno"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadableTime(std::string(c.stored)), c.shown) << c.stored;

    std::tm utc{};
    utc.tm_year = 126;
    utc.tm_mon = 11;
    utc.tm_mday = 17;
    utc.tm_hour = 13;
    utc.tm_min = 3;
    utc.tm_sec = 27;
    const auto when = std::chrono::system_clock::from_time_t(timegm(&utc));
    EXPECT_EQ(ReadableTime(when), "17. 12. 2026 14:03:27 (UTC+01:00)");
    EXPECT_EQ(Rfc3339Time(when), "2026-12-17T14:03:27+01:00");
    EXPECT_EQ(ReadableTime(Rfc3339Time(when)), ReadableTime(when));
}
