// The item-code requisite on the fiscal storage against the emulator: its
// layouts by marking type, its refusals, and the structured tag it drops.
// Requests are compared with the reference encoder.
#include <gtest/gtest.h>

#include "test_fs_receipt_support.h"

namespace tavrix::test {
namespace {

// Each row sets the marking properties, sends the requisite for an item registered beforehand, and
// checks three results: the bytes left in TLVData, the single request on the wire and the flag for
// a marked item. The value opens with a two-byte kind. Depending on the type, a six-byte number
// and a serial follow it, or the text of BarCode, or BarCode turned into a six-byte number.
TEST_F(FsReceiptTest, ItemCodeLayoutsByMarkingType) {
    item(ci, "Goods", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    struct Case {
        const char* name;
        int type;
        const char* gtin;
        std::string serial;
        std::string barcode;
        std::string value;  // hex of the requisite's value
        bool marked;
    };
    const std::string gtinBytes = "042F055DB000";  // 4,600,000,000,000 in six bytes
    const Case cases[] = {
        {"goods: kind, number, serial", 0x444D, "4600000000000", "ABC", "", "444D" + gtinBytes + "414243",
         true},
        {"type 3 pads the serial with blanks to 13", 3, "4600000000000", "ABCDE", "",
         "444D" + gtinBytes + "4142434445" + hexOf(std::string(8, ' ')), true},
        {"type 5 cuts the serial to 24", 5, "4600000000000", "0123456789ABCDEFGHIJKLMNOPQRST", "",
         "444D" + gtinBytes + hexOf("0123456789ABCDEFGHIJKLMN"), true},
        {"type 5 fills the serial with zero bytes to 24", 5, "4600000000000", "AB", "",
         "444D" + gtinBytes + "4142" + zeros(22), true},
        {"type 0x1520 keeps the serial", 0x1520, "4600000000000", "ABCDEFGHIJKLMNOP", "",
         "444D" + gtinBytes + hexOf("ABCDEFGHIJKLMNOP"), true},
        {"a number 0 writes no number bytes", 0x444D, "0", "XY", "", "444D5859", true},
        {"a blank and a sign before the number", 0x444D, " +12", "Z", "", "444D00000000000C5A", true},
        {"serial in CP866", 0x444D, "1", "\xD0\x94", "", "444D00000000000184", true},
        {"fur: serial padded with blanks to 20", 2, "", "AB", "", "5246" + hexOf("AB" + std::string(18, ' ')),
         true},
        {"unknown code: cut to 30", 0, "", "", std::string(40, 'K'), "0000" + hexOf(std::string(30, 'K')),
         false},
        {"unknown code: zero bytes up to 30", 0, "", "", "ABC", "0000414243" + zeros(27), false},
        {"numeric kind: the number in six bytes", 0x450D, "", "", "4600000000000", "450D" + gtinBytes, false},
        {"other kind of marked goods", 0xC514, "", "", "XYZ", "C51458595A", true},
        {"other kind", 0x1234, "", "", "Q", "123451", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one ci, so each of them writes all four properties, empty ones included.
        // Otherwise a serial or barcode from the row before could end up in this requisite.
        ci.Set_MarkingType(c.type);
        ci.Set_GTIN(c.gtin);
        ci.Set_SerialNumber(c.serial);
        ci.Set_BarCode(c.barcode);
        // sent() is expected to hold just the requests made after this call, so the item
        // registration and the earlier rows stay out of the comparison.
        mark();
        ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
        // Tag and length go low byte first: 8A04 is tag 1162. The length counts bytes while
        // c.value holds two hex digits for each, hence the halving. Goods with serial ABC give 22
        // digits, that is 2 + 6 + 3 = 11 bytes, written 0B00.
        const std::string tlv = "8A04" + le(c.value.size() / 2, 2) + c.value;
        EXPECT_EQ(hexOfBytes(ci.Get_TLVData()), tlv);
        EXPECT_EQ(sent(), std::vector<std::string>{reference(
                              json::object{{"cmd", "item_tlv"}, {"password", password}, {"tlv", tlv}})});
        // Rows with and without marking follow each other, so the flag has to be cleared as well
        // as set: the fur row leaves it true and the next row, an unknown code, expects false.
        EXPECT_EQ(impl.markedItemPending, c.marked);
    }
    // The example of the layout table, whole.
    ci.Set_MarkingType(0x444D);
    ci.Set_GTIN("4600000000000");
    ci.Set_SerialNumber("ABC");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0);
    EXPECT_EQ(ci.Get_TLVData(), hexToByteVector("8A040B00444D042F055DB000414243"));
    EXPECT_EQ(ci.Get_TLVDataHex(), "8A 04 0B 00 44 4D 04 2F 05 5D B0 00 41 42 43");
}

TEST_F(FsReceiptTest, ItemCodeRefusalsChangeNothing) {
    item(ci, "Goods", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // The returned setup captures by copy because it runs after this call has ended. The text
    // pointers stay valid since the arguments are string literals.
    const auto with = [](int type, const char* gtin, const char* serial, const char* barcode) {
        return [=](classic_interface& c) {
            // Two marker bytes that no requisite here would produce. If a refused call stored its
            // result before checking the properties, they would be gone.
            c.Set_TLVData({5, 5});
            c.Set_MarkingType(type);
            c.Set_GTIN(gtin);
            c.Set_SerialNumber(serial);
            c.Set_BarCode(barcode);
        };
    };
    // The last field is the property each refusal is about. With both GTIN and serial empty it is
    // GTIN, so the number is checked before the serial. 281474976710656 is 2 to the 48th, the
    // first number that no longer fits in six bytes; the limit holds for GTIN and for a numeric
    // BarCode alike.
    runRefusalCases({
        {"no GTIN", with(0x444D, "", "ABC", ""), &classic_interface::FNSendItemCodeData, "GTIN"},
        {"no serial", with(3, "1", "", ""), &classic_interface::FNSendItemCodeData, "SerialNumber"},
        {"no GTIN and no serial", with(5, "", "", ""), &classic_interface::FNSendItemCodeData, "GTIN"},
        {"GTIN of 2 to the 48th", with(0x444D, "281474976710656", "ABC", ""),
         &classic_interface::FNSendItemCodeData, "GTIN"},
        {"fur without a serial", with(2, "1", "", ""), &classic_interface::FNSendItemCodeData,
         "SerialNumber"},
        {"numeric kind beyond six bytes", with(0x4508, "", "", "281474976710656"),
         &classic_interface::FNSendItemCodeData, "BarCode"},
    });
    EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{5, 5}));
    // Text that holds no number fails as the number conversion fails.
    for (const auto& wrong : {with(0x444D, "ABC", "S", ""), with(0x490E, "", "", "x")}) {
        // The serial is filled in for the goods case, so only the letters in GTIN can make it
        // fail. Kind 0x490E takes its number from BarCode instead.
        wrong(ci);
        mark();
        EXPECT_EQ(ci.FNSendItemCodeData(), -8);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{5, 5}));
    }
    // The item registered at the start is still open and none of the refused requisites reached
    // it.
    EXPECT_TRUE(openItems()[0].at("tags").as_array().empty());
}

