// Marking-code and notification commands: requests to bytes, answers to
// fields, and the refusal of codes too long for their length byte.
#include <gtest/gtest.h>

#include "commands/fs/marking_commands.h"
#include "test_fs_support.h"

namespace tavrix::test {
namespace {

// Request encoding is checked by comparing toBytes() of a built command with bytes written out by
// hand, and answer decoding by giving readFrom() a command and a hand-made answer. Refusals happen
// in the command constructors, before any bytes exist. Decoding branches on values inside the
// answer, such as a count, an error byte or the answer's length, so the answers differ by just the
// byte that picks the branch. This shared code is 31 characters long, which is the 1F length byte
// in the expected requests.
const std::string kCode31 = "0104601234567890215abcdefghijkl";

TEST(MarkingCommands, RequestBytes) {
    // The 1F bytes below are literals, so a code of another length would make several rows fail
    // for a misleading reason; the fatal check stops the test first.
    ASSERT_EQ(kCode31.size(), 31u);
    const Bytes code = text(kCode31);
    // In FF 61 both length bytes come before both blocks: 02 01 1F 05 is two arguments, 31 code
    // bytes and 5 TLV bytes, then the code and the TLV. For FF 67 the flag only adds the tail FF
    // 00 00 00; false adds nothing, not zeros. Numbers go low byte first, so 0xBEEF becomes EF BE.
    const RequestCase cases[] = {
        {"check without TLV", CheckMarkingItemCommand(kPassword, 1, 0, code, {}).toBytes(),
         cat({hx("FF 61"), kPw, hx("01 00 1F 00"), code})},
        {"check with TLV", CheckMarkingItemCommand(kPassword, 2, 1, code, hx("0C 08 01 00 01")).toBytes(),
         cat({hx("FF 61"), kPw, hx("02 01 1F 05"), code, hx("0C 08 01 00 01")})},
        {"assign with flag", AssignMarkCommand(kPassword, kCode31, true).toBytes(),
         cat({hx("FF 67"), kPw, hx("1F"), code, hx("FF 00 00 00")})},
        {"assign without flag", AssignMarkCommand(kPassword, kCode31, false).toBytes(),
         cat({hx("FF 67"), kPw, hx("1F"), code})},
        {"notification exchange state", GetMarkingItemsNotificationsExchangeStateCommand(kPassword).toBytes(),
         cat({hx("FF 68"), kPw})},
        {"accept", AcceptOrDeclineMarkingCodeCommand(kPassword, 1).toBytes(),
         cat({hx("FF 69"), kPw, hx("01")})},
        {"decline", AcceptOrDeclineMarkingCodeCommand(kPassword, 0).toBytes(),
         cat({hx("FF 69"), kPw, hx("00")})},
        {"check state", GetMarkingCheckStateCommand(kPassword).toBytes(), cat({hx("FF 70"), kPw})},
        {"begin notifications", BeginMarkingCodeNotificationLoadingCommand(kPassword).toBytes(),
         cat({hx("FF 71"), kPw})},
        {"notification block", ReadNotificationBlockCommand(kPassword).toBytes(), cat({hx("FF 72"), kPw})},
        {"confirm notification 9", ConfirmNotificationReadCommand(kPassword, 9, 0xBEEF).toBytes(),
         cat({hx("FF 73"), kPw, hx("09 00 00 00 EF BE")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(MarkingCommands, BlocksTooLongForTheirLengthByteAreRefused) {
    // 255 is the largest value one length byte holds, so these two sizes sit on either side of the
    // limit.
    const Bytes max(255, '1');
    const Bytes over(256, '1');
    // Two code bytes, four password bytes, two arguments with two lengths, then 255 + 255 bytes of
    // data.
    EXPECT_EQ(CheckMarkingItemCommand(kPassword, 1, 0, max, max).toBytes().size(), 2u + 4u + 4u + 510u);
    // Index 6 is the length byte, after two code bytes and four password bytes.
    EXPECT_EQ(AssignMarkCommand(kPassword, std::string(255, '1'), false).toBytes()[6], 0xFF);

    struct RefusalCase {
        const char* name;
        std::function<void()> build;
        const char* field;
    };
    // The TLV row keeps its code at exactly 255 bytes, so only the TLV can cause the refusal. The
    // field text must occur in the exception message, which proves that the right block was
    // blamed.
    const RefusalCase cases[] = {
        {"check, code", [&] { CheckMarkingItemCommand(kPassword, 1, 0, over, {}); }, "Marking code"},
        {"check, TLV", [&] { CheckMarkingItemCommand(kPassword, 1, 0, max, over); }, "TLV"},
        {"assign", [&] { AssignMarkCommand(kPassword, std::string(300, '1'), true); }, "Marking code"},
    };
    for (const auto& c : cases) {
        // A plain try block is used because both the code and the message of the exception are
        // inspected.
        try {
            c.build();
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const OutOfRangeException& e) {
            EXPECT_EQ(e.code(), -9) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

CheckMarkingItemCommandFields checkAnswer(const Bytes& body) {
    return readFrom(CheckMarkingItemCommand(kPassword, 1, 0, text(kCode31), {}), cat({fsHead(0xFF61), body}));
}

TEST(MarkingCommands, CheckAnswerOptionalParts) {
    // With a server part count of 0 the bytes 77 88 are left alone: no server field takes them and
    // the TLV stays empty.
    const auto none = checkAnswer(hx("0F 00 05 00 77 88"));
    EXPECT_EQ(none.localResult, 0x0F);
    EXPECT_EQ(none.localError, 0);
    EXPECT_EQ(none.markingType, 5);
    EXPECT_EQ(none.serverPartCount, 0);
    EXPECT_EQ(none.serverError, 0);
    EXPECT_TRUE(none.serverTlv.empty());

    // Count 3 with error 0 is the full form: 00 is the error, 02 the status, and the rest is the
    // TLV.
    const auto full = checkAnswer(hx("0F 00 05 03 00 02 BE 07 01 00 01"));
    EXPECT_EQ(full.serverPartCount, 3);
    EXPECT_EQ(full.serverError, 0);
    EXPECT_EQ(full.serverStatus, 2);
    EXPECT_EQ(full.serverTlv, hx("BE 07 01 00 01"));

    // Error 0x20 still lets the status through but drops the TLV, although the same bytes follow.
    const auto statusOnly = checkAnswer(hx("0F 00 05 03 20 02 BE 07 01 00 01"));
    EXPECT_EQ(statusOnly.serverError, 0x20);
    EXPECT_EQ(statusOnly.serverStatus, 2);
    EXPECT_TRUE(statusOnly.serverTlv.empty());

    // After error 5 the next byte, 02, is not taken as a status, which stays 0.
    const auto errorAlone = checkAnswer(hx("0F 00 05 02 05 02"));
    EXPECT_EQ(errorAlone.serverError, 5);
    EXPECT_EQ(errorAlone.serverStatus, 0);

    // Count 2 covers error and status only, so the trailing 99 does not become a TLV.
    const auto two = checkAnswer(hx("0F 00 05 02 00 01 99"));
    EXPECT_EQ(two.serverStatus, 1);
    EXPECT_TRUE(two.serverTlv.empty());

    // A count of 2 promises server bytes that the answer lacks, which is a layout error, not a set
    // of zeros.
    EXPECT_EQ(thrownCode([] { checkAnswer(hx("0F 00 05 02")); }), -9);
    // A non-zero device error ends decoding without an exception; the missing body leaves the
    // fields at zero.
    const auto failed = readFrom(CheckMarkingItemCommand(kPassword, 1, 0, {}, {}), hx("FF 61 03"));
    EXPECT_EQ(failed.error, 3);
    EXPECT_EQ(failed.localResult, 0);
}

TEST(MarkingCommands, AssignAnswer) {
    const AssignMarkCommand command(kPassword, kCode31, false);
    // 44 4D is read low byte first, giving 0x4D44.
    const auto plain = readFrom(command, cat({fsHead(0xFF67), hx("44 4D 02")}));
    EXPECT_EQ(plain.markingType, 0x4D44);
    EXPECT_EQ(plain.markingTypeEx, 2);
    EXPECT_FALSE(plain.extended);
    EXPECT_EQ(plain.localResult, 0);

    // Six bytes after the head are still the plain form; the seventh, the server part count, makes
    // the answer extended.
    const auto short3 = readFrom(command, cat({fsHead(0xFF67), hx("44 4D 02 0F 00 05")}));
    EXPECT_FALSE(short3.extended);

    const auto extended = readFrom(command, cat({fsHead(0xFF67), hx("44 4D 02 0F 01 05 03 00 02 AA BB")}));
    EXPECT_TRUE(extended.extended);
    EXPECT_EQ(extended.localResult, 0x0F);
    EXPECT_EQ(extended.localError, 1);
    EXPECT_EQ(extended.markingType2, 5);
    EXPECT_EQ(extended.serverPartCount, 3);
    EXPECT_EQ(extended.serverStatus, 2);
    EXPECT_EQ(extended.serverTlv, hx("AA BB"));

    // Seven bytes are the shortest extended form, and a count of 0 asks for no server bytes.
    const auto seven = readFrom(command, cat({fsHead(0xFF67), hx("44 4D 02 0F 01 05 00")}));
    EXPECT_TRUE(seven.extended);
    EXPECT_EQ(seven.serverPartCount, 0);
}

TEST(MarkingCommands, StateAndNotificationAnswers) {
    // The fields are 01, 02 00, 09 00 00 00, five date bytes and 50. The date bytes are plain
    // binary: 18 05 0F 0C 1E gives 24, 5, 15, 12, 30.
    const auto exchange = readFrom(GetMarkingItemsNotificationsExchangeStateCommand(kPassword),
                                   cat({fsHead(0xFF68), hx("01 02 00 09 00 00 00 18 05 0F 0C 1E 50")}));
    EXPECT_EQ(exchange.messageState, 1);
    EXPECT_EQ(exchange.messageCount, 2);
    EXPECT_EQ(exchange.messageNumber, 9u);
    EXPECT_EQ(exchange.messageDateTime, (FsDateTime{24, 5, 15, 12, 30}));
    EXPECT_EQ(exchange.freeMemorySize, 0x50);

    EXPECT_EQ(
        readFrom(AcceptOrDeclineMarkingCodeCommand(kPassword, 1), cat({fsHead(0xFF69), hx("0F")})).result,
        0x0F);

    // Six single bytes, then a two-byte count: 07 01 is 0x0107.
    const auto state = readFrom(GetMarkingCheckStateCommand(kPassword),
                                cat({fsHead(0xFF70), hx("01 02 03 04 05 06 07 01")}));
    EXPECT_EQ(state.checkStatus, 1);
    EXPECT_EQ(state.notificationStatus, 2);
    EXPECT_EQ(state.commandFlags, 3);
    EXPECT_EQ(state.checkResultSavedCount, 4);
    EXPECT_EQ(state.realizationCount, 5);
    EXPECT_EQ(state.storageSize, 6);
    EXPECT_EQ(state.messageCount, 0x0107);

    const auto begin = readFrom(BeginMarkingCodeNotificationLoadingCommand(kPassword),
                                cat({fsHead(0xFF71), hx("02 00 09 00 00 00 2C 01")}));
    EXPECT_EQ(begin.notificationCount, 2);
    EXPECT_EQ(begin.notificationNumber, 9u);
    EXPECT_EQ(begin.notificationSize, 300);

    const ReadNotificationBlockCommand block(kPassword);
    // 2C 01 is the whole size, 300, and 00 01 the offset, 256. Block size 3 bounds the data, so
    // the extra DD is ignored.
    const auto read = readFrom(block, cat({fsHead(0xFF72), hx("09 00 00 00 2C 01 00 01 03 00 AA BB CC DD")}));
    EXPECT_EQ(read.notificationNumber, 9u);
    EXPECT_EQ(read.notificationSize, 300);
    EXPECT_EQ(read.dataOffset, 256);
    EXPECT_EQ(read.blockSize, 3);
    EXPECT_EQ(read.data, hx("AA BB CC"));
    // The same header with only two data bytes is refused instead of yielding a short block.
    EXPECT_EQ(thrownCode([&] {
                  readFrom(block, cat({fsHead(0xFF72), hx("09 00 00 00 2C 01 00 01 03 00 AA BB")}));
              }),
              -9);
}

}  // namespace
}  // namespace tavrix::test
