// The command and answer model: request bytes, the header reader, secrets of
// requests and answers, the service commands, raw frames and the text limits
// taken from the device.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/base_command.h"
#include "commands/service_commands.h"
#include "device/device_context.h"
#include "link/printer_protocol.h"
#include "support/fake_device.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::FakeDevice;

// The stream is built over the caller's bytes. The reader tests then set the position to 0
// themselves, because an answer has to be read from its code byte on.
ByteStream streamOver(Bytes& bytes) {
    return ByteStream(bytes);
}

// A code up to 0xFF takes one byte and a larger one takes two, high byte first, so 0xFF01 becomes
// FF 01. The password follows as four bytes, low byte first: 0x04030201 becomes 01 02 03 04.
TEST(CommandModel, RequestBytesOfTheCodeAndPassword) {
    EXPECT_EQ(PasswordCommand(0x13, 0x04030201).toBytes(), (Bytes{0x13, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(PasswordCommand(0xFF01, 0x04030201).toBytes(), (Bytes{0xFF, 0x01, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(BaseCommand(0x00FE).toBytes(), (Bytes{0xFE}));
    // The template forms fix the code and the answer type at compile time and must give the same
    // layout; password 30 becomes 1E 00 00 00.
    EXPECT_EQ((TemplatePasswordCommand<0x10, BaseOperatorNumberResponse>(30).toBytes()),
              (Bytes{0x10, 30, 0, 0, 0}));
    EXPECT_EQ((TemplateBaseCommand<0xFC, BaseResponse>().toBytes()), (Bytes{0xFC}));
}

// One answer for the header reader, the code the request expects, and the state the reader must
// leave in the answer and the stream.
struct HeaderCase {
    Bytes answer;
    std::uint16_t expected;
    std::uint16_t code;
    std::int32_t error;
    bool result;
    std::uint64_t positionAfter;
};

TEST(CommandModel, HeaderReader) {
    // An error of -11 marks an answer to another code, while a nonzero error byte from the device
    // is passed on, as 0x37 gives 55. The positions matter too: a one-byte code that does not
    // match ends at 2, past its error byte, and a two-byte one also ends at 2, before it.
    const HeaderCase cases[] = {
        {{0x11, 0x00}, 0x11, 0x11, 0, true, 2},
        {{0x12, 0x00}, 0x11, 0x12, -11, false, 2},
        {{0xFF, 0x02, 0x00}, 0xFF01, 0xFF02, -11, false, 2},  // error byte not consumed
        {{0xFF, 0x01, 0x00}, 0xFF01, 0xFF01, 0, true, 3},
        {{0x10, 0x37}, 0x10, 0x10, 55, false, 2},
    };
    for (const auto& c : cases) {
        // The cases are const and the stream helper takes a non-const reference, so each case
        // works on its own copy.
        Bytes bytes = c.answer;
        ByteStream stream = streamOver(bytes);
        stream.setPosition(0);
        BaseResponse answer;
        EXPECT_EQ(answer.readHead(stream, c.expected), c.result);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(stream.position(), c.positionAfter);
    }
}

// A code byte with no error byte after it raises an exception; it is not reported through the
// error field or the false result.
TEST(CommandModel, ShortAnswerRaisesOutOfRange) {
    Bytes bytes{0x13};
    ByteStream stream = streamOver(bytes);
    stream.setPosition(0);
    BaseResponse answer;
    EXPECT_THROW(answer.readHead(stream, 0x13), OutOfRangeException);
}

TEST(CommandModel, TemplateReaderReadsFieldsOnlyOnSuccess) {
    // One command object reads both answers, so the second result must not carry over the operator
    // number of the first.
    TemplatePasswordCommand<0x13, BaseOperatorNumberResponse> beep(1);
    {
        Bytes bytes{0x13, 0x00, 0x1E};
        ByteStream stream = streamOver(bytes);
        stream.setPosition(0);
        auto answer = beep.readAnswer(stream);
        EXPECT_EQ(answer.error, 0);
        EXPECT_EQ(answer.operatorNumber, 0x1E);
    }
    {
        // A failed answer ends after its error byte. A reader that went on to the operator number
        // would run past the end, so the field keeps its default 0.
        Bytes bytes{0x13, 0x50};
        ByteStream stream = streamOver(bytes);
        stream.setPosition(0);
        auto answer = beep.readAnswer(stream);
        EXPECT_EQ(answer.error, 0x50);
        EXPECT_EQ(answer.operatorNumber, 0);
    }
}

// Adds a field but no reader: reading it through its base would skip the field.
struct AnswerWithoutOwnReader : BaseOperatorNumberResponse {
    std::uint8_t extra = 0;
};

// The trait has to look at the answer type itself: an inherited reader does not count, or the last
// type here would pass while its added field stayed unread.
TEST(CommandModel, AnAnswerWithoutItsOwnReaderIsToldApart) {
    EXPECT_TRUE(kDeclaresOwnReader<BaseResponse>);
    EXPECT_TRUE(kDeclaresOwnReader<BaseOperatorNumberResponse>);
    EXPECT_TRUE(kDeclaresOwnReader<ProtocolRiderCommandFields>);
    EXPECT_FALSE(kDeclaresOwnReader<AnswerWithoutOwnReader>);
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The member pointer picks the direction, so requests and answers share one conversion. Ranges
// become offset and length pairs in the order the command reports them, and the comparisons depend
// on that order.
Ranges secretsOf(const BaseCommand& command, void (BaseCommand::*which)(SecretRanges&) const) {
    SecretRanges ranges;
    (command.*which)(ranges);
    Ranges out;
    for (const auto& r : ranges)
        out.emplace_back(r.offset, r.length);
    return out;
}

Ranges requestSecretsOf(const BaseCommand& command) {
    return secretsOf(command, &BaseCommand::requestSecrets);
}

Ranges answerSecretsOf(const BaseCommand& command) {
    return secretsOf(command, &BaseCommand::answerSecrets);
}

// Offsets count from the first code byte. The password therefore starts at 1 after a one-byte code
// and at 2 after a two-byte code.
TEST(CommandModel, SecretsOfRequestsAndAnswers) {
    EXPECT_EQ(requestSecretsOf(PasswordCommand(0x10, 1)), (Ranges{{1, 4}}));
    EXPECT_EQ(requestSecretsOf(PasswordCommand(0xFF01, 1)), (Ranges{{2, 4}}));
    // The second secret comes straight after the password: 1 + 4 = 5.
    EXPECT_EQ(requestSecretsOf(PasswordCommand(0x65, 1)), (Ranges{{1, 4}, {5, 4}}));
    EXPECT_EQ(requestSecretsOf(PasswordCommand(0xF3, 1)), (Ranges{{1, 4}, {5, 4}}));
    // With a two-byte code the password fills bytes 2 to 5, so the 16 secret bytes start at 6.
    EXPECT_EQ(requestSecretsOf(PasswordCommand(0xFF66, 1)), (Ranges{{2, 4}, {6, 16}}));
    EXPECT_TRUE(requestSecretsOf(BaseCommand(0xFC)).empty());
    EXPECT_TRUE(requestSecretsOf(RebootCommand()).empty());  // FE F3 is not 0xF3
    // In an answer to a one-byte code the first two bytes are code and error, so offset 2 is the
    // first field.
    EXPECT_EQ(answerSecretsOf(PasswordCommand(0x69, 1)), (Ranges{{2, 4}}));
    EXPECT_EQ(answerSecretsOf(BaseCommand(0xF7)), (Ranges{{17, 8}}));
    EXPECT_TRUE(answerSecretsOf(PasswordCommand(0x10, 1)).empty());
}

// A raw frame has only its bytes to go by, yet must report the same ranges as the typed command
// with that code.
TEST(CommandModel, RawFrameSecretsFollowItsCode) {
    EXPECT_EQ(requestSecretsOf(ProtocolRiderCommand(Bytes{0x10, 1, 0, 0, 0})), (Ranges{{1, 4}}));
    EXPECT_EQ(requestSecretsOf(ProtocolRiderCommand(Bytes{0xFF, 0x66, 1, 0, 0, 0})),
              (Ranges{{2, 4}, {6, 16}}));
    EXPECT_EQ(requestSecretsOf(ProtocolRiderCommand(Bytes{0x65, 1, 0, 0, 0, 2, 0, 0, 0})),
              (Ranges{{1, 4}, {5, 4}}));
    EXPECT_TRUE(requestSecretsOf(ProtocolRiderCommand(Bytes{0xFC})).empty());
    // These are the bytes of the reboot request. The code is FE alone, so the F3 after it must not
    // bring in the ranges of code 0xF3.
    EXPECT_TRUE(requestSecretsOf(ProtocolRiderCommand(Bytes{0xFE, 0xF3, 0, 0, 0, 0})).empty());
    // The answer's secrets are worked out from the code in the request frame, before any answer
    // exists.
    EXPECT_EQ(answerSecretsOf(ProtocolRiderCommand(Bytes{0x69, 1, 0, 0, 0, 1})), (Ranges{{2, 4}}));
}

// The plain service requests are FE, a second byte that selects the operation, and four zero
// bytes.
TEST(ServiceCommands, RequestBytes) {
    EXPECT_EQ(PlainTransferModeOnCommand().toBytes(), (Bytes{0xFE, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ(PlainTransferModeOffCommand().toBytes(), (Bytes{0xFE, 0x06, 0, 0, 0, 0}));
    EXPECT_EQ(StartBlockingModeCommand().toBytes(), (Bytes{0xFE, 0x07, 0, 0, 0, 0}));
    EXPECT_EQ(StopBlockingModeCommand().toBytes(), (Bytes{0xFE, 0x08, 0, 0, 0, 0}));
    EXPECT_EQ(ReadBootloaderVersionCommand().toBytes(), (Bytes{0xFE, 0xEC, 0, 0, 0, 0}));
    EXPECT_EQ(RebootCommand().toBytes(), (Bytes{0xFE, 0xF3, 0, 0, 0, 0}));
    EXPECT_EQ(ReadNonResettableAmountsCommand().toBytes(), (Bytes{0xFE, 0xF4, 0, 0, 0, 0}));
    Bytes serial{0xFE, 0xF5};
    // The serial always fills 16 characters and is padded on the left with the character '0'
    // (0x30): 11 zeros and the five digits of "12345". Sixteen digits go out with no padding.
    serial.insert(serial.end(), 11, 0x30);
    serial.insert(serial.end(), {0x31, 0x32, 0x33, 0x34, 0x35});
    EXPECT_EQ(ProgramFactorySerial("12345").toBytes(), serial);
    const std::string sixteen = "1234567890123456";
    Bytes full{0xFE, 0xF5};
    full.insert(full.end(), sixteen.begin(), sixteen.end());
    EXPECT_EQ(ProgramFactorySerial(sixteen).toBytes(), full);
    // The two numbers after the glyph code take two bytes each, low byte first: 12 becomes 0C 00
    // and 1 becomes 01 00. The glyph data follows with no length of its own.
    EXPECT_EQ(PutCustomFontGlyphCommand(0x41, 12, 1, Bytes{0xAA, 0xBB}).toBytes(),
              (Bytes{0xFE, 0x03, 0x41, 12, 0, 1, 0, 0xAA, 0xBB}));
}

// A serial is valid with 1 to 16 characters, all digits. These checks need no context, hence the
// null pointer.
TEST(ServiceCommands, Validation) {
    EXPECT_TRUE(ProgramFactorySerial("1").validate(nullptr));
    EXPECT_TRUE(ProgramFactorySerial("1234567890123456").validate(nullptr));
    EXPECT_FALSE(ProgramFactorySerial("").validate(nullptr));
    EXPECT_FALSE(ProgramFactorySerial("12345678901234567").validate(nullptr));
    EXPECT_FALSE(ProgramFactorySerial("12a4").validate(nullptr));
    // Each glyph row is rounded up to whole bytes: 12 dots take 2 bytes, and 24 rows take 48. One
    // byte less is refused, and a width of 0 needs no data at all.
    EXPECT_TRUE(PutCustomFontGlyphCommand(1, 12, 24, Bytes(48)).validate(nullptr));
    EXPECT_FALSE(PutCustomFontGlyphCommand(1, 12, 24, Bytes(47)).validate(nullptr));
    EXPECT_TRUE(PutCustomFontGlyphCommand(1, 0, 24, Bytes()).validate(nullptr));
}

TEST(ServiceCommands, AnswerReaders) {
    // The answer echoes only FE, not the second request byte EC, so the version starts at offset
    // 2. Its four bytes come low byte first and give 0x01020304.
    Bytes bytes{0xFE, 0x00, 0x04, 0x03, 0x02, 0x01};
    ByteStream stream = streamOver(bytes);
    stream.setPosition(0);
    auto answer = ReadBootloaderVersionCommand().readAnswer(stream);
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.code, 0xFE);
    EXPECT_EQ(answer.bootloaderVersion, 0x01020304u);
}

TEST(RawFrame, CodeDerivation) {
    EXPECT_EQ(ProtocolRiderCommand(Bytes{0x10, 1, 2}).code(), 0x10);
    EXPECT_EQ(ProtocolRiderCommand(Bytes{0xFF, 0x01, 7}).code(), 0xFF01);
    // An empty frame has no code, and a lone FF announces a second code byte that is not there.
    // Both are refused in the constructor with code 126, so no command without a code can exist.
    for (const Bytes& bad : {Bytes{}, Bytes{0xFF}}) {
        try {
            ProtocolRiderCommand command(bad);
            FAIL() << "no exception";
        } catch (const BadCommandResultException& e) {
            EXPECT_EQ(e.code(), 126);
        }
    }
    // The frame is sent exactly as given, with nothing added or reordered.
    EXPECT_EQ(ProtocolRiderCommand(Bytes{0x10, 1, 2, 3, 4}).toBytes(), (Bytes{0x10, 1, 2, 3, 4}));
}

// The raw answer keeps everything after code and error as data, without interpreting it.
TEST(RawFrame, AnswerData) {
    ProtocolRiderCommand command(Bytes{0x10, 1, 0, 0, 0});
    {
        Bytes bytes{0x10, 0x00, 0x02, 0x80};
        ByteStream stream = streamOver(bytes);
        stream.setPosition(0);
        auto answer = command.readAnswer(stream);
        EXPECT_EQ(answer.error, 0);
        EXPECT_EQ(answer.data, (Bytes{0x02, 0x80}));
    }
    {
        // The code differs from the 0x10 of the request, so the error is -11 and the bytes that
        // follow are not taken as data.
        Bytes bytes{0x11, 0x00, 0x02, 0x80};
        ByteStream stream = streamOver(bytes);
        stream.setPosition(0);
        auto answer = command.readAnswer(stream);
        EXPECT_EQ(answer.error, -11);
        EXPECT_TRUE(answer.data.empty());
    }
}

// A sale-like serializer: code, password and quantity, price, department and four tax bytes, then a text.
class TextCommand : public PasswordCommand {
public:
    TextCommand(std::string text) : PasswordCommand(0x80, 1), text_(std::move(text)) {}
    // The order matters: the device text limits depend on how many bytes the stream already holds,
    // so they are computed after all fixed fields and just before the text is written.
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override {
        PasswordCommand::serialize(stream, context);
        const std::uint8_t fields[15] = {};
        stream.write(fields, sizeof fields);
        stream.setStringLimits(deviceTextLimits(stream, context, 40, 100));
        return stream.writeString(text_);
    }

private:
    std::string text_;
};

// Gives the maximum text length when the stream already holds some link header bytes. The fixed
// part adds 1 code, 4 password and 15 field bytes, so 20 bytes come on top of the head.
std::uint64_t textLimitWithHead(const ProtocolContext* context, std::size_t head) {
    Bytes bytes(head, 0);
    ByteStream stream(bytes);
    PasswordCommand(0x80, 1).serialize(stream, context);
    const std::uint8_t fields[15] = {};
    stream.write(fields, sizeof fields);
    return deviceTextLimits(stream, context, 40, 100).max;
}

TEST(TextLimits, FixedWithoutDevice) {
    // Without a context the limits are the fixed 40 and 100. A text of 150 is cut to 100, and one
    // of 10 is filled with zero bytes up to 40, its last character at index 20 + 9.
    EXPECT_EQ(TextCommand(std::string(150, 'x')).toBytes().size(), 20u + 100u);
    const Bytes padded = TextCommand(std::string(10, 'x')).toBytes();
    ASSERT_EQ(padded.size(), 20u + 40u);
    EXPECT_EQ(padded.back(), 0);
    EXPECT_EQ(padded[20 + 9], 'x');
}

TEST(TextLimits, FromTheDeviceWithBit23) {
    FakeDevice device;
    ProtocolContext context{0, &device};
    // Without bit 23 the fixed limit holds whatever the command length.
    device.properties.fieldsForLoading().maxCmdLength = 300;
    EXPECT_EQ(textLimitWithHead(&context, 2), 100u);

    // With bit 23 set, the room left in the command replaces the fixed maximum: 300 - (2 + 20) =
    // 278, and two more head bytes leave 276.
    device.properties.fieldsForLoading().flags = std::uint64_t{1} << 23;
    EXPECT_EQ(textLimitWithHead(&context, 2), 278u);  // V1: STX and the length byte
    EXPECT_EQ(textLimitWithHead(&context, 4), 276u);  // V2: length and packet number
    // A length of 0 does not mean no room: the limit is then counted from 254. The value 255 below
    // also counts as 254.
    device.properties.fieldsForLoading().maxCmdLength = 0;
    EXPECT_EQ(textLimitWithHead(&context, 2), 254u - 22u);
    device.properties.fieldsForLoading().maxCmdLength = 255;
    EXPECT_EQ(textLimitWithHead(&context, 1), 254u - 21u);

    // Less room than the minimum: refused with -9.
    Bytes bytes(230, 0);
    // The length is still 255 here, so 254 - 230 leaves 24 bytes, less than the minimum of 40.
    ByteStream stream(bytes);
    try {
        deviceTextLimits(stream, &context, 40, 100);
        FAIL() << "no exception";
    } catch (const OutOfRangeException& e) {
        EXPECT_EQ(e.code(), -9);
        EXPECT_STREQ(e.what(), "min string size must be less then max string size");
    }
}

// Role 1 stands for the operator password and role 0 for the SC password, while 30 comes back as
// it is.
TEST(DeviceContextHelpers, PasswordsAndRoles) {
    FakeDevice device;
    device.setOperatorName("op");
    device.setOperatorPassword(5);
    device.setSCPassword(7);
    EXPECT_EQ(device.passwordForRole(5), 5);
    EXPECT_EQ(device.passwordForRole(1), 5);
    EXPECT_EQ(device.passwordForRole(0), 7);
    EXPECT_EQ(device.passwordForRole(30), 30);
    // The setters above may already have applied a password, so later checks count from this value
    // and not from 0.
    const int before = device.applied;
    device.setOperatorPassword(5);  // unchanged value still applies the role password
    EXPECT_EQ(device.applied, before + 1);
    device.setUserRole(30);  // the current role: nothing
    EXPECT_EQ(device.applied, before + 1);
    // A real change of role applies the password once more, and the current password and user name
    // then come from the operator settings.
    device.setUserRole(1);
    EXPECT_EQ(device.applied, before + 2);
    EXPECT_EQ(device.currentPassword(), 5);
    EXPECT_EQ(device.currentUserName(), "op");
}

// The space left is the command length less the bytes already in the stream. 255 counts as 254, so
// 10 bytes leave 244; 600 is used as it is and leaves 590.
TEST(DeviceContextHelpers, CommandSpaceLeft) {
    FakeDevice device;
    Bytes bytes(10, 0);
    ByteStream stream(bytes);
    device.properties.fieldsForLoading().maxCmdLength = 255;
    EXPECT_EQ(device.commandSpaceLeft(stream), 244);
    device.properties.fieldsForLoading().maxCmdLength = 600;
    EXPECT_EQ(device.commandSpaceLeft(stream), 590);
}

TEST(DeviceContextHelpers, AlignText) {
    FakeDevice device;
    // Characters per line are the line width divided by the character width: 60 / 12 = 5 and 66 /
    // 22 = 3. Font numbers start at 1.
    device.properties.fieldsForLoading().fonts = {FontInfo{60, 12, 16},
                                                  FontInfo{66, 22, 22}};  // 5 and 3 per line
    // Mode 1 pads on the right, 3 on the left and 2 on both sides; other modes return the text
    // unchanged.
    EXPECT_EQ(device.alignText("ab", 1, 1), "ab   ");
    EXPECT_EQ(device.alignText("ab", 3, 1), "   ab");
    EXPECT_EQ(device.alignText("a", 2, 2), " a ");
    EXPECT_EQ(device.alignText("abc", 1, 2), "abc");
    EXPECT_EQ(device.alignText("ab", 0, 1), "ab");
    EXPECT_EQ(device.alignText("ab", 4, 1), "ab");
    // A font number outside the list, or a text longer than the line, raises an exception; nothing
    // is cut.
    EXPECT_THROW(device.alignText("ab", 1, 0), OutOfRangeException);
    EXPECT_THROW(device.alignText("ab", 1, 3), OutOfRangeException);
    EXPECT_THROW(device.alignText("abcd", 1, 2), OutOfRangeException);
}

TEST(DevicePropertiesRecord, ModelFamilyAndDefaults) {
    DeviceProperties properties;
    EXPECT_FALSE(properties.isLoaded(DeviceProperties::LP_ModelParameters));
    // This is a reference into the record, so each change below shows at once in the derived
    // values.
    auto& f = properties.fieldsForLoading();
    f.model = 45;
    EXPECT_EQ(properties.modelFamily(), 1);
    f.model = 150;
    EXPECT_EQ(properties.modelFamily(), 0);
    f.model = 60;
    EXPECT_EQ(properties.modelFamily(), 2);
    // The model is still 60, so bit 23 takes precedence over the family found from the model
    // number.
    f.flags = std::uint64_t{1} << 23;
    EXPECT_EQ(properties.modelFamily(), 1);
    // With no table number set the default is 24; a stored number replaces it.
    EXPECT_EQ(properties.embeddedTableNmb(), 24);
    f.embeddedTableNmb = 7;
    EXPECT_EQ(properties.embeddedTableNmb(), 7);
    properties.markLoaded(DeviceProperties::LP_ModelParameters | DeviceProperties::LP_Model);
    EXPECT_TRUE(properties.isLoaded(DeviceProperties::LP_ModelParameters));
    // The loaded marks are bits, and a combined mask counts as loaded only when all its bits are
    // set.
    EXPECT_FALSE(properties.isLoaded(DeviceProperties::LP_All));
    EXPECT_EQ((FontInfo{504, 12, 16}.charsPerLine()), 42);
    // A character width of 0 gives 0 characters instead of a division by zero.
    EXPECT_EQ((FontInfo{504, 0, 16}.charsPerLine()), 0);
}

// Bit 26 asks for swapped bytes, but for family 0 an older firmware date inverts the answer. The
// dates lie two days (2 * 86400 seconds) either side of the limit.
TEST(DevicePropertiesRecord, SwapBytesWorkaround) {
    DeviceProperties properties;
    auto& f = properties.fieldsForLoading();
    f.model = 0;  // family 0
    f.flags = std::uint64_t{1} << 26;
    f.firmwareDate = 1521752399 + 2 * 86400;  // 2018-03-24
    EXPECT_TRUE(properties.swapBytesMode());
    f.firmwareDate = 1521752399 - 2 * 86400;  // 2018-03-20
    EXPECT_FALSE(properties.swapBytesMode());
    // The date is still the older one, so only the change of family turns the result back to true.
    f.model = 45;  // family 1: never inverted
    EXPECT_TRUE(properties.swapBytesMode());
}

}  // namespace
}  // namespace tavrix
