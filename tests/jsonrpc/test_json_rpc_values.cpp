// Values through the JSON-RPC entry point: a property of every value type both
// ways, the enumerations by name, bytes as base64, texts ending at a NUL byte,
// the generated tables against the catalogue, the error category, and the
// host's property-touched callback around the calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "json_rpc_host.h"
#include "jsonrpc/bindings.h"
#include "jsonrpc/conversions.h"
#include "jsonrpc/errors.h"
#include "support/catalogue_sizes.h"
#include "support/emulator.h"
#include "tavrix/classic_interface.h"

namespace tavrix::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using CI = classic_interface;

// A driver object without a device: its link is the stub transport.
class JsonRpcValues : public ::testing::Test {
protected:
    // The "result" of a request, or the whole reply when it failed.
    boost::json::value result(const std::string& method, const std::string& params = "") {
        // An error reply has no "result" member, so the caller gets an object instead of a plain
        // value. EveryRowIsReachable relies on this and takes is_object() as the sign of a failed
        // request.
        const boost::json::value reply = boost::json::parse(rpc(ci, request(method, params)));
        if (const auto* value = reply.as_object().if_contains("result"))
            return *value;
        return reply;
    }
    // The reply is kept as text, so comparisons also pin the order of the members and the form of
    // the numbers, which a parsed value would hide.
    std::string reply(const std::string& method, const std::string& params = "") {
        return rpc(ci, request(method, params));
    }
    // The text of a value read, in the form its setter takes: a flag reads as
    // a JSON boolean and is written as an integer.
    static std::string writable(const boost::json::value& value) {
        // The flag setters refuse a JSON true or false with code 33, so writing serialize(value)
        // straight back would fail for a flag.
        if (value.is_bool())
            return value.get_bool() ? "1" : "0";
        return boost::json::serialize(value);
    }
    // In these replies "id" stands before "error", while a reply for an unknown method has it
    // after, so that one is spelled out where it is expected. The message goes in unescaped and
    // must hold no quote or backslash.
    static std::string error(int code, const std::string& message) {
        return R"({"jsonrpc":"2.0","id":1,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
               message + R"("}})";
    }

    classic_interface ci{"rpcvalues"};
    // The reply to an accepted write. It says nothing of the value stored: DelayOnDisconnect takes
    // 5 with this reply and then reads as 1.
    const std::string kNull = R"({"jsonrpc":"2.0","result":null,"id":1})";
};

// One property of each value type: read, written back with the value read
// (unchanged), then written with a value of its own and read again.
struct TypeCase {
    // The name without its prefix; the test adds "Get_" or "Set_" to form the method name.
    const char* property;
    // The kind the getter itself returns, before the value has been through JSON text.
    boost::json::kind kind;
    const char* written;   // JSON text of the value written
    // Compared with serialized text, so it has to follow the serializer's form: 3.0 is expected as
    // 3E0.
    const char* readBack;  // JSON text of the value then read
};

