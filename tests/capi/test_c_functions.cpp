// The C functions called from C++: handle life, the text and byte-array
// buffer rules of getters and setters, scalar pass-through, the
// property-changed callback and the failing connection setter.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tavrix/c_interface.h"

namespace {

// Ties one C handle to a scope: deinit runs even when a failing ASSERT leaves the test early.
// Copying is deleted because two copies would pass the same handle to c_classic_deinit twice.
class Handle {
public:
    explicit Handle(const char* name = "capi-test") : h_(c_classic_init(name)) {}
    ~Handle() { c_classic_deinit(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lets a Handle be passed straight to the C functions. Ownership stays here, so a test must
    // not deinit the converted value itself.
    operator c_classic_handle() const { return h_; }

private:
    c_classic_handle h_;
};

// Reads a text in two calls: a null buffer with capacity 0 asks for the length, then a buffer one
// byte longer receives text and NUL. For "hello" the length is 5, the buffer has 6 bytes, and
// buffer[5] must be the NUL. The 0x7f filler makes a missing terminator visible. Reading by length
// keeps NULs inside the value.
std::string readText(c_classic_handle h, std::size_t (*getter)(c_classic_handle, char*, std::size_t)) {
    const std::size_t length = getter(h, nullptr, 0);
    std::string buffer(length + 1, '\x7f');
    EXPECT_EQ(getter(h, buffer.data(), buffer.size()), length);
    EXPECT_EQ(buffer[length], '\0');
    buffer.resize(length);
    return buffer;
}

TEST(CHandle, NullEmptyAndNamedInstancesAreLive) {
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // not compile.
    for (const char* name : {static_cast<const char*>(nullptr), "", "till-7"}) {
        c_classic_handle h = c_classic_init(name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Get_DriverBuild(h), 427u);
        EXPECT_EQ(Get_ResultCode(h), 0);
        c_classic_deinit(h);
    }
    // Deinit of a null handle must simply return; reaching the end of the test is the check.
    c_classic_deinit(nullptr);
}

TEST(CHandle, NameIsCopiedAtCreation) {
    char* name = static_cast<char*>(std::malloc(8));
    std::strcpy(name, "freed");
    c_classic_handle h = c_classic_init(name);
    // Seven bytes cover "freed" and its NUL, so an object still pointing at the caller's memory
    // would find neither before the block is freed.
    std::memset(name, 'x', 7);
    std::free(name);
    ASSERT_NE(h, nullptr);
    // No particular result is required of Beep, only that its return value and the stored result
    // code agree.
    const int result = Beep(h);
    EXPECT_EQ(result, Get_ResultCode(h));
    c_classic_deinit(h);
}

// Every method function, generated from the method catalogue.
const std::vector<std::pair<const char*, int (*)(c_classic_handle)>> kMethodFunctions = {
#define TAVRIX_METHOD(Name, Operation, State, CInterface) TAVRIX_C_IF_METHOD_##CInterface({#Name, &::Name}, )
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD
};

TEST(CHandle, EveryMethodFailsOnANullHandle) {
    // Guards against an empty or shortened table, with which the loop below would pass without
    // testing much.
    ASSERT_GT(kMethodFunctions.size(), 300u);
    for (const auto& [name, function] : kMethodFunctions)
        EXPECT_EQ(function(nullptr), -8) << name;
}

// On a null handle a method returns -8, the getters return zero, and the setters return without
// effect.
TEST(CHandle, NullHandleDoesNothing) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Beep(nullptr), -8);
    EXPECT_EQ(Get_ResultCode(nullptr), 0);
    EXPECT_EQ(Get_StringForPrinting(nullptr, buffer, sizeof buffer), 0u);
    Set_StringForPrinting(nullptr, "x", 1);
    setPropertyChangedCallback(nullptr, nullptr);
    EXPECT_FALSE(MethodSupported(nullptr));
}

// Getter of a 5-byte text into buffers of several capacities.
TEST(CTextGetter, CapacityRules) {
    Handle h;
    // SIZE_MAX as length means the text ends at its NUL; any other length is taken literally.
    Set_StringForPrinting(h, "hello", SIZE_MAX);
    struct Case {
        std::size_t capacity;
        std::string expected;  // the bytes before the NUL
    };
    // Capacity includes the NUL, so 5 leaves room for "hell" and 1 only for the NUL. The return
    // value is the full length, 5, whatever was copied, so a caller detects a cut when it is not
    // below the capacity.
    for (const Case& c : {Case{6, "hello"}, Case{5, "hell"}, Case{2, "h"}, Case{1, ""}, Case{64, "hello"}}) {
        // Four extra bytes behind the stated capacity reveal a write past the end.
        std::vector<char> buffer(c.capacity + 4, '#');
        EXPECT_EQ(Get_StringForPrinting(h, buffer.data(), c.capacity), 5u) << c.capacity;
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.capacity;
        // Nothing behind the NUL is written.
        const std::size_t nul = c.expected.size();
        // With capacity 64 this covers bytes 6 to 67, so padding the rest of the buffer with zeros
        // would fail too.
        for (std::size_t i = nul + 1; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], '#') << c.capacity << " at " << i;
    }
    EXPECT_EQ(Get_StringForPrinting(h, nullptr, 0), 5u);
    // A null buffer takes nothing, whatever capacity comes with it.
    EXPECT_EQ(Get_StringForPrinting(h, nullptr, 6), 5u);
    EXPECT_EQ(Get_StringForPrinting(h, nullptr, SIZE_MAX), 5u);
    char untouched[3] = {'#', '#', '#'};
    // With capacity 0 there is no room even for the NUL, so a real pointer must be left alone as
    // well.
    EXPECT_EQ(Get_StringForPrinting(h, untouched, 0), 5u);
    EXPECT_EQ(untouched[0], '#');
}

