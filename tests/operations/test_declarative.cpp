// RenderDeclarativeDocument end to end through the device emulator, over both
// link protocols: the status document, the day opening and closing, a receipt
// with a marked item, a refusal in the middle, the busy answer 80 and a reply
// longer than the interface's first buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/emulator.h"
#include "support/param_names.h"
#include "tavrix/classic_interface.h"

namespace tavrix::test {
namespace {

namespace json = boost::json;

const char* const kPrefix = "/api/v1.0/";  // any ten bytes

// The marking code of the third item and its Base64 text.
const std::string kCode =
    "0104601234567890215abcdefghijkl\x1d"
    "91EE1092abcd";
// Has to be kept in step with kCode: the receipt carries this text, and the stored mark is
// compared with the bytes of kCode. The 44 bytes give 60 characters, the last one padding.
const char* const kCodeBase64 = "MDEwNDYwMTIzNDU2Nzg5MDIxNWFiY2RlZmdoaWprbB05MUVFMTA5MmFiY2Q=";

// The amounts agree with each other: 45.5 * 2 + 40 + 1000 = 1131 = 500 + 631, so no change is due.
// The first and third items have no total, which leaves their sums to be worked out from price and
// quantity; only the third has a marking code.
std::string receiptDocument() {
    return std::string(R"({"operation_type": "in", "tax_system_type": 1, "cashier": "Иванов И.И.",
        "cashier_inn": "7700000000", "items": [
          {"name": "Хлеб", "price": 45.5, "quantity": 2, "vat_type": 2},
          {"name": "Молоко", "price": 80, "quantity": 0.5, "total": 40, "vat_total": 3.64, "vat_type": 2},
          {"name": "Обувь", "price": 1000, "quantity": 1, "vat_type": 1, "item_code": {"codes": [")") +
           kCodeBase64 + R"("]}}],
        "total_cash": 500, "total_cashless": 631, "vat1_sum": 166.67, "vat2_sum": 11.91})";
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because a negative char, shifted right, would index before
    // the digits. 0x1D becomes "1D".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs each test against its own emulator, with the link protocol as the parameter. A test calls
// render(), then checks three things: the commands the emulator logged after mark, the JSON reply
// from output(), and the emulator's own state from control().
class DeclarativeTest : public ::testing::TestWithParam<const char*> {
protected:
    // 4660 is 0x1234, so its four bytes differ from their reverse and a wrong byte order would
    // show.
    DeclarativeTest() : emulator(std::vector<std::string>{"--admin-password", "4660"}) {}

    void SetUp() override {
        // The host's administrator password, not the factory one, goes into the commands.
        ci.Set_SysAdminPassword(4660);
        ci.Set_ConnectionURI(emulator.uri(std::string("timeout=3000&protocol=") + GetParam()));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        ci.Set_WaitForPrintingDelay(0);
        // Taken after Connect, so that the requests of the connection itself do not appear in
        // sentCodes().
        mark = emulator.lastSeq();
    }

    int render(const std::string& path, const std::string& input) {
        ci.Set_DeclarativeEndpointPath(kPrefix + path);
        ci.Set_DeclarativeInput(input);
        return ci.RenderDeclarativeDocument();
    }

    json::object output() { return json::parse(ci.Get_DeclarativeOutput()).as_object(); }

    // Lists the commands in the order they arrived, repeats included; -1 selects every code. Tests
    // with a second step move mark forward first.
    std::vector<int> sentCodes() const {
        std::vector<int> out;
        for (const auto& entry : emulator.requests(-1, mark))
            out.push_back(entry.code);
        return out;
    }

    json::object control(const std::string& line) const {
        return json::parse(emulator.control(line)).as_object();
    }