TEST_F(JsonRpcValues, EveryValueTypeBothWays) {
    // Gives Date a known value, 31536000, before the loop reads it and writes it back.
    ci.Set_Date(86400 * 365);
    // The values sit at the edges of their types: 4294967295 is the largest unsigned 32-bit
    // number, 1099511627775 (2^40 - 1) needs more than 32 bits, and -1 written to CheckSum wraps
    // to 2^64 - 1. The flags show normalisation, 5 read as 1 and 2 read as true. "AQID" is base64
    // for the bytes 1, 2, 3.
    const std::vector<TypeCase> cases = {
        {"Department", boost::json::kind::int64, "-5", "-5"},
        {"DelayOnDisconnect", boost::json::kind::int64, "5", "1"},
        {"DocumentNumber", boost::json::kind::uint64, "4294967295", "4294967295"},
        {"Summ1", boost::json::kind::int64, "1099511627775", "1099511627775"},
        {"Date", boost::json::kind::int64, "1700000000", "1700000000"},
        {"CheckSum", boost::json::kind::uint64, "-1", "18446744073709551615"},
        {"CutType", boost::json::kind::bool_, "2", "true"},
        {"Quantity", boost::json::kind::double_, "3.0", "3E0"},
        {"StringForPrinting", boost::json::kind::string, R"("Привет")", R"("Привет")"},
        {"TLVData", boost::json::kind::string, R"("AQID")", R"("AQID")"},
        {"CodePage", boost::json::kind::string, R"("CODE_PAGE_KAZAKH_UNICODE")",
         R"("CODE_PAGE_KAZAKH_UNICODE")"},
        {"ConnectionType", boost::json::kind::string, R"("Tcp")", R"("Tcp")"},
        {"BarcodeAlignment", boost::json::kind::string, R"("baLeft")", R"("baLeft")"},
        {"FinishDocumentMode", boost::json::kind::string, R"("fdmTrailerEnabled")", R"("fdmTrailerEnabled")"},
        {"BinaryConversion", boost::json::kind::string, R"("BINARY_CONVERSION_HEX")",
         R"("BINARY_CONVERSION_HEX")"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.property);
        // The kind as the getter builds it (a text parsed again gives int64 for a small uint64).
        const json_rpc::property_binding* row = json_rpc::find_property(c.property, std::strlen(c.property));
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->getter(ci).kind(), c.kind);
        const boost::json::value before = result(std::string("Get_") + c.property);
        // For an integer this works only while the value read fits a signed 64-bit number. A
        // CheckSum of 2^63 or more can be read but is refused when written, so this step has to
        // come before the case's own value is stored.
        EXPECT_EQ(reply(std::string("Set_") + c.property, "[" + writable(before) + "]"), kNull);
        EXPECT_EQ(result(std::string("Get_") + c.property), before);
        EXPECT_EQ(reply(std::string("Set_") + c.property, std::string("[") + c.written + "]"), kNull);
        EXPECT_EQ(boost::json::serialize(result(std::string("Get_") + c.property)), c.readBack);
    }
    // The values left by the loop are read through the object's own getters, so a pair of
    // conversions that were wrong in the same way both times would still show here.
    EXPECT_EQ(ci.Get_CheckSum(), UINT64_MAX);
    EXPECT_EQ(ci.Get_Date(), 1700000000);
    EXPECT_EQ(ci.Get_TLVData(), (Bytes{1, 2, 3}));
    EXPECT_EQ(ci.Get_TLVDataHex(), "01 02 03");
}

TEST_F(JsonRpcValues, ScalarConversionsAreStrict) {
    // A flag is converted through a signed 64-bit integer like the other integer properties, so a
    // JSON boolean has the wrong kind.
    EXPECT_EQ(reply("Set_CutType", "[true]"), error(33, "value is not a std::int64_t number"));
    // A refused value leaves the property as it was.
    EXPECT_FALSE(ci.Get_CutType());
    EXPECT_EQ(reply("Set_CutType", "[2]"), kNull);
    EXPECT_TRUE(ci.Get_CutType());
    EXPECT_EQ(reply("Set_CutType", "[0]"), kNull);
    EXPECT_FALSE(ci.Get_CutType());
    // Without a fraction or exponent, 3 is parsed as an integer, and it is not widened to a
    // double.
    EXPECT_EQ(reply("Set_Quantity", "[3]"), error(35, "value is not a double"));
    EXPECT_EQ(reply("Set_Quantity", "[3.0]"), kNull);
    EXPECT_EQ(ci.Get_Quantity(), 3.0);
    // Range is not checked for 32-bit properties: the number is read as 64 bits and the low 32 are
    // kept. So -1 becomes 4294967295, and 4294967297 (2^32 + 1) becomes 1.
    EXPECT_EQ(reply("Set_DocumentNumber", "[-1]"), kNull);
    EXPECT_EQ(ci.Get_DocumentNumber(), 4294967295U);
    EXPECT_EQ(reply("Set_DocumentNumber", "[4294967297]"), kNull);
    EXPECT_EQ(ci.Get_DocumentNumber(), 1U);
    EXPECT_EQ(reply("Set_Department", "[4294967297]"), kNull);
    EXPECT_EQ(ci.Get_Department(), 1);
    // A known value, so that the check after the two refused writes can tell that neither of them
    // stored anything.
    ci.Set_CheckSum(5);
    // Numbers above the signed 64-bit maximum are parsed as unsigned and do not convert, although
    // CheckSum itself could hold them. The value to write for 2^64 - 1 is -1.
    EXPECT_EQ(reply("Set_CheckSum", "[18446744073709551615]"),
              error(33, "value is not a std::int64_t number"));
    // This is 2^63, the smallest number that is refused for being too large.
    EXPECT_EQ(reply("Set_CheckSum", "[9223372036854775808]"),
              error(33, "value is not a std::int64_t number"));
    EXPECT_EQ(ci.Get_CheckSum(), 5U);
    // The exponent makes 1e3 a double, so it is refused even though its value is a whole number.
    EXPECT_EQ(reply("Set_Summ1", "[1e3]"), error(33, "value is not a std::int64_t number"));
    EXPECT_EQ(reply("Set_Summ1", "[\"1\"]"), error(33, "value is not a std::int64_t number"));
    EXPECT_EQ(reply("Set_Department", "[null]"), error(33, "value is not a std::int64_t number"));
    EXPECT_EQ(reply("Set_StringForPrinting", "[null]"), error(32, "value is not a string"));
    // The outer array is the parameter list, so the value offered to the setter is the inner
    // array.
    EXPECT_EQ(reply("Set_StringForPrinting", "[[\"a\"]]"), error(32, "value is not a string"));
    EXPECT_EQ(reply("Set_Quantity", "[{}]"), error(35, "value is not a double"));
    // AutoOFDExchange and AutoEoD are two names of one setting.
    EXPECT_EQ(reply("Set_AutoOFDExchange", "[1]"), kNull);
    EXPECT_EQ(result("Get_AutoEoD"), boost::json::value(true));
    EXPECT_EQ(reply("Set_AutoEoD", "[0]"), kNull);
    EXPECT_EQ(result("Get_AutoOFDExchange"), boost::json::value(false));
    // A read-only property is converted like the others; the kind is checked, not the value, which
    // depends on the calls before.
    EXPECT_EQ(result("Get_ResultCode").kind(), boost::json::kind::int64);
}

