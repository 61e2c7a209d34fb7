/*
 * Checks the static helpers of HostServices: the millisecond clock, the texts for times and byte
 * counts, the reading of numbers from text, and the folder and file-length queries. The byte texts
 * depend on the process-wide default QLocale, so the fixture pins it to US English before each
 * test and puts the system locale back afterwards. The text tests run tables of input and expected
 * value, with the input printed on failure.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "app/HostServices.h"

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which searches QString's own, global, namespace.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class HostServicesTest : public ::testing::Test {
  protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(HostServicesTest, ClockCountsTheSteadyClocksMillisecondsAndWraps) {
    using namespace std::chrono;
    // The count is the steady clock's milliseconds cut to 32 bits, so that callers' wrapping
    // differences uint32_t(t1 - t0) stay right across the wrap (every 49.7 days).
    const uint64_t before =
        uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    const uint32_t reading = HostServices::timeGetTime();
    const uint64_t after =
        uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    // Both differences are taken from the same start, so a wrap between the readings does no harm:
    // with before at 4294967290 and a reading of 4, the cut subtraction still gives 10.
    EXPECT_LE(uint32_t(reading - uint32_t(before)), uint32_t(after - before));

    // An elapsed time agrees with the steady clock's own, and readings never go back.
    const auto s0 = steady_clock::now();
    const uint32_t t0 = HostServices::timeGetTime();
    std::this_thread::sleep_for(milliseconds(20));
    uint32_t previous = t0;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t now = HostServices::timeGetTime();
        // Going back by 1 ms would give 4294967295 as an unsigned difference, far above the bound,
        // while a long pause between two readings still passes.
        ASSERT_LT(uint32_t(now - previous), 60000u) << "went back at reading " << i;
        previous = now;
    }
    const uint32_t elapsed = HostServices::timeGetTime() - t0;
    // The steady span starts before t0 and ends after the last reading, so it encloses the elapsed
    // time. The extra 1 below covers the cut to whole milliseconds: from 5.9 to 26.0 the counts
    // differ by 21, but the span is 20.
    const auto steady = duration_cast<milliseconds>(steady_clock::now() - s0).count();
    EXPECT_GE(elapsed, 20u);
    EXPECT_LE(int64_t(elapsed), int64_t(steady) + 1);
}

TEST_F(HostServicesTest, Patterns) {
    EXPECT_EQ(HostServices::FormatMs(0), "0 ms");
    EXPECT_EQ(HostServices::FormatMs(1234), "1234 ms");
    EXPECT_EQ(HostServices::FormatMs(4294967295u), "4294967295 ms");
    EXPECT_EQ(HostServices::FormatBytes(1078), "1,078 bytes");
    EXPECT_EQ(HostServices::FormatBytes(0), "0 bytes");
    EXPECT_EQ(HostServices::FormatBytes(999), "999 bytes");
    EXPECT_EQ(HostServices::FormatBytes(1234567), "1,234,567 bytes");
    // The separator is the locale's, also where the locale would leave it out by default.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(HostServices::FormatBytes(1078), "1.078 bytes");
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(HostServices::FormatBytes(1078), "1,078 bytes");
}

TEST_F(HostServicesTest, WholeTextIsANumber) {
    struct Case {
        const char* text;
        bool numeric;
    };
    // Blanks round the number, one sign, an exponent and group commas are accepted; one bad
    // character anywhere rejects the whole text.
    const Case cases[] = {
        {" 8 ", true},   {"+8", true},   {"-8", true},   {"1e2", true},  {"7.9", true},
        {"1,000", true}, {"", false},    {"   ", false}, {"abc", false}, {"8a", false},
        {"+-8", false},  {"--8", false}, {"inf", false}, {"nan", false}, {"8 8", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostServices::IsNumeric(QString::fromLatin1(c.text)), c.numeric) << c.text;
}

TEST_F(HostServicesTest, LeadingValue) {
    struct Case {
        const char* text;
        double value;
    };
    // The longest numeric start counts, and none gives 0. 1e has no exponent digits and reads as
    // 1; unlike in IsNumeric, a comma ends the number.
    const Case cases[] = {
        {"12abc", 12}, {"abc", 0}, {" 8.5", 8.5}, {"256.5", 256.5}, {"7.9", 7.9},
        {"-3x", -3},   {"+4", 4},  {"1e2x", 100}, {"1e", 1},        {".5", 0.5},
        {"", 0},       {"7,9", 7}, {"-", 0},      {"1e-400", 0},    {" \t9", 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostServices::LeadingValue(QString::fromLatin1(c.text)), c.value) << c.text;
    EXPECT_EQ(HostServices::LeadingValue(QStringLiteral("1e400")),
              std::numeric_limits<double>::infinity());
}

TEST_F(HostServicesTest, ToInt32RoundsHalvesToEven) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    // A value beyond 32 bits gives no value instead of wrapping, while INT32_MIN itself still
    // fits.
    const Case cases[] = {
        {"8.5", 8},  {"9.5", 10},  {"255.5", 256},     {"0.5", 0},
        {"1.5", 2},  {"-2.5", -2}, {" 12 ", 12},       {"+7", 7},
        {"abc", {}}, {"", {}},     {"3000000000", {}}, {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostServices::ToInt32(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST_F(HostServicesTest, FolderAndFileLength) {
    const QString folder = HostServices::AppFolder();
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("app_tests")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Opening for writing has created the file, so its length is 0, which is distinct from the
    // empty optional of a missing file or a folder.
    EXPECT_EQ(HostServices::FileLength(path), 0);
    f.write(QByteArray(1078, 'x'));
    // Closing flushes QFile's buffer; before that the length on disk could lag behind the write.
    f.close();
    EXPECT_EQ(HostServices::FileLength(path), 1078);
    EXPECT_EQ(HostServices::FileLength(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(HostServices::FileLength(dir.path()), std::nullopt);
}

}  // namespace
