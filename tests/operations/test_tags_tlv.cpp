// Tags and TLV blocks from the host against the emulator: every request is
// checked against the reference encoder tests/operations/tlv_reference.py,
// written from the tag wire format; the emulator's storage shows what reached
// it. The structured-tag builder's states, the upload through the data
// buffer, TLV decoding as text and JSON, and the e-mail requisites.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "operations/tag_values.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// Hex of each description's encoding, by the reference encoder.
std::vector<std::string> reference(const std::vector<std::string>& descriptions) {
    // The descriptions are JSON objects, so {a, b} goes to the script as the single array [a,b]
    // and one call encodes the whole list. Callers pair the returned lines with their descriptions
    // by index.
    std::string input = "[";
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        input += (i ? "," : "") + descriptions[i];
    return pythonLines("tests/operations/tlv_reference.py", input + "]");
}

// Encodes one description. If the script yields no line, the placeholder is returned: it is not
// hex, so the comparison that uses it fails with a readable value instead of an access to an empty
// vector.
std::string reference(const std::string& description) {
    const auto lines = reference(std::vector<std::string>{description});
    return lines.empty() ? std::string("<no reference>") : lines[0];
}

// Fixture for the tag tests. Requests are compared as complete hex strings, so the password that
// follows the command code is kept here ready for concatenation.
class Tags : public OpsTest {
protected:
    Tags() = default;
    // Derived fixtures start the emulator with another profile through this constructor; the
    // argument list is handed on to OpsTest as it is.
    explicit Tags(std::vector<std::string> emulatorArgs) : OpsTest(std::move(emulatorArgs)) {}
    void SetUp() override {
        OpsTest::SetUp();
        // The base set-up must come first, because the device object is read here. The password
        // becomes four bytes of hex, low byte first.
        password = le(impl.device->native()->password(), 4);
    }
    // An open receipt with one item: the storage takes document and item tags.
    void openReceipt() {
        // Low byte first: 0x0F4240 is 1000000, so a quantity is counted in millionths.
        const std::array<std::uint8_t, 6> quantity = {0x40, 0x42, 0x0F, 0, 0, 0};  // one
        // 0x2710, low byte first, is 10000.
        const std::array<std::uint8_t, 5> price = {0x10, 0x27, 0, 0, 0};
        const std::array<std::uint8_t, 5> unset = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // no receipt open and the failure recorded.
        ASSERT_EQ(
            impl.device->native()->operateV2(1, quantity, price, unset, unset, 1, 1, 4, 1, "Milk").error, 0);
        // The opening request is put behind the mark, so a test that calls this helper sees only
        // its own traffic in sent().
        mark();
    }
    // Requests since the mark, without the device's error-text reads.
    std::vector<std::string> sentWithoutErrorText() const {
        // Only a request that is exactly 6B is dropped, so a longer request that happens to begin
        // with the same byte is still reported.
        std::vector<std::string> out;
        for (const auto& r : sent())
            if (r != "6B")
                out.push_back(r);
        return out;
    }
    // The TLV writes the storage holds for the document being built, as
    // "command item hex".
    std::vector<std::string> pending() const {
        std::vector<std::string> out;
        const auto tags = boost::json::parse(emulator.fsTags());
        for (const auto& entry : tags.at("pending").as_array()) {
            const auto& e = entry.as_array();
            // An entry is an array of command, item index or null, and hex. A document tag
            // therefore reads "FF0C - BC04010004", and a tag of the first item "FF4D 0 ...", since
            // indices start at 0.
            out.push_back(std::string(e[0].as_string()) + " " +
                          (e[1].is_null() ? std::string("-") : std::to_string(e[1].to_number<int>())) + " " +
                          std::string(e[2].as_string()));
        }
        return out;
    }
    std::string password;
};

// One row of the type table. The inputs run on the fixture's single driver object, so a property
// that a row does not set keeps the value of an earlier row.
struct TagCase {
    const char* name;
    std::function<void(classic_interface&)> inputs;
    std::string description;  // for the reference encoder; empty: no bytes
};