TEST_F(JsonRpcValues, EnumerationsByName) {
    // A value that has no name to read as is given as its number, so reading never fails on an
    // enumeration.
    ci.Set_CodePage(static_cast<CI::TCodePage>(7));
    EXPECT_EQ(result("Get_CodePage"), boost::json::value(7));
    EXPECT_EQ(reply("Set_CodePage", "[\"CODE_PAGE_RUSSIAN\"]"), kNull);
    EXPECT_EQ(ci.Get_CodePage(), CI::TCodePage::CODE_PAGE_RUSSIAN);
    // Numbers are taken without a check against the named values, so whatever number a read gave
    // can be written back.
    EXPECT_EQ(reply("Set_CodePage", "[7]"), kNull);
    EXPECT_EQ(static_cast<int>(ci.Get_CodePage()), 7);
    // Names match exactly, in case and length. An unknown name is a fault of the parameters
    // (-32602), while a value that is neither text nor integer gives the conversion error 32.
    EXPECT_EQ(reply("Set_CodePage", "[\"code_page_russian\"]"), error(-32602, "Invalid params"));
    EXPECT_EQ(reply("Set_CodePage", "[\"CODE_PAGE_RUSSIAN \"]"), error(-32602, "Invalid params"));
    EXPECT_EQ(reply("Set_CodePage", "[true]"), error(32, "value is not a string"));
    EXPECT_EQ(reply("Set_CodePage", "[1.0]"), error(32, "value is not a string"));
    // None of the four refused writes above changed the stored 7.
    EXPECT_EQ(static_cast<int>(ci.Get_CodePage()), 7);
    EXPECT_EQ(reply("Set_ConnectionType", "[\"ServerTcp\"]"), kNull);
    EXPECT_EQ(ci.Get_ConnectionType(), CI::TConnectionType::ServerTcp);
    // Writing 0 first takes away the ServerTcp left by the name, so the check below can pass only
    // if the number 1 was stored.
    EXPECT_EQ(reply("Set_ConnectionType", "[0]"), kNull);
    EXPECT_EQ(reply("Set_ConnectionType", "[1]"), kNull);
    EXPECT_EQ(ci.Get_ConnectionType(), CI::TConnectionType::ServerTcp);
    EXPECT_EQ(reply("Set_LDConnectionType", "[\"Emulator\"]"), kNull);
    EXPECT_EQ(result("Get_LDConnectionType"), boost::json::value("Emulator"));
    EXPECT_EQ(reply("Set_BarcodeAlignment", "[\"baRight\"]"), kNull);
    EXPECT_EQ(ci.Get_BarcodeAlignment(), CI::TBarcodeAlignment::baRight);
    // A negative number without a name is stored and read back as it is.
    EXPECT_EQ(reply("Set_BarcodeAlignment", "[-1]"), kNull);
    EXPECT_EQ(result("Get_BarcodeAlignment"), boost::json::value(-1));
    // 4294967298 is 2^32 + 2. The low 32 bits are kept, and 2 is the value named baRight.
    EXPECT_EQ(reply("Set_BarcodeAlignment", "[4294967298]"), kNull);
    EXPECT_EQ(result("Get_BarcodeAlignment"), boost::json::value("baRight"));
    EXPECT_EQ(reply("Set_FinishDocumentMode", "[\"fdmTrailerDisabled\"]"), kNull);
    EXPECT_EQ(result("Get_FinishDocumentMode"), boost::json::value("fdmTrailerDisabled"));
    EXPECT_EQ(reply("Set_BinaryConversion", "[\"BINARY_CONVERSION_NONE\"]"), kNull);
    EXPECT_EQ(result("Get_BinaryConversion"), boost::json::value("BINARY_CONVERSION_NONE"));
}