TEST(CTextGetter, EmptyTextGivesALoneNul) {
    Handle h;
    Set_StringForPrinting(h, "", SIZE_MAX);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(Get_StringForPrinting(h, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
}

TEST(CTextGetter, CutSplitsAMultiByteCharacterAtTheByteBoundary) {
    Handle h;
    const std::string text = "ab\xd0\x96z";  // "abЖz": 5 bytes
    Set_StringForPrinting(h, text.data(), text.size());
    char buffer[4];
    // Capacity 4 leaves three bytes of text: 'a', 'b' and 0xD0, the first half of the letter. The
    // cut counts bytes, so the caller can receive incomplete UTF-8.
    EXPECT_EQ(Get_StringForPrinting(h, buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::memcmp(buffer, "ab\xd0\0", 4), 0);
}

TEST(CTextGetter, NulInsideTheValueIsCopiedByLength) {
    Handle h;
    const char text[] = "abc\0def";
    // The length 7 must be explicit: with SIZE_MAX the text would end at the inner NUL after
    // "abc".
    Set_StringForPrinting(h, text, 7);
    char buffer[8];
    ASSERT_EQ(Get_StringForPrinting(h, buffer, sizeof buffer), 7u);
    // Compares eight bytes, the seven of the value and the terminator behind them.
    EXPECT_EQ(std::memcmp(buffer, text, 8), 0);
}

TEST(CTextSetter, LengthRules) {
    Handle h;
    const char six[] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no NUL behind it
    const char withNul[] = "abc\0def";
    struct Case {
        const char* text;
        std::size_t length;
        std::string expected;
    };
    // Covers a literal length that stops before the end of an unterminated array, one that runs
    // across an inner NUL, and a null pointer, which gives an empty text even with length 5.
    for (const Case& c :
         {Case{"abc", SIZE_MAX, "abc"}, Case{six, 3, "abc"}, Case{withNul, 7, std::string(withNul, 7)},
          Case{withNul, SIZE_MAX, "abc"}, Case{"abc", 0, ""}, Case{nullptr, 0, ""}, Case{nullptr, 5, ""}}) {
        // A known earlier value shows that the empty cases really clear the property rather than
        // being ignored.
        Set_StringForPrinting(h, "previous", SIZE_MAX);
        Set_StringForPrinting(h, c.text, c.length);
        EXPECT_EQ(readText(h, Get_StringForPrinting), c.expected) << c.length;
    }
}

TEST(CByteArrays, GetterCapacityRules) {
    Handle h;
    // Sixteen bytes from 0x00 to 0xFF in steps of 17; 15 * 17 = 255 is the largest that fits.
    std::vector<std::uint8_t> bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 17);  // includes 0 at the start
    Set_TLVData(h, bytes.data(), bytes.size());
    // Byte arrays get no terminator, so capacity 16 holds all 16 bytes. Capacity 10 copies the
    // first ten and still returns 16. The buffer stays at 32 bytes so that what lies behind the
    // capacity can be checked.
    for (std::size_t capacity : {16u, 10u, 32u, 0u}) {
        std::vector<std::uint8_t> buffer(32, 0xEE);
        EXPECT_EQ(Get_TLVData(h, buffer.data(), capacity), 16u) << capacity;
        const std::size_t copied = std::min<std::size_t>(capacity, 16);
        EXPECT_TRUE(
            std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(copied), buffer.begin()))
            << capacity;
        for (std::size_t i = copied; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xEE) << capacity << " at " << i;
    }
    EXPECT_EQ(Get_TLVData(h, nullptr, 0), 16u);
    EXPECT_EQ(Get_TLVData(h, nullptr, 16), 16u);
    EXPECT_EQ(Get_TLVData(h, nullptr, SIZE_MAX), 16u);
}

TEST(CByteArrays, SetterKeepsZerosAndCopiesTheCallersBuffer) {
    Handle h;
    auto* data = static_cast<std::uint8_t*>(std::malloc(4));
    // Zeros at the front and in the middle would cut the value short if it were handled as
    // NUL-terminated text.
    const std::uint8_t value[] = {0x00, 0x01, 0x00, 0xFF};
    std::memcpy(data, value, 4);
    Set_TLVData(h, data, 4);
    std::memset(data, 0x55, 4);
    std::free(data);
    std::uint8_t buffer[8];
    ASSERT_EQ(Get_TLVData(h, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::memcmp(buffer, value, 4), 0);
}

TEST(CByteArrays, EmptyArray) {
    Handle h;
    const std::uint8_t one[] = {7};
    // Length 0 means an empty array whether the pointer is null or valid.
    for (const std::uint8_t* pointer : {static_cast<const std::uint8_t*>(nullptr), one}) {
        // Stores one byte first, so the empty result must come from the next call.
        Set_BlockData(h, one, 1);
        Set_BlockData(h, pointer, 0);
        std::uint8_t buffer[2] = {0xEE, 0xEE};
        EXPECT_EQ(Get_BlockData(h, buffer, sizeof buffer), 0u);
        // Unlike the text getter, an empty byte array writes nothing at all, not even a zero.
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(Get_BlockData(h, nullptr, 0), 0u);
    }
}

// Scalars pass unchanged in their full width, also values that no enumerator
// names and values that an operation would refuse.
TEST(CScalars, PassThroughUnchanged) {
    Handle h;
    Set_CodePage(h, 77);
    EXPECT_EQ(Get_CodePage(h), 77);
    Set_ConnectionType(h, -3);
    EXPECT_EQ(Get_ConnectionType(h), -3);
    Set_Quantity(h, -2.5);
    EXPECT_EQ(Get_Quantity(h), -2.5);
    Set_Date(h, -86400);
    EXPECT_EQ(Get_Date(h), -86400);
    Set_Time(h, 0);
    EXPECT_EQ(Get_Time(h), 0);
    Set_Summ1(h, INT64_MIN);
    EXPECT_EQ(Get_Summ1(h), INT64_MIN);
    // A detour through double would round this value up to 2^64.
    Set_Numerator(h, UINT64_MAX);
    EXPECT_EQ(Get_Numerator(h), UINT64_MAX);
    Set_Password(h, 0xFFFFFFFFu);
    EXPECT_EQ(Get_Password(h), 0xFFFFFFFFu);
    Set_CheckType(h, INT32_MIN);
    EXPECT_EQ(Get_CheckType(h), INT32_MIN);
    // The value itself is not kept here: 42 reads back as 1.
    Set_DelayOnDisconnect(h, 42);
    EXPECT_EQ(Get_DelayOnDisconnect(h), 1);
    Set_AutoOFDExchange(h, false);
    EXPECT_FALSE(Get_AutoOFDExchange(h));
    EXPECT_FALSE(Get_AutoEoD(h));
}

TEST(CMethods, ResultCodeAndTextFollowTheMember) {
    Handle h;
    const int result = AboutBox(h);  // a method the library does not implement
    EXPECT_EQ(result, -12);
    EXPECT_EQ(Get_ResultCode(h), result);
    EXPECT_EQ(readText(h, Get_ResultCodeDescription), "Not supported");
}

TEST(CMethods, MembersOfTheirOwnShapeReturnAndLeaveTheObjectUsable) {
    Handle h;
    EXPECT_FALSE(MethodSupported(h));
    EXPECT_FALSE(PropertySupported(h));
    SetFieldMaxValue(h, 5);
    SetFieldMinValue(h, -5);
    Set_StringForPrinting(h, "still here", SIZE_MAX);
    EXPECT_EQ(readText(h, Get_StringForPrinting), "still here");
    const int result = Beep(h);
    EXPECT_EQ(result, Get_ResultCode(h));
}

// ---- Property-changed callback -----------------------------------------------------

std::vector<std::pair<c_classic_handle, std::string>> changes;

// The callback receives no user pointer, so it records into the global list, which each test using
// it clears first. The name is copied by its length, so entries do not depend on the library's
// pointer after the call.
void recordChange(c_classic_handle handle, const char* name, std::size_t length) {
    EXPECT_EQ(std::strlen(name), length);  // NUL right behind the name
    changes.emplace_back(handle, std::string(name, length));
}

std::size_t countOf(c_classic_handle handle, const std::string& name) {
    std::size_t n = 0;
    // Each comparison yields 0 or 1, so the sum counts the matching entries.
    for (const auto& [h, changed] : changes)
        n += h == handle && changed == name;
    return n;
}

TEST(CPropertyChanged, CarriesTheHandleOfEachObject) {
    changes.clear();
    Handle a("a"), b("b");
    setPropertyChangedCallback(a, recordChange);
    setPropertyChangedCallback(b, recordChange);
    AboutBox(b);
    EXPECT_EQ(countOf(b, "ResultCode"), 1u);
    EXPECT_EQ(countOf(b, "ResultCodeDescription"), 1u);
    EXPECT_EQ(countOf(a, "ResultCode"), 0u);
    // The entries of b stay in the list, so only the count for a may rise, from 0 to 1.
    AboutBox(a);
    EXPECT_EQ(countOf(a, "ResultCode"), 1u);
    for (const auto& [h, name] : changes)
        EXPECT_TRUE(h == static_cast<c_classic_handle>(a) || h == static_cast<c_classic_handle>(b));
}

TEST(CPropertyChanged, HostSetterNeverReportsItsOwnProperty) {
    changes.clear();
    Handle h;
    setPropertyChangedCallback(h, recordChange);
    Set_AccType(h, 5);
    Set_AccType(h, 6);
    EXPECT_TRUE(changes.empty());
    const std::uint8_t tlv[] = {0x01, 0x02};
    Set_TLVData(h, tlv, sizeof tlv);
    // Stops the test here if the count is off, since the next line indexes the first entry.
    // Setting TLVData reports its hex twin, not TLVData itself.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].second, "TLVDataHex");
    Set_TLVData(h, tlv, sizeof tlv);  // the same bytes: the twin does not change
    EXPECT_EQ(changes.size(), 1u);
}

TEST(CPropertyChanged, NullRemovesAndANewFunctionRestores) {
    changes.clear();
    Handle h;
    setPropertyChangedCallback(h, recordChange);
    setPropertyChangedCallback(h, nullptr);
    AboutBox(h);
    const std::uint8_t first[] = {1}, second[] = {2};
    Set_TLVData(h, first, 1);
    EXPECT_TRUE(changes.empty());
    setPropertyChangedCallback(h, recordChange);
    // The bytes must differ from the first array, because an unchanged twin is not reported.
    Set_TLVData(h, second, 1);
    EXPECT_EQ(countOf(h, "TLVDataHex"), 1u);
}

TEST(CPropertyChanged, NotCalledAfterDeinit) {
    changes.clear();
    {
        Handle h;
        setPropertyChangedCallback(h, recordChange);
    }
    // A second object then runs a method that reports changes, which would show up if the callback
    // outlived the handle it was set on.
    Handle other;
    AboutBox(other);
    EXPECT_TRUE(changes.empty());
}

// ---- A setter whose member fails ----------------------------------------------------

TEST(CFailingSetter, ConnectedOnAnUnreachableDeviceLeavesTheReason) {
    Handle h;
    // A loopback port that refuses: bound, never listened on.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, so the system picks a free one; getsockname then writes the
    // chosen port into address for the URI.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "?timeout=500";
    Set_ConnectionURI(h, uri.c_str(), SIZE_MAX);
    // The setter returns nothing, so the failure is visible only through Get_Connected and the
    // result code and text.
    Set_Connected(h, true);
    // Closed only after the attempt, so no other process can take the port and accept the
    // connection meanwhile.
    close(fd);
    EXPECT_FALSE(Get_Connected(h));
    EXPECT_NE(Get_ResultCode(h), 0);
    const std::string text = readText(h, Get_ResultCodeDescription);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "No errors");
}

}  // namespace

namespace {

// Four threads on one handle: accessors and methods are serialised by the
// object's lock, and every method returns its own result.
TEST(CSharedHandle, FourThreadsShareOneHandle) {
    Handle h("capi-shared");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop variable moves on while the thread runs; the handle and the
        // counter are captured by reference, which holds because the threads are joined before
        // either goes out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const std::string text = "thread " + std::to_string(t);
                Set_StringForPrinting(h, text.c_str(), SIZE_MAX);
                char buffer[32];
                // Another thread may have set the text in between, so only a non-empty result is
                // required, not this thread's own number.
                if (Get_StringForPrinting(h, buffer, sizeof buffer) == 0)
                    ++wrong;
                Set_Summ1(h, i);
                (void)Get_Summ1(h);
                // Checks the returned value, since the stored result code is shared by the four
                // threads.
                if (AboutBox(h) != -12)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