// Each row goes through both ways of encoding a single tag, the send and GetTagAsTLV, and both
// must give the reference bytes.
TEST_F(Tags, EachTagTypeFromItsProperty) {
    openReceipt();
    // Returns a setter that holds copies of tag and type; the rows call it at once with the
    // driver, as in set(1212, 0)(c), and then add the value.
    const auto set = [](int tag, int type) {
        return [tag, type](classic_interface& c) {
            c.Set_TagNumber(tag);
            c.Set_TagType(type);
        };
    };
    const std::vector<TagCase> cases = {
        {"byte",
         [&](classic_interface& c) {
             set(1212, 0)(c);
             c.Set_TagValueInt(4);
         },
         R"({"tag": 1212, "type": "byte", "value": 4})"},
        {"uint16",
         [&](classic_interface& c) {
             set(1214, 1)(c);
             // 0x1234 is 4660. Its two bytes differ, so a swapped byte order would show.
             c.Set_TagValueInt(0x1234);
         },
         R"({"tag": 1214, "type": "u16", "value": 4660})"},
        {"uint32",
         [&](classic_interface& c) {
             set(1229, 2)(c);
             // The largest unsigned 32-bit value. It does not fit a signed 32-bit integer, so a
             // narrowing on the way to the encoder would be caught.
             c.Set_TagValueInt(4294967295LL);
         },
         R"({"tag": 1229, "type": "u32", "value": 4294967295})"},
        {"vln",
         [&](classic_interface& c) {
             set(1020, 3)(c);
             c.Set_TagValueInt(123456789);
         },
         R"({"tag": 1020, "type": "vln", "value": 123456789})"},
        {"vln of 0",
         [&](classic_interface& c) {
             set(1020, 3)(c);
             // Zero is the edge of a variable-length number, having no significant byte; the
             // reference decides what is written for it.
             c.Set_TagValueInt(0);
         },
         R"({"tag": 1020, "type": "vln", "value": 0})"},
        {"fvln",
         [&](classic_interface& c) {
             set(1023, 4)(c);
             // The value is scaled by a million: 1.5 becomes mantissa 1500000 with the point at 6.
             c.Set_TagValueFVLN(1.5);
         },
         R"({"tag": 1023, "type": "fvln", "point": 6, "mantissa": 1500000})"},
        {"fvln rounded",
         [&](classic_interface& c) {
             set(1023, 4)(c);
             // The largest value with six decimals below the limit of a million, which the refusal
             // test shows being rejected.
             c.Set_TagValueFVLN(999999.999999);
         },
         R"({"tag": 1023, "type": "fvln", "point": 6, "mantissa": 999999999999})"},
        // 1.001 is 1.000999999... in binary: rounded, not truncated to 1000999.
        {"fvln rounded up from below",
         [&](classic_interface& c) {
             set(1023, 4)(c);
             c.Set_TagValueFVLN(1.001);
         },
         R"({"tag": 1023, "type": "fvln", "point": 6, "mantissa": 1001000})"},
        {"bit mask of one byte",
         [&](classic_interface& c) {
             set(1057, 5)(c);
             // A bit mask takes its width from TagValueLength and its value from the
             // floating-point property, whose fraction is dropped: 3.9 gives 3, not 4.
             c.Set_TagValueLength(1);
             c.Set_TagValueFVLN(3.9);
         },
         R"({"tag": 1057, "type": "bitmask", "width": 1, "value": 3})"},
        {"bit mask of four bytes",
         [&](classic_interface& c) {
             set(1057, 5)(c);
             c.Set_TagValueLength(4);
             // 70000 needs more than 16 bits, so the upper half of the four-byte field is
             // exercised too; the .7 is cut off.
             c.Set_TagValueFVLN(70000.7);
         },
         R"({"tag": 1057, "type": "bitmask", "width": 4, "value": 70000})"},
        {"unix time",
         [&](classic_interface& c) {
             set(1012, 6)(c);
             c.Set_TagValueDateTime(1700000000);
         },
         R"({"tag": 1012, "type": "unixtime", "value": 1700000000})"},
        {"string",
         [&](classic_interface& c) {
             set(1227, 7)(c);
             // Cyrillic text makes the result depend on the character conversion, which plain
             // ASCII might pass through unchanged.
             c.Set_TagValueStr("Иванов И.И.");
         },
         R"({"tag": 1227, "type": "string", "text": "Иванов И.И."})"},
        {"string normalised by its tag",
         [&](classic_interface& c) {
             set(1228, 7)(c);
             // The ten digits are padded to twelve characters because of the tag number; the same
             // tag type under 1227 above gets no padding.
             c.Set_TagValueStr("7701234567");
         },
         R"({"tag": 1228, "type": "string", "text": "7701234567", "pad": 12})"},
        {"bytes from hex",
         [&](classic_interface& c) {
             set(1191, 9)(c);
             // With conversion 1 the text is read as hex digits, where the space and the letter
             // case do not matter: "0A 1b" gives the two bytes 0A 1B.
             c.Set_BinaryConversion(static_cast<classic_interface::TBinaryConversion>(1));
             c.Set_TagValueBin("0A 1b");
         },
         R"({"tag": 1191, "type": "bytes", "hex": "0A1B"})"},
        {"bytes as stored",
         [&](classic_interface& c) {
             set(1191, 9)(c);
             // With conversion 0 the characters themselves are the bytes: the same "0A 1b" gives
             // five, 30 41 20 31 62.
             c.Set_BinaryConversion(static_cast<classic_interface::TBinaryConversion>(0));
             c.Set_TagValueBin("0A 1b");
         },
         R"({"tag": 1191, "type": "bytes", "hex": "3041203162"})"},
    };
    std::vector<std::string> descriptions;
    for (const auto& c : cases)
        descriptions.push_back(c.description);
    const auto expected = reference(descriptions);
    // The loop below indexes expected by case number, so a short answer from the script has to
    // stop the test here.
    ASSERT_EQ(expected.size(), cases.size());
    // The byte example of the wire format, independent of both encoders.
    EXPECT_EQ(expected[0], "BC04010004");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].inputs(ci);
        mark();
        ASSERT_EQ(ci.FNSendTag(), 0) << ci.Get_ResultCodeDescription();
        // Comparing the whole list also proves that a single request went out, made of command,
        // password and TLV with nothing after it.
        EXPECT_EQ(sent(), std::vector<std::string>{"FF0C" + password + expected[i]});
        // A fresh mark separates the send from the next call, which has to encode the same
        // properties without any traffic.
        mark();
        ASSERT_EQ(ci.GetTagAsTLV(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(ci.Get_TLVData(), hexToByteVector(expected[i]));
        // The hex property puts one separator between bytes, so n bytes take 3n - 1 characters:
        // BC04010004 is 5 bytes and reads back as 14 characters.
        EXPECT_EQ(ci.Get_TLVDataHex().size(), expected[i].size() / 2 * 3 - 1);
        EXPECT_TRUE(sent().empty());
    }
    // Every write reached the document.
    EXPECT_EQ(pending().size(), cases.size());
    // The dash shows that the tag was stored for the document and not for the item, although an
    // item exists.
    EXPECT_EQ(pending().back(), "FF0C - " + expected.back());
}

TEST_F(Tags, StructuredTypeSendsAnEmptyBlock) {
    openReceipt();
    ci.Set_TagNumber(1223);
    ci.Set_TagType(8);
    ci.FNSendTag();  // the device judges the empty block
    // Type 8 yields not even a tag number or a length, so the request ends after the password. The
    // result is not pinned, and a refusal would add an error-text read, hence the filtered list.
    EXPECT_EQ(sentWithoutErrorText(), std::vector<std::string>{"FF0C" + password});
}