TEST_F(JsonRpcValues, TextsEndAtTheirFirstNulAndBytesKeepTheirSize) {
    // A text ends at its first NUL both ways.
    EXPECT_EQ(reply("Set_StringForPrinting", R"(["ab\u0000cd"])"), kNull);
    EXPECT_EQ(ci.Get_StringForPrinting(), "ab");
    // With the NUL first, the text becomes empty; it is still an accepted write and replaces the
    // "ab" stored before.
    EXPECT_EQ(reply("Set_StringForPrinting", R"(["\u0000cd"])"), kNull);
    EXPECT_EQ(ci.Get_StringForPrinting(), "");
    // The explicit length puts the NUL bytes into the string; a plain literal would end at the
    // first one and the getter would have nothing to cut.
    ci.Set_StringForPrinting(std::string("x\0\0y", 4));
    EXPECT_EQ(reply("Get_StringForPrinting"), R"({"jsonrpc":"2.0","result":"x","id":1})");
    // The cut comes before the repair of bad bytes: the 0xFF after the NUL leaves no U+FFFD in the
    // reply.
    ci.Set_StringForPrinting(std::string("\0\xFF", 2));
    EXPECT_EQ(reply("Get_StringForPrinting"), R"({"jsonrpc":"2.0","result":"","id":1})");
    // A byte that is no part of a UTF-8 character reads as U+FFFD, so that the
    // reply is JSON; well-formed characters pass unchanged.
    ci.Set_StringForPrinting(std::string("a\xFF\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80\xC0\xAFz"));
    const std::string replaced = reply("Get_StringForPrinting");
    EXPECT_EQ(replaced,
              "{\"jsonrpc\":\"2.0\",\"result\":\"a\xEF\xBF\xBD\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\",\"id\":1}");
    boost::json::error_code ec;
    // The parser refuses malformed UTF-8 by default, so parsing the reply proves that the repair
    // is complete. The error code form reports a failure without throwing.
    boost::json::parse(replaced, ec);
    EXPECT_FALSE(ec) << ec.message();
    // Bytes as base64: padded, unpadded, and the edge cases of the lenient decoder.
    ci.Set_TLVData({});
    EXPECT_EQ(result("Get_TLVData"), boost::json::value(""));
    // Two bytes are 16 bits, so three characters and one "=": 00 FF splits into 0, 15 and 60,
    // which are A, P and 8.
    ci.Set_TLVData({0x00, 0xFF});
    EXPECT_EQ(result("Get_TLVData"), boost::json::value("AP8="));
    // Three characters carry 18 bits: two whole bytes, with the last two bits dropped.
    EXPECT_EQ(reply("Set_TLVData", R"(["AQI"])"), kNull);
    EXPECT_EQ(ci.Get_TLVData(), (Bytes{1, 2}));
    EXPECT_EQ(reply("Set_BlockData", R"(["AAEC/w=="])"), kNull);
    EXPECT_EQ(ci.Get_BlockData(), (Bytes{0, 1, 2, 0xFF}));
    EXPECT_EQ(ci.Get_BlockDataHex(), "00 01 02 FF");
    // A text that is not base64 is answered as an internal error with the decoder's own message,
    // unlike a value of the wrong kind, which gives 32 below.
    const std::string bad = error(-32603, "attempt to decode a value not in base64 char set");
    EXPECT_EQ(reply("Set_TLVData", R"(["AQ I"])"), bad);
    // One character over a multiple of four carries only six bits, too few for a byte, so it is
    // refused; "AQIDB" fails for the same reason.
    EXPECT_EQ(reply("Set_TLVData", R"(["A"])"), bad);
    EXPECT_EQ(reply("Set_TLVData", R"(["AQIDB"])"), bad);
    // Base64 text is not cut at a NUL as other texts are. If it were, "AQ" would be left and would
    // decode to the single byte 1.
    EXPECT_EQ(reply("Set_TLVData", R"(["AQ\u0000D"])"), bad);
    EXPECT_EQ(reply("Set_TLVData", R"(["AQ\nD"])"), bad);
    EXPECT_EQ(reply("Set_TLVData", "[12]"), error(32, "value is not a string"));
    // These are still the bytes of "AQI", so the refused texts stored nothing, not even the part
    // that could be decoded.
    EXPECT_EQ(ci.Get_TLVData(), (Bytes{1, 2}));
    // The secret-bearing byte property converts the same way.
    EXPECT_EQ(reply("Set_AuthData", R"(["c2VjcmV0"])"), kNull);
    EXPECT_EQ(ci.Get_AuthData(), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
}

// RFC 4648 vectors, every byte value, and the lenient decoder's rules.
TEST(JsonRpcBase64, EncoderAndDecoder) {
    // The lengths cover each remainder of a division by three: one byte left over gives "==", two
    // give "=", none gives no padding.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const Bytes bytes(plain.begin(), plain.end());
        EXPECT_EQ(json_rpc::bytes_to_base64(bytes), boost::json::value(encoded)) << plain;
        EXPECT_EQ(json_rpc::base64_to_bytes(boost::json::value(encoded)), bytes) << encoded;
    }
    // 256 bytes are 85 groups of three and one byte over, so the round trip covers the padded end
    // as well as every byte value.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(255 - i);
    const boost::json::value text = json_rpc::bytes_to_base64(all);
    EXPECT_EQ(json_rpc::base64_to_bytes(text), all);
    // The encoder must keep to the standard alphabet and add no line breaks.
    EXPECT_EQ(text.as_string().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              boost::json::string::npos);

    struct Lenient {
        const char* text;
        Bytes bytes;
    };
    // In "Zg=A" the "=" is not at the end, so it counts as a digit of value zero: 25, 32, 0, 0
    // give 0x66 ("f"), 0, 0. "Zh" is 25, 33: the first eight bits are "f" and the last four, 0001,
    // are dropped. Texts of two, four or eight "=" decode to nothing.
    const std::vector<Lenient> lenient = {
        {"Zg", {'f'}}, {"Zm8", {'f', 'o'}}, {"====", {}},
        {"==", {}},    {"========", {}},    {"Zg=A", {'f', 0, 0}},  // "=" inside counts as zero bits
        {"Zh", {'f'}},                                              // bits left over are dropped
    };
    for (const Lenient& c : lenient)
        EXPECT_EQ(json_rpc::base64_to_bytes(boost::json::value(c.text)), c.bytes) << c.text;
    // Even "=" counts towards the length, so five of them fail like "Zm9vY". Spaces, line breaks
    // and the URL alphabet's "-" and "_" are refused, and so are bytes above 0x7F, which are
    // negative where char is signed.
    for (const char* text : {"A", "=====", "Zm9vY", "Zm 9v", "Zm9v\r\n", "Zm-_", "Zm9\xC3\xA9"})
        EXPECT_THROW(json_rpc::base64_to_bytes(boost::json::value(text)), json_rpc::base64_error) << text;
    // This text reaches the client as the message of the -32603 replies, so changing it changes
    // the protocol.
    EXPECT_STREQ(json_rpc::base64_error().what(), "attempt to decode a value not in base64 char set");
    // Caught by hand because the code and message inside the exception are checked, not just its
    // type. A call that returns has to be reported explicitly.
    try {
        json_rpc::base64_to_bytes(boost::json::value(12));
        ADD_FAILURE() << "no exception";
    } catch (const boost::system::system_error& e) {
        // The same number and text that the entry point puts into its error reply for a value that
        // should have been a string.
        EXPECT_EQ(e.code().value(), 32);
        EXPECT_EQ(e.code().message(), "value is not a string");
    }
}