    // Declared before ci and therefore destroyed after it, so the emulator is still there while
    // the driver object is torn down.
    Emulator emulator;
    classic_interface ci;
    int mark = 0;
};

TEST_P(DeclarativeTest, StatusDocumentSendsItsFiveQueriesWithTheHostsPassword) {
    ASSERT_EQ(render("service/status", ""), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes(), (std::vector<int>{0xFF01, 0xFF39, 0xFF68, 0xFF04, 0xFF03}));
    // The last four bytes of each request, eight hex digits, are the password in little-endian
    // order: 0x1234 is sent as 34 12 00 00.
    for (const auto& entry : emulator.requests(-1, mark))
        EXPECT_EQ(entry.data.substr(entry.data.size() - 8), "34120000") << entry.data;  // 4660
    const json::object out = output();
    EXPECT_EQ(out.at("status"), "done");
    EXPECT_TRUE(out.at("error").is_null());
    const json::object& result = out.at("result").as_object();
    for (const char* key :
         {"fs_status", "fs_end_of_life", "fs_version", "fs_ofd_exchange_status", "fs_km_exchange_status"})
        EXPECT_TRUE(result.at(key).is_object()) << key;
    // The expected values come from the emulator's state rather than from constants, so the test
    // holds whatever the storage starts with.
    const json::object fs = control(R"({"cmd": "state"})").at("state").as_object().at("fs").as_object();
    EXPECT_EQ(result.at("fs_status").at("phase_of_life"), fs.at("life_phase"));
    EXPECT_EQ(result.at("fs_status").at("last_document_number"), fs.at("last_document"));
}

TEST_P(DeclarativeTest, DayOpeningWritesTheCashierAndClosingClosesTheDay) {
    // The day has to be closed first, since the test checks that the document opens it.
    ASSERT_TRUE(control(R"({"cmd": "set", "session_open": false})").at("ok").as_bool());
    ASSERT_EQ(render("service/day/open", R"({"cashier": "Петрова"})"), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x1E, 0xE0}));
    // The cell is returned as JSON text, hence the quotes inside the expected string.
    EXPECT_EQ(emulator.tableCell(2, 30, 2), "\"Петрова\"");
    EXPECT_TRUE(control(R"({"cmd": "state"})").at("state").at("session_open").as_bool());
    const json::object opened = output();
    EXPECT_EQ(opened.at("status"), "done");
    // Comparing the serialized text fixes the order of the keys and the empty values as well as
    // the names.
    EXPECT_EQ(json::serialize(opened.at("result")),
              R"({"number":0,"fp":"","datetime":"","tlv":null,"day_number":0})");

    // Moves the mark so that the next check sees only the closing. Its document names no cashier,
    // and a single command goes out.
    mark = emulator.lastSeq();
    ASSERT_EQ(render("service/day/close", "{}"), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x41}));
    EXPECT_FALSE(control(R"({"cmd": "state"})").at("state").at("session_open").as_bool());
}