TEST_F(FsReceiptTest, ItemCodeDropsTheStructuredTagUnderConstruction) {
    item(ci, "Goods", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_TagNumber(1223);
    ASSERT_EQ(ci.FNBeginSTLVTag(), 0) << ci.Get_ResultCodeDescription();
    // The builder must exist at this point, or the null check after the send would prove nothing.
    ASSERT_NE(impl.stlvRoot, nullptr);
    ci.Set_MarkingType(0x1234);
    ci.Set_BarCode("Q");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(impl.stlvRoot, nullptr);
    EXPECT_TRUE(impl.stlvNodes.empty());
    // A requisite too long for one command over the first protocol: the
    // requisite and the reset builder stay, nothing is sent.
    ASSERT_EQ(ci.FNBeginSTLVTag(), 0);
    // Kind 0x1234 is still set and takes BarCode as it is, so the value is 2 + 250 bytes and the
    // whole requisite 256 with its four bytes of tag and length.
    ci.Set_BarCode(std::string(250, 'L'));
    mark();
    EXPECT_EQ(ci.FNSendItemCodeData(), -42);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(ci.Get_TLVData().size(), 4u + 2u + 250u);
    EXPECT_EQ(impl.stlvRoot, nullptr);
}

}  // namespace
}  // namespace tavrix::test