TEST(JsonRpcErrors, CategoryAndConditions) {
    using json_rpc::error;
    const auto invalid = json_rpc::make_error_code(error::invalid_request);
    EXPECT_EQ(invalid.message(), "Invalid Request");
    EXPECT_STREQ(invalid.category().name(), "json.rpc");
    EXPECT_EQ(json_rpc::make_error_code(error::parse_error).message(), "Parse error");
    EXPECT_EQ(json_rpc::make_error_code(error::method_not_found).message(), "Method not found");
    EXPECT_EQ(json_rpc::make_error_code(error::invalid_params).message(), "Invalid params");
    EXPECT_EQ(json_rpc::make_error_code(error::internal_error).message(), "Internal error");
    // A number without a text of its own still gets a message that names it, zero included.
    EXPECT_EQ(invalid.category().message(0), "Unknown error: 0");
    EXPECT_EQ(invalid.category().message(-32000), "Unknown error: -32000");
    EXPECT_TRUE(invalid.failed());
    // Conditions group codes by cause: a bad request and bad parameters both count as a data
    // error, while an internal error belongs to the call itself.
    EXPECT_EQ(json_rpc::make_error_code(error::invalid_params).default_error_condition().message(),
              "A JSON data error");
    EXPECT_EQ(invalid.default_error_condition().message(), "A JSON data error");
    EXPECT_EQ(json_rpc::make_error_code(error::internal_error).default_error_condition().message(),
              "An error occurred during rpc call");
    // An unknown method belongs to neither group, so its default condition keeps the code's own
    // number and text.
    const auto notFound = json_rpc::make_error_code(error::method_not_found).default_error_condition();
    EXPECT_EQ(notFound.value(), -32601);
    EXPECT_EQ(notFound.message(), "Method not found");
    const auto dataError = json_rpc::make_error_condition(json_rpc::condition::json_data_error);
    EXPECT_STREQ(dataError.category().name(), "json.rpc");
    EXPECT_EQ(dataError.category().message(7), "A JSON data error");
    // Comparing a code with a condition goes through the categories, so a caller can test for the
    // group without listing its codes.
    EXPECT_TRUE(json_rpc::make_error_code(error::invalid_params) == dataError);

    boost::json::object response{{"jsonrpc", "2.0"}};
    // The exception's own text, "no such name", does not reach the response; the message is taken
    // from the error code.
    json_rpc::set_error_from_system_error(
        response,
        boost::system::system_error(json_rpc::make_error_code(error::invalid_params), "no such name"));
    EXPECT_EQ(boost::json::serialize(response),
              R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params"}})");
    // The second call replaces the "error" member, so a response never carries two.
    json_rpc::set_error(response, -32603, "other");
    EXPECT_EQ(boost::json::serialize(response),
              R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"other"}})");
}