TEST_F(Tags, BadPropertiesAreRefusedBeforeAnythingIsSent) {
    openReceipt();
    // Builds the setter for number and type; these two are enough for the rows whose fault lies in
    // one of them.
    const auto tag = [](int number, int type) {
        return [number, type](classic_interface& c) {
            c.Set_TagNumber(number);
            c.Set_TagType(type);
        };
    };
    // Chains two setters, keeping copies of both: the tag and its type are set first, then the
    // value that is out of range.
    const auto with = [](auto first, auto second) {
        return [first, second](classic_interface& c) {
            first(c);
            second(c);
        };
    };
    // Longer than 65535, the most that a 16-bit length can state.
    const std::string longText(70000, 'a');
    // A row holds a name, the setter, the method called and the text expected in the refusal. The
    // first row has a bad number and a bad type at once and expects TagNumber, which fixes the
    // order of the two checks.
    runRefusalCases({
        {"tag beyond 16 bits before a bad type", tag(70000, 12), &classic_interface::FNSendTag, "TagNumber"},
        {"negative tag", tag(-1, 0), &classic_interface::FNSendTagOperation, "TagNumber"},
        {"type 10", tag(1212, 10), &classic_interface::FNSendTag, "TagType"},
        {"negative type", tag(1212, -1), &classic_interface::FNSendTag, "TagType"},
        {"byte of -1", with(tag(1212, 0), [](classic_interface& c) { c.Set_TagValueInt(-1); }),
         &classic_interface::FNSendTag, "TagValueInt"},
        {"byte of 256", with(tag(1212, 0), [](classic_interface& c) { c.Set_TagValueInt(256); }),
         &classic_interface::FNSendTag, "TagValueInt"},
        {"uint16 of 65536", with(tag(1214, 1), [](classic_interface& c) { c.Set_TagValueInt(65536); }),
         &classic_interface::FNSendTag, "TagValueInt"},
        {"uint32 of -1", with(tag(1229, 2), [](classic_interface& c) { c.Set_TagValueInt(-1); }),
         &classic_interface::FNSendTag, "TagValueInt"},
        {"fvln of a million", with(tag(1023, 4), [](classic_interface& c) { c.Set_TagValueFVLN(1000000.0); }),
         &classic_interface::FNSendTag, "TagValueFVLN"},
        {"negative fvln", with(tag(1023, 4), [](classic_interface& c) { c.Set_TagValueFVLN(-0.5); }),
         &classic_interface::FNSendTag, "TagValueFVLN"},
        {"bit mask of two bytes",
         with(tag(1057, 5),
              [](classic_interface& c) {
                  // The value 1 would fit, so the refusal can come only from the width: two bytes
                  // are not an accepted size.
                  c.Set_TagValueLength(2);
                  c.Set_TagValueFVLN(1);
              }),
         &classic_interface::FNSendTag, "TagValueLength for ttBitMask must be 1 or 4"},
        {"bit mask of 256 in one byte",
         with(tag(1057, 5),
              [](classic_interface& c) {
                  // 256 is the first value that one byte cannot hold.
                  c.Set_TagValueLength(1);
                  c.Set_TagValueFVLN(256);
              }),
         &classic_interface::FNSendTag, "TagValueFVLN"},
        {"string beyond a 16-bit length",
         with(tag(1227, 7), [&](classic_interface& c) { c.Set_TagValueStr(longText); }),
         &classic_interface::FNSendTag, "TagValueStr"},
        {"bytes beyond a 16-bit length",
         with(tag(1191, 9),
              [&](classic_interface& c) {
                  // One byte per character keeps the value at 70000 bytes. Read as hex it would
                  // shrink to 35000 and fit the length field.
                  c.Set_BinaryConversion(static_cast<classic_interface::TBinaryConversion>(0));
                  c.Set_TagValueBin(longText);
              }),
         &classic_interface::FNSendTagOperation, "TagValueBin"},
    });
}

