#include "wire/byte_stream.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundations/codepage.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

Bytes written(const std::function<void(ByteStream&)>& write) {
    ByteStream s;
    write(s);
    EXPECT_EQ(s.buffer().size(), s.dataSize());
    return Bytes(s.buffer().begin(), s.buffer().begin() + static_cast<std::ptrdiff_t>(s.dataSize()));
}

struct EncodingCase {
    const char* name;
    std::function<void(ByteStream&)> write;
    Bytes expected;
};

TEST(ByteStreamEncoding, FieldTable) {
    const EncodingCase cases[] = {
        {"u8", [](ByteStream& s) { s.writeU8(0xAB); }, {0xAB}},
        {"u16", [](ByteStream& s) { s.writeU16(0x1234); }, {0x34, 0x12}},
        {"u24", [](ByteStream& s) { s.writeU24(0x123456); }, {0x56, 0x34, 0x12}},
        {"u32", [](ByteStream& s) { s.writeU32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
        {"u40", [](ByteStream& s) { s.writeU40(0x123456789AULL); }, {0x9A, 0x78, 0x56, 0x34, 0x12}},
        {"u48", [](ByteStream& s) { s.writeU48(0x123456789ABCULL); }, {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}},
        {"u64",
         [](ByteStream& s) { s.writeU64(0x0102030405060708ULL); },
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        // Only the low bytes are kept; no range check at this layer.
        {"u16 of a wider value", [](ByteStream& s) { s.writeUint(0xABCDEF, 2); }, {0xEF, 0xCD}},
        {"money max", [](ByteStream& s) { s.writeMoney(0xFFFFFFFFFFULL); }, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"money 1.00", [](ByteStream& s) { s.writeMoney(100); }, {0x64, 0x00, 0x00, 0x00, 0x00}},
        {"money above 5 bytes", [](ByteStream& s) { s.writeMoney(0x10000000001ULL); }, {0x01, 0, 0, 0, 0}},
        {"password 30", [](ByteStream& s) { s.writePassword(30); }, {0x1E, 0x00, 0x00, 0x00}},
        {"device date 31.04.24",
         [](ByteStream& s) {
             s.write(DeviceDate{31, 4, 24});
         },
         {0x1F, 0x04, 0x18}},
        {"device time 23:59:58",
         [](ByteStream& s) {
             s.write(DeviceTime{23, 59, 58});
         },
         {0x17, 0x3B, 0x3A}},
        {"fs date 2024-02-29",
         [](ByteStream& s) {
             s.write(FsDate{24, 2, 29});
         },
         {0x18, 0x02, 0x1D}},
        {"fs date-time",
         [](ByteStream& s) {
             s.write(FsDateTime{24, 2, 29, 13, 5});
         },
         {0x18, 0x02, 0x1D, 0x0D, 0x05}},
        {"string padded",
         [](ByteStream& s) {
             s.setStringLimits({5, 10});
             s.writeString("ABC");
         },
         {0x41, 0x42, 0x43, 0x00, 0x00}},
        {"string cut",
         [](ByteStream& s) {
             s.setStringLimits({0, 2});
             s.writeString("ABC");
         },
         {0x41, 0x42}},
        {"string exact",
         [](ByteStream& s) {
             s.setStringLimits(StringLimits::exact(3));
             s.writeString("ABC");
         },
         {0x41, 0x42, 0x43}},
        {"empty string padded",
         [](ByteStream& s) {
             s.setStringLimits({3, 40});
             s.writeString("");
         },
         {0x00, 0x00, 0x00}},
        {"bytes chained",
         [](ByteStream& s) {
             s.writeU8(1).writeBytes({}).writeBytes({2, 3}).writeU16(0x0504);
         },
         {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.write), c.expected) << c.name;
    }
}

TEST(ByteStreamEncoding, IntegersRoundTrip) {
    for (std::size_t width = 1; width <= 8; ++width) {
        const std::uint64_t mask = width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
        for (std::uint64_t value : {0ULL, 1ULL, 0x8081828384858687ULL, ~0ULL}) {
            ByteStream s;
            s.writeUint(value, width);
            ASSERT_EQ(s.dataSize(), width);
            s.setPosition(0);
            EXPECT_EQ(s.readUint(width), value & mask) << "width " << width;
            EXPECT_EQ(s.position(), width);
        }
    }
    ByteStream s;
    s.writeMoney(0xFFFFFFFFFFULL).write(DeviceDate{1, 2, 3}).write(FsDateTime{4, 5, 6, 7, 8});
    s.setPosition(0);
    DeviceDate d;
    FsDateTime dt;
    EXPECT_EQ(s.readMoney(), 0xFFFFFFFFFFULL);
    s.read(d).read(dt);
    EXPECT_EQ(d, (DeviceDate{1, 2, 3}));
    EXPECT_EQ(dt, (FsDateTime{4, 5, 6, 7, 8}));
    EXPECT_EQ(s.remaining(), 0u);
}

TEST(ByteStream, ConstructionAndReset) {
    ByteStream s(16);
    EXPECT_EQ(s.position(), 16u);
    EXPECT_EQ(s.dataSize(), 16u);
    EXPECT_EQ(s.buffer().size(), 16u);
    s.reset(false);
    s.write("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(s.dataSize(), 5u);
    EXPECT_EQ(s.buffer().size(), 16u);
    EXPECT_EQ(s.position(), 0u);

    s.setStringLimits({1, 2});
    s.reset(true);
    EXPECT_EQ(s.buffer(), Bytes(16, 0));
    EXPECT_EQ(s.dataSize(), 0u);
    EXPECT_EQ(s.minStringSize(), 0u);
    EXPECT_EQ(s.maxStringSize(), 0u);
}

TEST(ByteStream, WriteGrowsVectorWithZeros) {
    ByteStream s(4);
    s.reset(false);
    s.setEnd(3);
    s.buffer()[3] = 0xEE;
    s.write("\x11\x22\x33", 3);
    EXPECT_EQ(s.buffer(), (Bytes{0, 0, 0, 0x11, 0x22, 0x33}));
    s.setStringLimits({4, 4});
    s.writeString("");
    EXPECT_EQ(s.buffer().size(), 10u);
    EXPECT_EQ(s.dataSize(), 10u);
}

TEST(ByteStream, ExternalVectorAppends) {
    Bytes v{0xAA, 0xBB};
    {
        ByteStream s(v);
        EXPECT_EQ(s.position(), 2u);
        EXPECT_EQ(s.dataSize(), 2u);
        s.writeU16(0x0201);
        EXPECT_EQ(&s.buffer(), &v);
    }
    EXPECT_EQ(v, (Bytes{0xAA, 0xBB, 0x01, 0x02}));
}

TEST(ByteStream, MoveKeepsOwnBuffer) {
    ByteStream a(0);
    a.writeU8(7);
    ByteStream b(std::move(a));
    b.writeU8(8);
    EXPECT_EQ(b.buffer(), (Bytes{7, 8}));
    Bytes v;
    ByteStream c(v);
    ByteStream d;
    d = std::move(c);
    d.writeU8(9);
    EXPECT_EQ(v, (Bytes{9}));
}

void expectCode(const std::function<void()>& f, std::int32_t code, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << code;
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

constexpr const char* kShortRead = "ByteStream logical data size < buffer for output";
constexpr const char* kBadPosition = "ByteStream data position > command end position";

TEST(ByteStreamErrors, ShortReadsKeepPosition) {
    ByteStream s;
    s.write("\x01\x02\x03\x04", 4);
    s.setPosition(1);
    std::uint8_t out[4] = {9, 9, 9, 9};
    expectCode([&] { s.read(out, 4); }, -9, kShortRead);
    EXPECT_EQ(s.position(), 1u);
    EXPECT_EQ(out[0], 9);
    EXPECT_THROW(s.read(out, 4), OutOfRangeException);

    const std::pair<const char*, std::function<void()>> reads[] = {
        {"u32", [&] { s.readU32(); }},
        {"money", [&] { s.readMoney(); }},
        {"u64", [&] { s.readU64(); }},
        {"device date+",
         [&] {
             DeviceDate d;
             FsDate f;
             s.read(d).read(f);
         }},
        {"fs date-time",
         [&] {
             FsDateTime dt;
             s.read(dt);
         }},
    };
    for (const auto& [name, read] : reads) {
        s.setPosition(1);
        expectCode(read, -9, kShortRead);
        SCOPED_TRACE(name);
    }
    s.setPosition(4);
    int b = 0;
    expectCode([&] { s.readByte(b); }, -9, kShortRead);
    s.setPosition(3);
    s.readByte(b);
    EXPECT_EQ(b, 4);

    s.setPosition(2);
    s.setStringLimits(StringLimits::exact(3));
    Bytes v;
    expectCode([&] { s.readToVector(v); }, -9, kShortRead);
    EXPECT_EQ(s.position(), 2u);
    // A string field running past the end is a protocol error.
    std::string text = "keep";
    expectCode([&] { s.readString(text); }, -11, kBadPosition);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(s.position(), 2u);
}

TEST(ByteStreamErrors, PositionAndEnd) {
    ByteStream s(8);
    s.setPosition(8);
    expectCode([&] { s.setPosition(9); }, -11, kBadPosition);
    EXPECT_EQ(s.position(), 8u);
    s.setPosition(4);
    expectCode([&] { s.setEnd(3); }, -11, kBadPosition);
    EXPECT_EQ(s.dataSize(), 8u);
    s.setEnd(4);
    EXPECT_EQ(s.dataSize(), 4u);
    EXPECT_EQ(s.remaining(), 0u);
}

TEST(ByteStreamErrors, StringLimitsOrder) {
    expectCode([] { StringLimits(40, 39); }, -9, "min string size must be less then max string size");
    EXPECT_THROW(StringLimits(40, 39), BadCommandResultException);
    const StringLimits ok(40, 40);
    EXPECT_EQ(ok.min, 40u);
    EXPECT_EQ(ok.max, 40u);
}

TEST(ByteStream, ReadStringAndVector) {
    ByteStream s;
    s.write(
        "\x41\x00\x42\x43"
        "DEFG"
        "\x01\x02",
        10);
    s.setPosition(0);
    s.setStringLimits(StringLimits::exact(4));
    std::string text;
    s.readString(text);
    EXPECT_EQ(text, "A");
    EXPECT_EQ(s.position(), 4u);
    s.readString(text);
    EXPECT_EQ(text, "DEFG");
    s.setStringLimits(StringLimits::exact(2));
    Bytes shortVec;
    s.readToVector(shortVec);
    EXPECT_EQ(shortVec, (Bytes{1, 2}));
    s.setPosition(8);
    Bytes longVec{9, 9, 9};
    s.readToVector(longVec);
    EXPECT_EQ(longVec, (Bytes{1, 2, 9}));
}

TEST(ExchangeTimeout, Table) {
    const std::pair<std::uint64_t, std::uint8_t> cases[] = {
        {0, 0},        {1, 1},      {150, 150},   {151, 150},   {299, 150},   {300, 151},
        {449, 151},    {450, 152},  {14999, 248}, {15000, 250}, {29999, 250}, {30000, 251},
        {104999, 255}, {105000, 0}, {1000000, 0}, {~0ULL, 0},
    };
    for (const auto& [ms, byte] : cases) {
        EXPECT_EQ(encodeExchangeTimeout(ms), byte) << ms;
    }
}

TEST(BitHelpers, SetBitAndReverse) {
    Bytes line(3, 0);
    setBitMsbFirst(line, 9);
    EXPECT_EQ(line, (Bytes{0x00, 0x40, 0x00}));
    setBitMsbFirst(line, 0);
    setBitMsbFirst(line, 23);
    EXPECT_EQ(line, (Bytes{0x80, 0x40, 0x01}));
    EXPECT_EQ(reverseBits(0x01), 0x80);
    EXPECT_EQ(reverseBits(0xB4), 0x2D);
    for (unsigned i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint8_t>(i);
        EXPECT_EQ(reverseBits(reverseBits(b)), b);
        EXPECT_EQ(((reverseBits(b) >> 7) & 1), (b & 1));
    }
}

TEST(TrimHelpers, BothEnds) {
    std::string s = " \t ab c \r\n";
    trimRight(s);
    EXPECT_EQ(s, " \t ab c");
    trim(s);
    EXPECT_EQ(s, "ab c");
    std::string blank = "   ";
    trimRight(blank);
    EXPECT_EQ(blank, "");
}

// Local-time conversions run under a fixed zone with daylight saving, set
// before anything reads the zone in this test.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        saved_ = old ? old : "";
        hadTz_ = old != nullptr;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // no zone database needed
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static std::tm local(std::int64_t t) {
        std::tm tm{};
        const std::time_t tt = static_cast<std::time_t>(t);
        localtime_r(&tt, &tm);
        return tm;
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

TEST_F(LocalTime, FsDateIsLocalMidnight) {
    const std::tm tm = local(FsDate{24, 2, 29}.toTime());
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(tm.tm_hour, 0);
    EXPECT_EQ(tm.tm_min, 0);
    EXPECT_EQ(tm.tm_sec, 0);
}

TEST_F(LocalTime, DeviceDateNormalisesAndKeepsClockTime) {
    const DeviceTime at{10, 20, 30};
    const std::tm tm = local(DeviceDate{31, 4, 24}.toTimeAt(at));
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 4);  // 31 April becomes 1 May
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_EQ(tm.tm_min, 20);
    EXPECT_EQ(tm.tm_sec, 30);

    const std::tm today = local(DeviceDate{1, 5, 24}.toTime());
    EXPECT_EQ(today.tm_mday, 1);
    EXPECT_EQ(today.tm_mon, 4);
}

TEST_F(LocalTime, DaylightSavingDecidedByTheCLibrary) {
    // Summer and winter midnights both come out as local midnight, whatever
    // the daylight-saving state of the moment the conversion runs.
    for (const FsDate d : {FsDate{24, 7, 15}, FsDate{24, 1, 15}}) {
        const std::tm tm = local(d.toTime());
        EXPECT_EQ(tm.tm_hour, 0);
        EXPECT_EQ(tm.tm_mday, 15);
    }
    const std::tm summer = local(FsDateTime{24, 7, 15, 13, 45}.toTime());
    EXPECT_EQ(summer.tm_hour, 13);
    EXPECT_EQ(summer.tm_min, 45);
    EXPECT_EQ(summer.tm_sec, 0);
    EXPECT_EQ(summer.tm_isdst, 1);
}

TEST_F(LocalTime, FromTimeRoundTrip) {
    const std::int64_t t = FsDateTime{24, 10, 27, 1, 30}.toTime();
    const auto tp = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(t)) +
                    std::chrono::milliseconds(999) + std::chrono::seconds(17);
    EXPECT_EQ(DeviceDate::fromTime(tp), (DeviceDate{27, 10, 24}));
    EXPECT_EQ(DeviceTime::fromTime(tp), (DeviceTime{1, 30, 17}));
    EXPECT_EQ((DeviceDate{27, 10, 24}.toTimeAt(DeviceTime{1, 30, 17})), t + 17);
}

}  // namespace
}  // namespace tavrix