// The tables hold exactly the catalogue's rows.
TEST(JsonRpcTables, GeneratedFromTheCatalogue) {
    std::set<std::string> readable, writable, methods;
// Each catalogue row expands to zero, one or two insert statements: the Access word selects helper
// macros that keep or drop their argument. The macro is undefined after the include so that
// another user of the same list can define its own.
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) \
    TAVRIX_HAS_GETTER_##Access(readable.insert(#Name);) TAVRIX_HAS_SETTER_##Access(writable.insert(#Name);)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
#define TAVRIX_METHOD(Name, Operation, State, CInterface) methods.insert(#Name);
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD
    // This second name is not a row of the catalogue, so it is added by hand to both expected
    // sets.
    readable.insert("AutoOFDExchange");
    writable.insert("AutoOFDExchange");

    std::set<std::string> rows, settable, folded;
    for (const json_rpc::property_binding& row : json_rpc::property_bindings()) {
        // The row's length is used, not a terminating NUL, so a wrong length shows up as a wrong
        // name.
        const std::string name(row.name, row.length);
        EXPECT_TRUE(rows.insert(name).second) << name;
        if (row.setter != nullptr)
            settable.insert(name);
        // Addresses are compared: the lookup has to return the table's own row, not an equal one
        // elsewhere.
        EXPECT_EQ(json_rpc::find_property(row.name, row.length), &row);
        std::string lower = name;
        // The lambda takes unsigned char because std::tolower is undefined for negative values
        // other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // No two names may differ only in case, although the lookup itself is case-sensitive and
        // "barcode" finds nothing.
        EXPECT_TRUE(folded.insert(lower).second) << name;
        EXPECT_FALSE(methods.count(name)) << name;
    }
    // Comparing whole sets catches a missing row as well as a surplus one.
    EXPECT_EQ(rows, readable);
    EXPECT_EQ(settable, writable);
    // Every readable property of the catalogue and AutoOFDExchange.
    EXPECT_EQ(rows.size(), tavrix::test::catalogue::kWritableProperties +
                               tavrix::test::catalogue::kReadOnlyProperties + 1);
    EXPECT_EQ(settable.size(), tavrix::test::catalogue::kWritableProperties + 1);
    // The rows stand grouped by value type: the texts first, the flags last.
    EXPECT_EQ(std::string(json_rpc::property_bindings().front().name), "AttributeValue");
    EXPECT_EQ(std::string(json_rpc::property_bindings().back().name), "AutoOFDExchange");

    std::set<std::string> methodRows;
    for (const json_rpc::method_binding& row : json_rpc::method_bindings()) {
        const std::string name(row.name, row.length);
        EXPECT_TRUE(methodRows.insert(name).second) << name;
        EXPECT_EQ(json_rpc::find_method(row.name, row.length), &row);
        // rfind from position 0 returns 0 only when the name begins with the prefix. Such a method
        // could not be told from a property access, since both arrive as a method name.
        EXPECT_NE(name.rfind("Get_", 0), 0U);
        EXPECT_NE(name.rfind("Set_", 0), 0U);
    }
    EXPECT_EQ(methodRows, methods);
    // The set comparison follows the catalogue wherever it goes; the fixed count makes an added or
    // removed row show up as a failure too.
    EXPECT_EQ(methodRows.size(), tavrix::test::catalogue::kMethods);

    // The misses cover wrong case, a trailing space, a bare prefix, the empty name and a method's
    // name. "ComPath" is a name the object can report as touched, yet it has no row.
    for (const char* miss : {"barcode", "BarCode ", "DriverMajorVersion", "ComPath", "Get_", "", "Beep"})
        EXPECT_EQ(json_rpc::find_property(miss, std::strlen(miss)), nullptr) << miss;
    EXPECT_NE(json_rpc::find_property("BarCode", 7), nullptr);
    // A null setter is what marks a row as read-only.
    EXPECT_EQ(json_rpc::find_property("ResultCode", 10)->setter, nullptr);
    for (const char* miss :
         {"beep", "Beep ", "MethodSupported", "SetFieldMaxValue", "setLogCallback", "Get_", "Set_"})
        EXPECT_EQ(json_rpc::find_method(miss, std::strlen(miss)), nullptr) << miss;
    // Both spellings are separate rows and both must be found.
    EXPECT_NE(json_rpc::find_method("FNAcceptMakringCode", 19), nullptr);
    EXPECT_NE(json_rpc::find_method("FNAcceptMarkingCode", 19), nullptr);
    EXPECT_NE(json_rpc::find_method("RenderDeclarativeDocument", 25), nullptr);
}