TEST_F(Tags, ItemTagsAndTheMarkedItemFlag) {
    openReceipt();
    // One send for the item, with the state expected of the driver's marked-item flag after it.
    struct Step {
        const char* name;
        int tag;
        std::string hex;
        bool flag;
    };
    // The order of the steps matters. The second shows the flag being cleared by a 1162 with
    // another beginning, and the last can expect true only because the third has set it again.
    const std::vector<Step> steps = {
        {"item code of marked goods", 1162, "444D0102030405", true},
        {"item code of other goods", 1162, "00000102030405", false},
        {"marked again", 1162, "C51E0102", true},
        {"another tag leaves the flag", 1191, "0102", true},
    };
    // Type and conversion stay the same for all steps, so they are set once; the loop changes only
    // the number and the value.
    ci.Set_TagType(9);
    ci.Set_BinaryConversion(static_cast<classic_interface::TBinaryConversion>(1));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        ci.Set_TagNumber(s.tag);
        ci.Set_TagValueBin(s.hex);
        mark();
        ASSERT_EQ(ci.FNSendTagOperation(), 0) << ci.Get_ResultCodeDescription();
        const std::string expected = reference(R"({"tag": )" + std::to_string(s.tag) +
                                               R"(, "type": "bytes", "hex": ")" + s.hex + "\"}");
        EXPECT_EQ(sent(), std::vector<std::string>{"FF4D" + password + expected});
        // The index 0 ties the tag to the first item, the one that openReceipt registered.
        EXPECT_EQ(pending().back(), "FF4D 0 " + expected);
        EXPECT_EQ(impl.markedItemPending, s.flag);
    }
    // A whole item block: the flag follows every send.
    ci.Set_TLVDataHex(reference(R"({"tag": 1162, "type": "bytes", "hex": "524601"})"));
    // The block carries tag 1162 with a value that begins 52 46, one of the kinds that set the
    // flag.
    ASSERT_EQ(ci.FNSendTLVOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(impl.markedItemPending);
    // A block with another tag clears the flag here, unlike the single-tag call above, where tag
    // 1191 left it as it was.
    ci.Set_TLVDataHex(reference(R"({"tag": 1212, "type": "byte", "value": 1})"));
    ASSERT_EQ(ci.FNSendTLVOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_FALSE(impl.markedItemPending);
}

// In these blocks bytes 0 and 1 are the tag, low byte first (8A 04 is 1162), bytes 2 and 3 the
// length, and bytes 4 and 5 the kind.
TEST(MarkedItemCode, OnlyTheFirstTlvsTagAndKind) {
    // The second and third rows state lengths of 0 and 9 that do not match their bytes, yet count
    // as marked, so the length is not consulted. The others fail on swapped kind bytes, on a kind
    // cut to one byte and on tag 1163.
    const struct {
        std::vector<std::uint8_t> block;
        bool marked;
    } cases[] = {
        {{0x8A, 0x04, 0x02, 0x00, 0x44, 0x4D}, true},    {{0x8A, 0x04, 0x00, 0x00, 0x52, 0x46}, true},
        {{0x8A, 0x04, 0x09, 0x00, 0xC5, 0x14, 1}, true}, {{0x8A, 0x04, 0x02, 0x00, 0x4D, 0x44}, false},
        {{0x8A, 0x04, 0x02, 0x00, 0x44}, false},         {{0x8B, 0x04, 0x02, 0x00, 0x44, 0x4D}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMarkedItemCode(c.block), c.marked);
}

std::string blockOf(std::size_t size) {
    // One byte-array TLV of the given whole size.
    std::string hex;
    // Four bytes of the size belong to the tag and the length, so a size of 248 gives 244 bytes of
    // value. Writing i + 4 < size avoids subtracting from an unsigned size below 4, which would
    // wrap round.
    for (std::size_t i = 0; i + 4 < size; ++i)
        hex += "5A";
    return reference(R"({"tag": 1191, "type": "bytes", "hex": ")" + hex + "\"}");
}

TEST_F(Tags, ShortBlocksGoInOneCommandLongOnesThroughTheBuffer) {
    openReceipt();
    // The longest block one frame of the first protocol carries; 249 bytes
    // would also go as one 0xFF0C, which that link refuses as too long.
    const std::string short248 = blockOf(248);
    ci.Set_TLVDataHex(short248);
    ASSERT_EQ(ci.FNSendTLV(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF0C" + password + short248});
    ci.Set_TLVDataHex(blockOf(249));
    mark();
    // Together with the loop below this fixes the threshold: 249 bytes still take the
    // single-command path and fail there with 126, with no 0xDD upload started as a fallback.
    EXPECT_EQ(ci.FNSendTLV(), 126);
    for (const int code : sentCodes())
        EXPECT_NE(code, 0xDD);

    // One byte more switches to the buffer, and the send succeeds again.
    const std::string long250 = blockOf(250);
    ci.Set_TLVDataHex(long250);
    mark();
    ASSERT_EQ(ci.FNSendTLV(), 0) << ci.Get_ResultCodeDescription();
    const auto requests = sent();
    // Four uploads and the command that uses them. An ASSERT is needed because the requests are
    // indexed below.
    ASSERT_EQ(requests.size(), 5u);
    // 250 bytes split into three full blocks of 64 and a rest of 58.
    const std::size_t sizes[] = {64, 64, 64, 58};
    // Counts hex digits, two to a byte, which is why sizes are doubled wherever it is used.
    std::size_t at = 0;
    for (int block = 0; block < 4; ++block) {
        SCOPED_TRACE(block);
        // After the password come a constant 01, the block number counted from 0 in one byte, and
        // the data. The last block is sent at its real length, without padding.
        EXPECT_EQ(requests[block],
                  "DD" + password + "01" + le(block, 1) + long250.substr(at, 2 * sizes[block]));
        at += 2 * sizes[block];
    }
    // The closing command carries no data of its own; it refers to what the uploads have left in
    // the buffer.
    EXPECT_EQ(requests[4], "FF64" + password);
    // The storage took exactly the block from its buffer.
    EXPECT_EQ(pending().back(), "FF64 - " + long250);

    // Beyond 128 blocks: refused before the first block goes out.
    ci.Set_TLVData(std::vector<std::uint8_t>(8193, 0x5A));
    mark();
    // 128 blocks of 64 bytes are 8192, so 8193 is the first size that is refused.
    EXPECT_EQ(ci.FNSendTLV(), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("TLVData"));
    EXPECT_TRUE(sent().empty());

    // An item block of 250 bytes on the first protocol: -42, no traffic.
    ci.Set_TLVDataHex(long250);
    mark();
    // Item blocks have no route through the buffer here: the same 250 bytes that FNSendTLV
    // accepted are refused before anything is sent.
    EXPECT_EQ(ci.FNSendTLVOperation(), -42);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Tags, UploadStopsAtAFailedBlock) {
    openReceipt();
    ci.Set_TLVDataHex(blockOf(300));
    // 221 is 0xDD, and the fault strikes once. Since 300 bytes need five blocks, a loop that
    // carried on after the failure would find the later blocks accepted and show them in the
    // traffic.
    ASSERT_TRUE(emulator.fault("error", R"("error": 3, "codes": [221], "count": 1)"));
    EXPECT_EQ(ci.FNSendTLV(), 3);
    // The loop stops at the failed block; the buffer is not written.
    EXPECT_EQ(sentWithoutErrorText().size(), 1u);
    EXPECT_EQ(sentCodes().front(), 0xDD);
}

// Helpers for the structured-tag builder. A node is addressed by TagID, its index in the order of
// creation: FNBeginSTLVTag opens a node, FNAddTag puts a plain tag into one, and encoding or
// sending the tree empties the builder.
class Builder : public Tags {
protected:
    // The first call creates the root, whatever the default parent of 0 suggests; later calls hang
    // a node under the given parent. After success TagID holds the index of the new node.
    void begin(int tag, int parent = 0) {
        ci.Set_TagNumber(tag);
        ci.Set_TagID(parent);
        ASSERT_EQ(ci.FNBeginSTLVTag(), 0) << ci.Get_ResultCodeDescription();
    }
    // Sets properties only; the tag joins the given node when the test calls FNAddTag.
    void stringTag(int tag, const std::string& text, int node) {
        ci.Set_TagNumber(tag);
        ci.Set_TagType(7);
        ci.Set_TagValueStr(text);
        ci.Set_TagID(node);
    }
    // Probes the builder through its public call: without a root FNAddTag has to refuse, which
    // leaves the builder empty and makes the probe repeatable.
    void expectIdle() {
        EXPECT_EQ(ci.FNAddTag(), -8);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), "Call FNBeginSTLVTag first");
        EXPECT_TRUE(impl.stlvNodes.empty());
    }
};

// The children are encoded in the order of insertion: the nested 1224 with its string comes first,
// then 1226, which the tests therefore add last.
const char* kTree =
    R"({"tag": 1223, "type": "stlv", "children": [)"
    R"({"tag": 1224, "type": "stlv", "children": [{"tag": 1225, "type": "string", "text": "ООО Ромашка"}]},)"
    R"({"tag": 1226, "type": "string", "text": "7701234567", "pad": 12}]})";

TEST_F(Builder, StatesAndTheTreeTheyBuild) {
    expectIdle();
    // Both sends refuse as well while no tree has been begun.
    EXPECT_EQ(ci.FNSendSTLVTag(), -8);
    EXPECT_EQ(ci.FNSendSTLVTagOperation(), -8);
    begin(1223);
    EXPECT_EQ(ci.Get_TagID(), 0);
    begin(1224, 0);
    EXPECT_EQ(ci.Get_TagID(), 1);
    stringTag(1225, "ООО Ромашка", 1);
    ASSERT_EQ(ci.FNAddTag(), 0) << ci.Get_ResultCodeDescription();
    // Adding a plain tag creates no node, so TagID keeps pointing at the parent and the next tag
    // can follow directly.
    EXPECT_EQ(ci.Get_TagID(), 1);
    // Refusals leave the tree as it is.
    for (const int bad : {-1, 2}) {
        // With two nodes the valid indices are 0 and 1, so -1 and 2 are the nearest bad ones on
        // either side.
        SCOPED_TRACE(bad);
        ci.Set_TagID(bad);
        EXPECT_EQ(ci.FNAddTag(), -9);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("TagID"));
        EXPECT_EQ(ci.FNBeginSTLVTag(), -9);
    }
    ci.Set_TagID(0);
    ci.Set_TagType(8);
    // A structured child has to be opened as a node so that it gets an index for its own children;
    // adding it as a plain tag is refused.
    EXPECT_EQ(ci.FNAddTag(), -8);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), "Use FNBeginSTLVTag to add STLV");
    ci.Set_TagType(0);
    // 300 does not fit type 0, a single byte: the builder applies the range checks of single tags
    // at the moment of adding.
    ci.Set_TagValueInt(300);
    EXPECT_EQ(ci.FNAddTag(), -9);
    stringTag(1226, "7701234567", 0);
    ASSERT_EQ(ci.FNAddTag(), 0) << ci.Get_ResultCodeDescription();
    // Only structured tags count as nodes, 1223 and 1224; the two strings live inside them.
    EXPECT_EQ(impl.stlvNodes.size(), 2u);
    mark();
    // While a tree is being built this call encodes the tree instead of the single tag in the
    // properties. It sends nothing but still empties the builder, as the last check shows.
    ASSERT_EQ(ci.GetTagAsTLV(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_TLVData(), hexToByteVector(reference(kTree)));
    EXPECT_TRUE(sent().empty());
    expectIdle();
}