TEST_P(DeclarativeTest, ReceiptWithAMarkedItemIsStoredAsTheDocumentSays) {
    ASSERT_EQ(render("operation/check", receiptDocument()), 0) << ci.Get_ResultCodeDescription();
    // Each item is sent with its own 0xFF46, and 0xFF67 comes after the last one, the marked item,
    // before 0xFF45 ends the receipt. The smaller receipts in the tests below, with no cashier and
    // no marking code, send neither 0xFF0C nor 0xFF67.
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x8D, 0xFF0C, 0xFF0C, 0xFF46, 0xFF46, 0xFF46, 0xFF67, 0xFF45}));
    const json::object receipt = control(R"({"cmd": "fs_receipt"})");
    const json::object& closed = receipt.at("closed").as_array().back().as_object();
    // Money is stored in hundredths: 9100 + 4000 + 100000 = 113100, which the payments of 50000
    // and 63100 cover exactly.
    EXPECT_EQ(closed.at("total"), 113100);
    EXPECT_EQ(closed.at("payments").as_array()[0], 50000);
    EXPECT_EQ(closed.at("payments").as_array()[1], 63100);
    EXPECT_EQ(closed.at("rounding"), 99);
    EXPECT_EQ(closed.at("tax_system"), 1);
    EXPECT_EQ(closed.at("tax_sums").as_array()[0], 16667);
    EXPECT_EQ(closed.at("tax_sums").as_array()[1], 1191);
    const json::array& items = closed.at("items").as_array();
    ASSERT_EQ(items.size(), 3u);
    // Each row holds name, quantity in millionths, price and sum in hundredths, and tax. For the
    // first item 2 becomes 2000000 and 45.5 becomes 4550, and the sum of 9100 is calculated
    // because the document gives no total.
    const std::vector<std::tuple<const char*, std::int64_t, std::int64_t, std::int64_t, std::int64_t>>
        expected{{"Хлеб", 2000000, 4550, 9100, 2},
                 {"Молоко", 500000, 8000, 4000, 2},
                 {"Обувь", 1000000, 100000, 100000, 1}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        const json::object& item = items[i].as_object();
        EXPECT_EQ(item.at("name"), std::get<0>(expected[i]));
        EXPECT_EQ(item.at("quantity"), std::get<1>(expected[i]));
        EXPECT_EQ(item.at("price"), std::get<2>(expected[i]));
        EXPECT_EQ(item.at("sum"), std::get<3>(expected[i]));
        EXPECT_EQ(item.at("tax"), std::get<4>(expected[i]));
    }
    EXPECT_EQ(items[2].at("mark").as_string(), hex(kCode));
    EXPECT_TRUE(items[0].at("mark").is_null());

    const json::object out = output();
    EXPECT_EQ(out.at("status"), "done");
    const json::object& result = out.at("result").as_object();
    EXPECT_EQ(result.at("change").to_number<double>(), 0.0);
    // The fiscal sign as it arrived (little-endian), in Base64.
    const auto sign = static_cast<std::uint32_t>(closed.at("fiscal_sign").to_number<std::int64_t>());
    const unsigned char bytes[4] = {static_cast<unsigned char>(sign), static_cast<unsigned char>(sign >> 8),
                                    static_cast<unsigned char>(sign >> 16),
                                    static_cast<unsigned char>(sign >> 24)};
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string fp;
    // Encodes the four bytes by hand, independently of the library. The first three form a 24-bit
    // group that is cut into four 6-bit indexes; the fourth byte gives two more characters and
    // "==" fills the last group. A sign of 0x01020304 has the bytes 04 03 02 01 and becomes
    // "BAMCAQ==".
    const std::uint32_t group = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
    for (int k = 0; k < 4; ++k)
        fp += alphabet[(group >> (18 - 6 * k)) & 63];
    fp += alphabet[(bytes[3] >> 2) & 63];
    fp += alphabet[(bytes[3] & 3) << 4];
    fp += "==";
    EXPECT_EQ(result.at("fp").as_string(), fp);

    const json::object document =
        json::parse(
            emulator.fsDocument(static_cast<std::uint32_t>(closed.at("number").to_number<std::int64_t>())))
            .as_object();
    EXPECT_EQ(document.at("type"), 3);
    // No receipt may stay open on the device after a successful document.
    EXPECT_TRUE(control(R"({"cmd": "state"})").at("state").at("receipt").is_null());
}

TEST_P(DeclarativeTest, ACommandRefusedMidwayStopsTheRest) {
    // 65350 is 0xFF46, so the first item is refused once with error 51. The list of codes below
    // ends there: the other items, the closing and any cancelling command are not sent.
    ASSERT_TRUE(control(R"({"cmd": "fault", "name": "error", "error": 51, "count": 1, "codes": [65350]})")
                    .at("ok")
                    .as_bool());
    EXPECT_EQ(render("operation/check", receiptDocument()), -8);
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x8D, 0xFF0C, 0xFF0C, 0xFF46}));
    const json::object out = output();
    EXPECT_EQ(out.at("status"), "error");
    // The reply carries 8 where the method returns -8; the refused command is named only in the
    // description, in lower-case hex.
    EXPECT_EQ(out.at("error").at("code"), 8);
    EXPECT_NE(std::string(out.at("error").at("description").as_string()).find("0xff46"), std::string::npos);
    EXPECT_TRUE(out.at("result").is_null());
}

TEST_P(DeclarativeTest, ARefusalOfTheLastCommandFailsTooAndTextsOutsideTheCodePageKeepTheirPlace) {
    // 65349 is 0xFF45, the command that closes the receipt. The items have been accepted by then,
    // so the receipt is still open and its item can be read back below.
    ASSERT_TRUE(control(R"({"cmd": "fault", "name": "error", "error": 69, "count": 1, "codes": [65349]})")
                    .at("ok")
                    .as_bool());
    EXPECT_EQ(render("operation/check", R"({"operation_type": "in", "tax_system_type": 0,
        "items": [{"name": "Хлеб ☃", "price": 1, "quantity": 1}], "total_cash": 1})"),
              -8);
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x8D, 0xFF46, 0xFF45}));
    const json::object receipt = control(R"({"cmd": "fs_receipt"})");
    // The snowman takes three bytes in UTF-8 but is replaced by a single question mark, so the
    // text keeps its length in characters.
    EXPECT_EQ(receipt.at("items").as_array().at(0).at("name"), "Хлеб ?");
    EXPECT_EQ(output().at("error").at("code"), 8);
}