// Every property row answers through its getter, every writable one takes
// back the value it gave, and every method row answers with the code its
// frame stored (-12 for the rows whose operation is not built).
TEST_F(JsonRpcValues, EveryRowIsReachable) {
    // Connecting dials nothing: the connection type of the URI has no transport.
    ci.Set_ConnectionType(CI::TConnectionType::NotUsed);
    for (const json_rpc::property_binding& row : json_rpc::property_bindings()) {
        const std::string name(row.name, row.length);
        SCOPED_TRACE(name);
        const boost::json::value value = result("Get_" + name);
        // An object here is the whole error reply, so it is printed, and the test stops before
        // trying to write it back.
        ASSERT_FALSE(value.is_object()) << boost::json::serialize(value);
        if (row.setter == nullptr) {
            // A read-only property has no setter to call, so the request is answered as an unknown
            // method, not as bad parameters.
            EXPECT_EQ(reply("Set_" + name, "[0]"),
                      R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1})");
            continue;
        }
        EXPECT_EQ(reply("Set_" + name, "[" + writable(value) + "]"), kNull);
        EXPECT_EQ(result("Get_" + name), value);
    }
    std::set<std::string> notBuilt;
// Collects the methods whose State word marks them as not ready, so the expected -12 follows the
// catalogue without a list kept here.
#define TAVRIX_METHOD(Name, Operation, State, CInterface) TAVRIX_IF_NOT_READY_##State(notBuilt.insert(#Name);)
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD
    for (const json_rpc::method_binding& row : json_rpc::method_bindings()) {
        const std::string name(row.name, row.length);
        SCOPED_TRACE(name);
        if (name == "FindDevice")
            continue;  // a search of the machine's serial ports once it is built
        // Called without parameters, a method answers with its bare result code; with named
        // parameters it answers with an object of the touched properties.
        const boost::json::value code = result(name);
        ASSERT_TRUE(code.is_int64()) << boost::json::serialize(code);
        // Read directly after the call, before another call can store a new code.
        EXPECT_EQ(code.as_int64(), ci.Get_ResultCode());
        if (notBuilt.count(name)) {
            EXPECT_EQ(code.as_int64(), -12);
        }
    }
}

// ---- The host's property-touched callback -------------------------------------------------

class JsonRpcTouched : public ::testing::Test {
protected:
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
        // A fatal failure in SetUp keeps the test body from running without a connection.
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        // Installed after Connect, so the properties that connecting sets are not recorded.
        ci.setPropertyTouchedCallback([this](const std::string& name) { seen.push_back(name); });
        seen.clear();
    }
    // The host's callback is still installed: a host write reaches it.
    void expectHostCallbackInstalled() {
        // Cleared before the write to forget the call under test, and again at the end so that the
        // next check starts empty.
        seen.clear();
        ci.Set_Summ4(1);
        EXPECT_EQ(seen, std::vector<std::string>{"Summ4"});
        seen.clear();
    }

    // Declared before the driver object, so it is destroyed after it and outlives the connection.
    Emulator emulator;
    classic_interface ci{"rpctouched"};
    // The names in the order they were reported, repeats included.
    std::vector<std::string> seen;
};