TEST_F(Builder, SendingResetsTheBuilderAlsoWhenItFails) {
    // No receipt is open: the storage refuses the block.
    begin(1223);
    stringTag(1225, "ООО Ромашка", 0);
    ASSERT_EQ(ci.FNAddTag(), 0);
    // Only failure is required, not a particular code. The encoded block must still be left in the
    // TLV properties, and the tree must be gone, or the next FNBeginSTLVTag would meet leftover
    // nodes.
    EXPECT_NE(ci.FNSendSTLVTag(), 0);
    const std::string expected = reference(
        R"({"tag": 1223, "type": "stlv", "children": [{"tag": 1225, "type": "string", "text": "ООО Ромашка"}]})");
    EXPECT_EQ(ci.Get_TLVDataHex().size(), expected.size() / 2 * 3 - 1);
    EXPECT_EQ(ci.Get_TLVData(), hexToByteVector(expected));
    expectIdle();

    openReceipt();
    begin(1223);
    begin(1224, 0);
    // Index 1 is the nested 1224 again, because the reset after the failed send restarted the
    // numbering.
    stringTag(1225, "ООО Ромашка", 1);
    ASSERT_EQ(ci.FNAddTag(), 0);
    stringTag(1226, "7701234567", 0);
    ASSERT_EQ(ci.FNAddTag(), 0);
    mark();
    ASSERT_EQ(ci.FNSendSTLVTag(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF0C" + password + reference(kTree)});
    EXPECT_EQ(pending().back(), "FF0C - " + reference(kTree));
    expectIdle();

    begin(1223);
    stringTag(1225, "ООО Ромашка", 0);
    ASSERT_EQ(ci.FNAddTag(), 0);
    mark();
    // The item variant sends the same kind of tree under FF4D. Its first tag is 1223 and not 1162,
    // so the marked-item flag stays down.
    ASSERT_EQ(ci.FNSendSTLVTagOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF4D" + password + expected});
    EXPECT_FALSE(impl.markedItemPending);
    expectIdle();
}

TEST_F(Builder, ATreeBeyondItsLengthFieldIsRefused) {
    begin(1223);
    begin(1224, 0);
    ci.Set_TagNumber(1191);
    ci.Set_TagType(9);
    ci.Set_BinaryConversion(static_cast<classic_interface::TBinaryConversion>(0));
    // With its four-byte header this tag takes 65004 bytes inside the nested node.
    ci.Set_TagValueBin(std::string(65000, 'x'));
    ci.Set_TagID(1);
    ASSERT_EQ(ci.FNAddTag(), 0) << ci.Get_ResultCodeDescription();
    // Fits the nested node's field, not the root's.
    ci.Set_TagValueBin(std::string(527, 'y'));
    // The nested node would hold 65004 + 531 = 65535 bytes, which just fits, but its own header
    // brings the root to 65539. The check therefore has to climb through all the ancestors, and
    // the refusal names TagID.
    EXPECT_EQ(ci.FNAddTag(), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("TagID"));
    ci.Set_TagValueBin(std::string(523, 'y'));  // 65000 + 4 + 523 + 4 + 4 = 65535
    // Success at exactly the limit also proves that the refused tag left no trace in the lengths.
    EXPECT_EQ(ci.FNAddTag(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ci.GetTagAsTLV(), 0) << ci.Get_ResultCodeDescription();
    // The root's content of 65535 bytes plus the root's own header of four.
    EXPECT_EQ(ci.Get_TLVData().size(), 65539u);
}

// Name and value are wrapped as tags 1085 and 1086 inside 1084 and sent as one document block,
// which also remains readable in TLVData.
TEST_F(Tags, UserAttribute) {
    openReceipt();
    ci.Set_UserAttributeName("Цвет");
    ci.Set_UserAttributeValue("красный");
    ASSERT_EQ(ci.FNSendUserAttribute(), 0) << ci.Get_ResultCodeDescription();
    const std::string expected = reference(
        R"({"tag": 1084, "type": "stlv", "children": [{"tag": 1085, "type": "string", "text": "Цвет"},)"
        R"({"tag": 1086, "type": "string", "text": "красный"}]})");
    EXPECT_EQ(sent(), std::vector<std::string>{"FF0C" + password + expected});
    EXPECT_EQ(ci.Get_TLVData(), hexToByteVector(expected));
    // The value alone would fit its length field, but its header and that of the name already
    // bring the outer content to 65530 + 4 + 4 = 65538, beyond 65535.
    ci.Set_UserAttributeValue(std::string(65530, 'v'));
    mark();
    EXPECT_EQ(ci.FNSendUserAttribute(), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("UserAttributeValue"));
    EXPECT_TRUE(sent().empty());
}

// A receipt with one nested item under 1059. The sums agree: 8990 times 1.500 is 13485, with
// mantissa 1500 and the point at 3 standing for 1.500.
const char* kReceipt = R"({"tag": 3, "type": "stlv", "children": [)"
                       R"({"tag": 1012, "type": "unixtime", "value": 1709647629},)"
                       R"({"tag": 1040, "type": "u32", "value": 142},)"
                       R"({"tag": 1048, "type": "string", "text": "ООО Ромашка"},)"
                       R"({"tag": 1059, "type": "stlv", "children": [)"
                       R"({"tag": 1030, "type": "string", "text": "Молоко"},)"
                       R"({"tag": 1079, "type": "vln", "value": 8990},)"
                       R"({"tag": 1023, "type": "fvln", "point": 3, "mantissa": 1500},)"
                       R"({"tag": 1043, "type": "vln", "value": 13485}]},)"
                       R"({"tag": 1020, "type": "vln", "value": 13485},)"
                       R"({"tag": 1008, "type": "string", "text": "buyer@example.ru"}]})";

TEST_F(Tags, DecodesAReceiptAsTextAndJson) {
    ci.Set_TLVDataHex(reference(kReceipt));
    ci.Set_ShowTagNumber(true);
    ASSERT_EQ(ci.DecodeTLVData(), 0) << ci.Get_ResultCodeDescription();
    const std::string text = ci.Get_StringForPrinting();
    // "1048," and "1030," are tag numbers with the comma that follows them, one at the top level
    // and one in the item, so numbering has to reach nested tags.
    for (const char* part : {"1048,", "ООО Ромашка", "1030,", "Молоко", "1.500", "buyer@example.ru", "142"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_TRUE(sent().empty());
    ci.Set_ShowTagNumber(false);
    ASSERT_EQ(ci.DecodeTLVData(), 0);
    // The number must vanish once the option is off, which shows that the match above came from
    // the option and not from the data.
    EXPECT_EQ(ci.Get_StringForPrinting().find("1048,"), std::string::npos);

    // Function 2 with value 1 switches DecodeTLVData from text to JSON; the result still arrives
    // in StringForPrinting.
    ci.Set_DeviceFunctionNumber(2);
    ci.Set_ValueOfFunctionInteger(1);
    ASSERT_EQ(ci.SetDeviceFunction(), 0);
    ASSERT_EQ(ci.DecodeTLVData(), 0) << ci.Get_ResultCodeDescription();
    // A structured tag's value is a list of child objects, so the program indexes the children by
    // tag at both levels. The address is looked for inside its value, which allows other text
    // around it.
    const std::string check =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "assert d['tag']==3, d\n"
        "kids={c['tag']:c for c in d['value']}\n"
        "assert kids[1048]['value']=='ООО Ромашка', kids[1048]\n"
        "item={c['tag']:c for c in kids[1059]['value']}\n"
        "assert item[1030]['value']=='Молоко', item\n"
        "assert 'buyer@example.ru' in kids[1008]['value'], kids[1008]\n";
    // A failed Python assert ends the program with a non-zero status, and the JSON is then shown
    // with the failure.
    EXPECT_EQ(runPythonProgramOn(check, ci.Get_StringForPrinting()).status, 0) << ci.Get_StringForPrinting();
}

TEST_F(Tags, UndecodableBlocksShowNothing) {
    const std::string receipt = reference(kReceipt);
    // "BC0401" is shorter than the four bytes of tag and length. The truncated receipt lacks its
    // last two bytes, so its stated length runs past the end, which gives -9 rather than -8. 0F 27
    // is tag 9999.
    const struct {
        const char* name;
        std::string hex;
        int code;
    } cases[] = {
        {"empty", "", -8},
        {"three stray bytes and nothing else", "BC0401", -8},
        {"truncated", receipt.substr(0, receipt.size() - 4), -9},
        {"unknown tag", "0F27010001", -8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from old text proves that a failed decoding clears the property and does not
        // merely leave it alone.
        ci.Set_StringForPrinting("left over");
        ci.Set_TLVDataHex(c.hex);
        EXPECT_EQ(ci.DecodeTLVData(), c.code);
        EXPECT_EQ(ci.Get_StringForPrinting(), "");
    }
}

TEST_F(Tags, StrayBytesAfterTheLastWholeTlvAreIgnored) {
    ci.Set_TLVDataHex("BC04010004");
    ASSERT_EQ(ci.DecodeTLVData(), 0) << ci.Get_ResultCodeDescription();
    const std::string whole = ci.Get_StringForPrinting();
    // Without this the final comparison could pass on two empty strings.
    ASSERT_FALSE(whole.empty());
    // The three extra bytes cannot hold a tag and a length, so decoding ends after the whole TLV
    // and still reports success.
    ci.Set_TLVDataHex("BC04010004010203");
    ASSERT_EQ(ci.DecodeTLVData(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_StringForPrinting(), whole);
}

// Texts of the 0x2F lines the device printed so far.
std::vector<std::string> printedLines(const Emulator& emulator) {
    // The printed list covers everything since the emulator started, so callers note its size
    // beforehand and compare only the tail. Lines in a font other than 1 are left out.
    std::vector<std::string> out;
    const auto printed = boost::json::parse(emulator.control(R"({"cmd": "printed"})"));
    for (const auto& entry : printed.at("printed").as_array()) {
        const auto& e = entry.as_object();
        if (e.at("code").to_number<int>() == 0x2F && e.at("font").to_number<int>() == 1)
            out.emplace_back(e.at("text").as_string());
    }
    return out;
}

// One e-mail send with the settings that decide about printing. The text written to the storage
// and the printed lines are expected separately, because a requisite may be stored without being
// printed.
struct EmailCase {
    const char* name;
    int (classic_interface::*method)();
    std::string text;
    std::int64_t cell;  // table 17, row 1, field 12
    bool skipPrint;
    std::string sentText;            // the requisite's text as written
    std::vector<std::string> lines;  // what the device printed
};

TEST_F(Tags, EmailRequisitesAreWrittenAndPrintedAsTheDeviceAllows) {
    // The rule in table 17 is tested for family 0; another model would make the rows below
    // meaningless.
    ASSERT_EQ(impl.device->deviceProperties().modelFamily(), 0);
    // The pointers select the method and are later compared to choose the matching property and
    // tag.
    const auto customer = &classic_interface::FNSendCustomerEmail;
    const auto sender = &classic_interface::FNSendSenderEmail;
    // A cell of 16 suppresses the driver's line for the customer and 8 the one for the sender,
    // independently of each other. Two leading slashes are stripped and prevent printing; a single
    // slash stays in the text and selects the telephone caption.
    const std::vector<EmailCase> cases = {
        {"customer e-mail",
         customer,
         "buyer@example.ru",
         0,
         false,
         "buyer@example.ru",
         {"ЭЛ. АДР. ПОКУПАТЕЛЯ: buyer@example.ru"}},
        {"customer telephone after one slash",
         customer,
         "/+79001234567",
         0,
         false,
         "/+79001234567",
         {"ТЕЛ. ПОКУПАТЕЛЯ: /+79001234567"}},
        {"two slashes: written, never printed",
         customer,
         "//buyer@example.ru",
         0,
         false,
         "buyer@example.ru",
         {}},
        {"sender e-mail",
         sender,
         "shop@example.ru",
         0,
         false,
         "shop@example.ru",
         {"ЭЛ.АДР.ОТПРАВИТЕЛЯ: shop@example.ru"}},
        {"the device prints the customer's itself",
         customer,
         "buyer@example.ru",
         16,
         false,
         "buyer@example.ru",
         {}},
        {"but not the sender's",
         sender,
         "shop@example.ru",
         16,
         false,
         "shop@example.ru",
         {"ЭЛ.АДР.ОТПРАВИТЕЛЯ: shop@example.ru"}},
        {"the device prints the sender's itself", sender, "shop@example.ru", 8, false, "shop@example.ru", {}},
        {"the host asked for no print", customer, "buyer@example.ru", 0, true, "buyer@example.ru", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openReceipt();
        ASSERT_TRUE(emulator.setTableCell(17, 1, 12, std::to_string(c.cell)));
        // Function 5 is set for every row, also to 0, so the row that asks for no print cannot
        // affect a later one.
        ci.Set_DeviceFunctionNumber(5);
        ci.Set_ValueOfFunctionInteger(c.skipPrint ? 1 : 0);
        ASSERT_EQ(ci.SetDeviceFunction(), 0);
        // The other address is emptied, so a method that read the wrong property would write a
        // wrong requisite.
        ci.Set_CustomerEmail(c.method == customer ? c.text : "");
        ci.Set_EmailAddress(c.method == sender ? c.text : "");
        // Printing passes through this property, so the host's own text has to be found in it
        // again afterwards.
        ci.Set_StringForPrinting("kept");
        const std::size_t printedBefore = printedLines(emulator).size();
        std::vector<std::string> changed;
        ci.setPropertyChangedCallback([&](const std::string& name) { changed.push_back(name); });
        mark();
        ASSERT_EQ((ci.*c.method)(), 0) << ci.Get_ResultCodeDescription();
        // The callback refers to a vector that lives for one pass of the loop, so it is removed
        // before that vector is destroyed.
        ci.setPropertyChangedCallback(nullptr);
        const int tag = c.method == customer ? 1008 : 1117;
        const std::string requisite = reference(R"({"tag": )" + std::to_string(tag) +
                                                R"(, "type": "string", "text": ")" + c.sentText + "\"}");
        ASSERT_FALSE(sent().empty());
        // Only the first request is compared: the requisite goes out before anything that printing
        // may need.
        EXPECT_EQ(sent().front(), "FF0C" + password + requisite);
        EXPECT_EQ(pending().back(), "FF0C - " + requisite);
        const auto lines = printedLines(emulator);
        EXPECT_EQ(
            std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(printedBefore), lines.end()),
            c.lines);
        EXPECT_EQ(ci.Get_StringForPrinting(), "kept");
        // Borrowed and given back, each seen by the host.
        EXPECT_EQ(std::count(changed.begin(), changed.end(), "StringForPrinting"), c.lines.empty() ? 0 : 2);
        // Cancelling closes the receipt so that the next row can open its own.
        ASSERT_EQ(impl.device->native()->cancelCheck().error, 0);
    }
    // A text no 16-bit length carries: refused, nothing sent.
    openReceipt();
    ci.Set_CustomerEmail(std::string(70000, 'a'));
    mark();
    EXPECT_EQ(ci.FNSendCustomerEmail(), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("CustomerEmail"));
    EXPECT_TRUE(sent().empty());
}

// On the second link protocol a block goes in one command whatever its length.
class SecondProtocolTags : public Tags {
protected:
    // The base set-up is not called. This one connects through its own URI, so it has to fetch the
    // password itself, and the closing mark hides the traffic of connecting.
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri("timeout=3000&protocol=v2"));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        password = le(impl.device->native()->password(), 4);
        ci.Set_ProtocolType(1);
        mark();
    }
};

// 1000 bytes would need the buffer on the first protocol, and as an item block would be refused
// with -42.
TEST_F(SecondProtocolTags, LongBlocksGoInOneCommand) {
    openReceipt();
    const std::string block = blockOf(1000);
    ci.Set_TLVDataHex(block);
    ASSERT_EQ(ci.FNSendTLV(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF0C" + password + block});
    mark();
    // The block stays in the properties after a send, so the item call reuses it without setting
    // it again.
    ASSERT_EQ(ci.FNSendTLVOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF4D" + password + block});
    EXPECT_EQ(pending().back(), "FF4D 0 " + block);
}

class OtherFamilyTags : public Tags {
protected:
    // Model 100 is reported as family 2, which the test asserts before relying on it.
    OtherFamilyTags() : Tags({"--profile", R"({"model": {"model": 100}})"}) {}
};

TEST_F(OtherFamilyTags, EmailRequisitesAreNeverPrinted) {
    ASSERT_EQ(impl.device->deviceProperties().modelFamily(), 2);
    openReceipt();
    ci.Set_CustomerEmail("buyer@example.ru");
    ASSERT_EQ(ci.FNSendCustomerEmail(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_EmailAddress("shop@example.ru");
    ASSERT_EQ(ci.FNSendSenderEmail(), 0) << ci.Get_ResultCodeDescription();
    // With both cells untouched, only the two tag writes may appear: no table is read and no print
    // command is sent.
    for (const int code : sentCodes())
        EXPECT_EQ(code, 0xFF0C);
    EXPECT_TRUE(printedLines(emulator).empty());
}

class FamilyOneTags : public Tags {
protected:
    FamilyOneTags() : Tags({"--profile", "vortill"}) {}
};

// Family 1 keeps the print rule in table 1, row 1, field 50 (0: the driver
// prints the requisite); the cell family 0 reads is not consulted.
TEST_F(FamilyOneTags, CustomerEmailIsPrintedAsTableOneFieldFiftySays) {
    ASSERT_EQ(impl.device->deviceProperties().modelFamily(), 1);
    // By the rule of family 0 a value of 16 would suppress the customer's line. The first case
    // still expects the line, so it would fail if this cell were read.
    ASSERT_TRUE(emulator.setTableCell(17, 1, 12, "16"));
    struct Case {
        const char* cell;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"0", {"ЭЛ. АДР. ПОКУПАТЕЛЯ: buyer@example.ru"}},
        {"1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        openReceipt();
        ASSERT_TRUE(emulator.setTableCell(1, 1, 50, c.cell));
        ci.Set_CustomerEmail("buyer@example.ru");
        const std::size_t printedBefore = printedLines(emulator).size();
        mark();
        ASSERT_EQ(ci.FNSendCustomerEmail(), 0) << ci.Get_ResultCodeDescription();
        const auto requests = sent();
        ASSERT_FALSE(requests.empty());
        // The tag is written before the print rule is looked up. The lookup is command 1F with
        // password 30, table 1, row 1 in two bytes and field 0x32, which is 50, and it must occur
        // exactly once.
        EXPECT_EQ(requests.front().substr(0, 4), "FF0C");
        // The cell is read under the administrator's password.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "1F" + le(30, 4) + "01" + le(1, 2) + "32"), 1);
        const auto lines = printedLines(emulator);
        EXPECT_EQ(
            std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(printedBefore), lines.end()),
            c.lines);
        // The next case opens a receipt of its own, so this one is cancelled.
        ASSERT_EQ(impl.device->native()->cancelCheck().error, 0);
    }
}

}  // namespace
}  // namespace tavrix::test