TEST_P(DeclarativeTest, BusyTwiceThenTheCommandRuns) {
    ASSERT_TRUE(
        control(R"({"cmd": "fault", "name": "busy", "count": 2, "codes": [65350]})").at("ok").as_bool());
    ASSERT_EQ(render("operation/check", R"({"operation_type": "in", "tax_system_type": 0,
        "items": [{"name": "A", "price": 1, "quantity": 1}], "total_cash": 1})"),
              0)
        << ci.Get_ResultCodeDescription();
    // Two busy answers and one success make three sends of 0xFF46. The execution count of 1 shows
    // that the repeats did not add the item twice.
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x8D, 0xFF46, 0xFF46, 0xFF46, 0xFF45}));
    EXPECT_EQ(emulator.executedCount(0xFF46), 1);
    EXPECT_EQ(output().at("status"), "done");
}

TEST_P(DeclarativeTest, BusyBeyondTheTimeoutFailsWithTheDevicesCode) {
    ASSERT_TRUE(
        control(R"({"cmd": "fault", "name": "busy", "count": -1, "codes": [65350]})").at("ok").as_bool());
    // The busy answer does not run out here, so the waiting limit is what ends the retries; with
    // zero the call gives up without a long wait.
    ci.Set_WaitForPrintingTimeout(0);
    EXPECT_EQ(render("operation/check", R"({"operation_type": "in", "tax_system_type": 0,
        "items": [{"name": "A", "price": 1, "quantity": 1}], "total_cash": 1})"),
              -8);
    EXPECT_EQ(emulator.executedCount(0xFF46), 0);
    const json::object out = output();
    EXPECT_EQ(out.at("error").at("code"), 8);
    // Code 8 is the same as for other refusals, so the busy answer 80 can be told only from the
    // description.
    EXPECT_NE(std::string(out.at("error").at("description").as_string()).find("error 80:"),
              std::string::npos);
}

TEST_P(DeclarativeTest, UnknownPathSendsNothingAndLeavesTheReply) {
    EXPECT_EQ(render("service/nothing", "{}"), -8);
    EXPECT_TRUE(sentCodes().empty());
    // This reply has code and description at the top level, without the status, error and result
    // keys that the documents above return.
    EXPECT_EQ(json::serialize(output()), R"({"code":1,"description":"Нет такого пути в API"})");
}

TEST_P(DeclarativeTest, AReplyLongerThanTheFirstBufferIsStoredWhole) {
    // The bad value is repeated in the error text, so 3000 characters of input force a reply of
    // more than 3000. Comparing the whole description shows that nothing is cut off. The value is
    // rejected before a command is sent.
    const std::string name(3000, 'x');
    EXPECT_EQ(render("operation/check",
                     R"({"operation_type": ")" + name + R"(", "tax_system_type": 0, "items": []})"),
              -8);
    EXPECT_TRUE(sentCodes().empty());
    const json::object out = output();
    EXPECT_EQ(out.at("code"), 4096);
    EXPECT_EQ(out.at("description").as_string(),
              "unable to convert " + name + " to check_document_operation_type");
}

TEST_P(DeclarativeTest, OutputIsEmptiedAtTheStartOfEachCall) {
    ci.Set_DeclarativeOutput("stale");
    // Without a connection the call fails, yet the text of an earlier call must not remain, or a
    // host could take it for the new reply.
    ASSERT_EQ(ci.Disconnect(), 0);
    ci.Set_DeclarativeEndpointPath(std::string(kPrefix) + "service/status");
    EXPECT_NE(ci.RenderDeclarativeDocument(), 0);
    EXPECT_NE(ci.Get_DeclarativeOutput(), "stale");
}

// Each test above runs once per value; SetUp puts the value into the connection URI.
INSTANTIATE_TEST_SUITE_P(Protocols, DeclarativeTest, ::testing::Values("v1", "v2"), TextParamName());

}  // namespace
}  // namespace tavrix::test