TEST_F(JsonRpcTouched, HostCallbackBeforeAndAfterEveryCall) {
    // The list covers the ways a call can end: text that does not parse, a method of the wrong
    // type, a read, an accepted and a refused write, and methods with no, positional, unknown,
    // wrongly typed and valid named parameters. In the wrongly typed one, Department is valid and
    // Quantity is an integer where a double is needed.
    const std::vector<std::string> requests = {
        "{",
        R"({"jsonrpc":"2.0","method":5,"id":1})",
        request("Get_Department"),
        request("Set_Department", "[2]"),
        request("Set_Department", "[2.0]"),
        request("Beep"),
        request("Beep", "[1]"),
        request("Beep", R"({"NoSuch":1})"),
        request("Beep", R"({"Department":1,"Quantity":1})"),
        request("Beep", R"({"Department":3})"),
        request("AboutBox", R"({"Department":4})"),
    };
    for (const std::string& text : requests) {
        SCOPED_TRACE(text);
        // The reply is ignored; what counts is that the host's callback is back in place however
        // the call ended. All requests run on one object, and the trace names the one that lost
        // the callback.
        rpc(ci, text);
        expectHostCallbackInstalled();
    }
}

TEST_F(JsonRpcTouched, HostSeesTheSetterAndTheMethod) {
    rpc(ci, request("Set_Department", "[2]"));
    EXPECT_EQ(seen, std::vector<std::string>{"Department"});
    seen.clear();
    // The set pass and the method's own assignments all reach the host.
    EXPECT_EQ(
        rpc(ci, request("Beep", R"({"Summ1":7})")),
        R"({"jsonrpc":"2.0","result":{"OperatorNumber":1,"ResultCode":0,"ResultCodeDescription":"No errors"},"id":1})");
    // Fatal, because front() and begin() + 1 below need at least one name.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Summ1");
    // A set is used because the order and number of the method's own reports do not matter. Summ1
    // is in what the host saw but not in the reply, which holds only what the method touched after
    // the parameters were set.
    EXPECT_EQ(std::set<std::string>(seen.begin() + 1, seen.end()),
              (std::set<std::string>{"OperatorNumber", "ResultCode", "ResultCodeDescription"}));
    expectHostCallbackInstalled();
}

TEST_F(JsonRpcTouched, ANameWithoutARowIsLeftOut) {
    // A host callback that writes the port number while the method runs makes
    // the serial port path (which has no row) one of the touched names.
    bool inside = false;
    // Set_ComNumber calls this same callback again while it is still running; the flag keeps a
    // nested report from starting another write.
    ci.setPropertyTouchedCallback([&](const std::string& name) {
        if (name == "ResultCode" && !inside) {
            inside = true;
            ci.Set_ComNumber(3);
            inside = false;
        }
    });
    const std::string reply = rpc(ci, request("Beep", R"({"Department":1})"));
    // The object is held by value, because the parsed document is a temporary that ends with this
    // statement.
    const auto result = boost::json::parse(reply).at("result").as_object();
    EXPECT_FALSE(result.contains("ComPath")) << reply;
    // The write made inside the callback counts as touched by the method, so 3 is in the reply,
    // while the path that changed with it is left out without an error.
    EXPECT_EQ(result.at("ComNumber"), boost::json::value(3));
    EXPECT_EQ(result.at("ResultCode"), boost::json::value(0));
    EXPECT_TRUE(result.contains("ConnectionURI")) << reply;
}

// A callback cannot replace itself while it runs (the object refuses it), so
// the host's own callback is the one installed after the call.
TEST_F(JsonRpcTouched, ACallbackReplacedFromInsideItselfStaysTheHosts) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    // The replacement is tried at ResultCode, a name Beep reports, so it happens in the middle of
    // the call.
    ci.setPropertyTouchedCallback([&](const std::string& name) {
        first.push_back(name);
        if (name == "ResultCode")
            ci.setPropertyTouchedCallback([&second](const std::string& n) { second.push_back(n); });
    });
    rpc(ci, request("Beep", R"({"Department":1})"));
    // Drops the names reported during the call, so that the next write alone decides which
    // callback is installed.
    first.clear();
    ci.Set_Summ4(2);
    EXPECT_EQ(first, std::vector<std::string>{"Summ4"});
    // Had the replacement taken effect, Summ4 would have been recorded here and not in the first
    // list.
    EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace tavrix::test
