// Whole replies of the JSON-RPC entry point, member order included: every
// row of the error table, the edge cases of validation and routing, and the
// method route on a driver object connected to the device emulator.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_rpc_host.h"
#include "support/closed_port.h"
#include "support/emulator.h"
#include "tavrix/classic_interface.h"

namespace tavrix::test {
namespace {

struct ReplyCase {
    const char* request;
    const char* reply;
};

constexpr char kParseError[] = R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})";
constexpr char kInvalidRequest[] = R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})";
constexpr char kNotFound[] =
    R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1})";
constexpr char kInvalidParams[] =
    R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params"},"id":1})";

class JsonRpcReplies : public ::testing::Test {
protected:
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    }

    void expectReplies(const std::vector<ReplyCase>& cases) {
        for (const ReplyCase& c : cases)
            EXPECT_EQ(rpc(ci, c.request), c.reply) << c.request;
    }

    // The number of Beep commands the device received.
    std::size_t beeps() const { return emulator.requests(0x13).size(); }

    Emulator emulator;
    classic_interface ci{"rpc"};
};

TEST_F(JsonRpcReplies, Validation) {
    expectReplies({
        {"", kParseError},
        {R"({"jsonrpc":"2.0","method":"Beep","id":1)", kParseError},
        {"[]", kInvalidRequest},
        {"null", kInvalidRequest},
        {R"("Beep")", kInvalidRequest},
        {R"({"method":"Beep","id":1})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1})", kInvalidRequest},
        {R"({"jsonrpc":2,"method":"Beep","id":1})", kInvalidRequest},
        {R"({"jsonrpc":2.0,"method":"Beep","id":1})", kInvalidRequest},
        {R"({"jsonrpc":"1.0","method":"Beep","id":1})", kInvalidRequest},
        {R"({"jsonrpc":"2.0 ","method":"Beep","id":1})", kInvalidRequest},
        {R"({"jsonrpc":null,"method":"Beep","id":1})", kInvalidRequest},
        // "method" is looked at only after "jsonrpc".
        {R"({"jsonrpc":"2","method":5,"id":1})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","method":5,"id":1})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":32,"message":"value is not a string"}})"},
        {R"({"jsonrpc":"2.0","method":null})",
         R"({"jsonrpc":"2.0","error":{"code":32,"message":"value is not a string"}})"},
    });
    // Nothing reached the device.
    EXPECT_EQ(beeps(), 0U);
}

TEST_F(JsonRpcReplies, Ids) {
    ci.Set_Department(3);
    expectReplies({
        // A notification is answered all the same, without "id".
        {R"({"jsonrpc":"2.0","method":"Get_Department"})", R"({"jsonrpc":"2.0","result":3})"},
        {R"({"id":null,"jsonrpc":"2.0","method":"Get_Department"})",
         R"({"jsonrpc":"2.0","result":3,"id":null})"},
        {R"({"jsonrpc":"2.0","method":"Get_Department","id":"a"})",
         R"({"jsonrpc":"2.0","result":3,"id":"a"})"},
        {R"({"jsonrpc":"2.0","method":"Get_Department","id":-7})", R"({"jsonrpc":"2.0","result":3,"id":-7})"},
        {R"({"jsonrpc":"2.0","method":"Get_Department","id":{"a":[1,{"b":null}]}})",
         R"({"jsonrpc":"2.0","result":3,"id":{"a":[1,{"b":null}]}})"},
        {R"({"jsonrpc":"2.0","method":"Get_Department","id":[true]})",
         R"({"jsonrpc":"2.0","result":3,"id":[true]})"},
        // Other members are ignored.
        {R"({"x":1,"jsonrpc":"2.0","method":"Get_Department","id":2})",
         R"({"jsonrpc":"2.0","result":3,"id":2})"},
        // An error answered without raising puts "id" last, a raised one before "error".
        {R"({"jsonrpc":"2.0","method":"Nope","id":[]})",
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":[]})"},
        {R"({"jsonrpc":"2.0","method":"Set_Department","params":[1.5],"id":"x"})",
         R"({"jsonrpc":"2.0","id":"x","error":{"code":33,"message":"value is not a std::int64_t number"}})"},
    });
}

TEST_F(JsonRpcReplies, PropertyRoute) {
    ci.Set_Department(4);
    expectReplies({
        // A getter looks at no "params".
        {request("Get_Department").c_str(), R"({"jsonrpc":"2.0","result":4,"id":1})"},
        {request("Get_Department", "[1,2,3]").c_str(), R"({"jsonrpc":"2.0","result":4,"id":1})"},
        {request("Get_Department", "null").c_str(), R"({"jsonrpc":"2.0","result":4,"id":1})"},
        {request("Get_NoSuchProperty").c_str(), kNotFound},
        {request("Set_NoSuchProperty", "[1]").c_str(), kNotFound},
        // No fall-back to the method table, and the name is case-sensitive.
        {request("Get_Beep").c_str(), kNotFound},
        {request("Get_department").c_str(), kNotFound},
        {request("Get_Department ").c_str(), kNotFound},
        {request("Get_DriverMajorVersion").c_str(), kNotFound},
        {request("Get_ComPath").c_str(), kNotFound},
        {request("Set_ComPath", "[\"x\"]").c_str(), kNotFound},
        // Shapes of a setter's "params".
        {request("Set_Department").c_str(), kInvalidParams},
        {request("Set_Department", "[2,1]").c_str(), kInvalidParams},
        {request("Set_Department", "[]").c_str(), kInvalidParams},
        {request("Set_Department", "{}").c_str(), kInvalidParams},
        {request("Set_Department", R"({"v":2})").c_str(), kInvalidParams},
        {request("Set_Department", R"({"Value":2})").c_str(), kInvalidParams},
        {request("Set_Department", R"({"value":2,"x":1})").c_str(), kInvalidParams},
        {request("Set_Department", "2").c_str(), kInvalidParams},
        {request("Set_Department", "null").c_str(), kInvalidParams},
        {request("Set_Department", "\"2\"").c_str(), kInvalidParams},
        {request("Set_Department", "true").c_str(), kInvalidParams},
        // A read-only property: the shape is checked first.
        {request("Set_ECRMode", "[1]").c_str(), kNotFound},
        {request("Set_ECRMode", R"({"value":1})").c_str(), kNotFound},
        {request("Set_ECRMode", "[1,2]").c_str(), kInvalidParams},
        {request("Set_ResultCode").c_str(), kInvalidParams},
        {request("Set_Department", "[2]").c_str(), R"({"jsonrpc":"2.0","result":null,"id":1})"},
    });
    EXPECT_EQ(ci.Get_Department(), 2);
    EXPECT_EQ(rpc(ci, request("Set_Department", R"({"value":9})")),
              R"({"jsonrpc":"2.0","result":null,"id":1})");
    EXPECT_EQ(ci.Get_Department(), 9);
}

TEST_F(JsonRpcReplies, SetterFailures) {
    ci.Set_Department(6);
    ci.Set_Quantity(2.5);
    ci.Set_CodePage(classic_interface::TCodePage::CODE_PAGE_RUSSIAN);
    ci.Set_TLVData({1, 2});
    expectReplies({
        {request("Set_Department", "[1.0]").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":33,"message":"value is not a std::int64_t number"}})"},
        {request("Set_Department", "[18446744073709551615]").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":33,"message":"value is not a std::int64_t number"}})"},
        {request("Set_Department", "[true]").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":33,"message":"value is not a std::int64_t number"}})"},
        {request("Set_Quantity", "[3]").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":35,"message":"value is not a double"}})"},
        {request("Set_StringForPrinting", "[1]").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":32,"message":"value is not a string"}})"},
        {request("Set_TLVData", "[12]").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":32,"message":"value is not a string"}})"},
        {request("Set_CodePage", "[true]").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":32,"message":"value is not a string"}})"},
        {request("Set_CodePage", R"(["code_page_russian"])").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params"}})"},
        {request("Set_TLVData", R"(["AQ I="])").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"attempt to decode a value not in base64 char set"}})"},
        {request("Set_TLVData", R"(["A"])").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"attempt to decode a value not in base64 char set"}})"},
        {request("Set_TLVData", R"(["AQI-"])").c_str(),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"attempt to decode a value not in base64 char set"}})"},
    });
    // Each refused value left its property as it was.
    EXPECT_EQ(ci.Get_Department(), 6);
    EXPECT_EQ(ci.Get_Quantity(), 2.5);
    EXPECT_EQ(ci.Get_CodePage(), classic_interface::TCodePage::CODE_PAGE_RUSSIAN);
    EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{1, 2}));
}

// A setter whose work fails answers the error of a failing call with the
// failure's text; a setter that succeeds, or only stores, answers null even
// when ResultCode still holds an earlier failure.
TEST_F(JsonRpcReplies, FailingSetterAnswersAnError) {
    const char* ok = R"({"jsonrpc":"2.0","result":null,"id":1})";
    // Connected already: nothing to do.
    EXPECT_EQ(rpc(ci, request("Set_Connected", "[1]")), ok);
    ASSERT_EQ(ci.Disconnect(), 0);
    const ClosedLoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    ci.Set_ConnectionURI(closed.uri("timeout=500"));
    const char* refused = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Inout error"}})";
    EXPECT_EQ(rpc(ci, request("Set_Connected", "[1]")), refused);
    EXPECT_FALSE(ci.Get_Connected());
    EXPECT_EQ(ci.Get_ResultCode(), -1);
    EXPECT_EQ(rpc(ci, request("Set_Connected", R"({"value":1})")), refused);
    // A failing setter of the set pass ends a named-parameter call: the method does not run.
    const std::size_t before = beeps();
    EXPECT_EQ(rpc(ci, request("Beep", R"({"Connected":1})")), refused);
    // Plain stores and a setter with nothing to do succeed, the stale ResultCode notwithstanding.
    ASSERT_EQ(ci.Get_ResultCode(), -1);
    expectReplies({
        {request("Set_Department", "[2]").c_str(), ok},
        {request("Set_StringForPrinting", R"(["x"])").c_str(), ok},
        {request("Set_Connected", "[0]").c_str(), ok},
        {request("Set_AutoEoD", "[0]").c_str(), ok},
    });
    EXPECT_EQ(ci.Get_ResultCode(), -1);
    // Back to the device: the setter connects and answers null.
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    EXPECT_EQ(rpc(ci, request("Set_Connected", "[1]")), ok);
    EXPECT_TRUE(ci.Get_Connected());
    EXPECT_EQ(beeps(), before);
}

TEST_F(JsonRpcReplies, MethodRoute) {
    const char* ok = R"({"jsonrpc":"2.0","result":0,"id":1})";
    expectReplies({
        {request("Beep").c_str(), ok},
        {request("Beep", "[]").c_str(), ok},
        {request("Beep", "{}").c_str(), ok},
        {request("Beep", "[1]").c_str(), kInvalidParams},
        {request("Beep", "null").c_str(), kInvalidParams},
        {request("Beep", "1").c_str(), kInvalidParams},
        {request("Beep", "\"x\"").c_str(), kInvalidParams},
        {request("beep").c_str(), kNotFound},
        {request("Beep ").c_str(), kNotFound},
        {request("Get_").c_str(), kNotFound},
        {request("Set_").c_str(), kNotFound},
        {request("get_ECRMode").c_str(), kNotFound},
        {request("GetECRMode").c_str(), kNotFound},
        {request("Gett_ECRMode").c_str(), kNotFound},
        {request("").c_str(), kNotFound},
        {request("MethodSupported").c_str(), kNotFound},
        {request("SetFieldMaxValue").c_str(), kNotFound},
        {request("setLogCallback").c_str(), kNotFound},
        {request("setPropertyTouchedCallback").c_str(), kNotFound},
        {request("Department").c_str(), kNotFound},
        // A method the library does not implement answers through its frame.
        {request("AboutBox").c_str(), R"({"jsonrpc":"2.0","result":-12,"id":1})"},
        // Named parameters: unknown or read-only names are refused before any is written.
        {request("Beep", R"({"Department":5,"NoSuch":1})").c_str(), kInvalidParams},
        {request("Beep", R"({"Department":5,"ECRMode":1})").c_str(), kInvalidParams},
    });
    EXPECT_EQ(ci.Get_ResultCode(), -12);
    EXPECT_EQ(ci.Get_Department(), 0);
    EXPECT_EQ(beeps(), 3U);
}

TEST_F(JsonRpcReplies, NamedParameters) {
    // The parameters are written, the method runs, and the reply holds what
    // the method assigned, in ascending byte order, read after the method.
    const std::size_t before = beeps();
    EXPECT_EQ(
        rpc(ci, request("Beep", R"({"Department":2})")),
        R"({"jsonrpc":"2.0","result":{"OperatorNumber":1,"ResultCode":0,"ResultCodeDescription":"No errors"},"id":1})");
    EXPECT_EQ(ci.Get_Department(), 2);
    EXPECT_EQ(beeps(), before + 1);

    // A failed method reports its code, its text and Connected.
    EXPECT_EQ(
        rpc(ci, request("AboutBox", R"({"Department":3})")),
        R"({"jsonrpc":"2.0","result":{"Connected":true,"ResultCode":-12,"ResultCodeDescription":"Not supported"},"id":1})");
    EXPECT_EQ(ci.Get_Department(), 3);

    // The second value has the wrong kind: the first stays written, the method does not run.
    EXPECT_EQ(rpc(ci, request("Beep", R"({"Department":7,"Quantity":1})")),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":35,"message":"value is not a double"}})");
    EXPECT_EQ(ci.Get_Department(), 7);
    EXPECT_EQ(beeps(), before + 1);

    // A duplicate name: Boost.JSON's parser keeps the last member only, so the
    // last value is the one written.
    EXPECT_EQ(
        rpc(ci, request("AboutBox", R"({"Department":8,"Department":9})")),
        R"({"jsonrpc":"2.0","result":{"Connected":true,"ResultCode":-12,"ResultCodeDescription":"Not supported"},"id":1})");
    EXPECT_EQ(ci.Get_Department(), 9);
}

// The misspelled name, which only JSON-RPC reaches, accepts the checked code
// (0xFF69 with action 1) and stores nothing of the answer.
TEST_F(JsonRpcReplies, FNAcceptMakringCodeAcceptsTheCheckedCode) {
    const char* ok = R"({"jsonrpc":"2.0","result":0,"id":1})";
    ci.Set_BarCode("0104600439931256215Pb3f8");
    ci.Set_ItemStatus(1);
    ci.Set_CheckItemMode(0);
    ASSERT_EQ(ci.FNCheckItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(rpc(ci, request("FNGetMarkingCodeWorkStatus")), ok);
    EXPECT_EQ(ci.Get_MCCheckResultSavedCount(), 0);

    const auto before = emulator.requests(0xFF69).size();
    EXPECT_EQ(rpc(ci, request("FNAcceptMakringCode", R"({"CheckItemMode":0})")),
              R"({"jsonrpc":"2.0","result":{"ResultCode":0,"ResultCodeDescription":"No errors"},"id":1})");
    const auto accepts = emulator.requests(0xFF69);
    ASSERT_EQ(accepts.size(), before + 1);
    EXPECT_EQ(accepts.back().data,
              "FF6901000000"
              "01");
    EXPECT_EQ(rpc(ci, request("FNGetMarkingCodeWorkStatus")), ok);
    EXPECT_EQ(ci.Get_MCCheckResultSavedCount(), 1);
    // Nothing is left to accept.
    EXPECT_EQ(rpc(ci, request("FNAcceptMakringCode")), R"({"jsonrpc":"2.0","result":2,"id":1})");
}

// A text ends at its first NUL both ways, as it does through the C
// interface: the commands carry only the part before it.
TEST_F(JsonRpcReplies, TextsEndAtTheirFirstNul) {
    const char* ok = R"({"jsonrpc":"2.0","result":null,"id":1})";
    expectReplies({
        {request("Set_StringForPrinting", R"(["ab\u0000cd"])").c_str(), ok},
        {request("Get_StringForPrinting").c_str(), R"({"jsonrpc":"2.0","result":"ab","id":1})"},
        {request("Set_BarCode", R"(["\u0000abc"])").c_str(), ok},
        {request("Get_BarCode").c_str(), R"({"jsonrpc":"2.0","result":"","id":1})"},
    });
    EXPECT_EQ(ci.Get_StringForPrinting(), "ab");
    EXPECT_EQ(ci.Get_BarCode(), "");
    EXPECT_EQ(ci.Get_BarcodeHex(), "");
    ci.Set_StringForPrinting(std::string("x\0\0y", 4));
    EXPECT_EQ(rpc(ci, request("Get_StringForPrinting")), R"({"jsonrpc":"2.0","result":"x","id":1})");

    // The item name of 0xFF46 and the marking code of 0xFF61, sent after a
    // text with a NUL was written, and after the same text cut by the host.
    const auto lastRequest = [this](int code, int after) {
        const auto requests = emulator.requests(code, after);
        return requests.empty() ? std::string("none") : requests.back().data;
    };
    ci.Set_CheckType(1);
    ci.Set_Quantity(1.0);
    ci.Set_Price(100);
    ci.Set_Tax1(1);
    ci.Set_Department(1);
    ci.Set_PaymentTypeSign(4);
    ci.Set_PaymentItemSign(1);
    ci.Set_ItemStatus(1);
    int mark = emulator.lastSeq();
    rpc(ci, request("Set_StringForPrinting", R"(["ab\u0000cd"])"));
    EXPECT_EQ(rpc(ci, request("FNOperation")), R"({"jsonrpc":"2.0","result":0,"id":1})");
    const std::string item = lastRequest(0xFF46, mark);
    EXPECT_EQ(item.substr(item.size() - 4), "6162") << item;
    rpc(ci, request("Set_BarCode", R"(["\u0000abc"])"));
    rpc(ci, request("FNCheckItemBarcode"));
    // Item status 1, check mode 0, a code of no bytes and no TLV.
    EXPECT_EQ(lastRequest(0xFF61, mark),
              "FF6101000000"
              "01"
              "00"
              "00"
              "00");
    mark = emulator.lastSeq();
    ci.Set_StringForPrinting("ab");
    (void)ci.FNOperation();
    EXPECT_EQ(lastRequest(0xFF46, mark), item);
}

// A named-parameter call from inside a property callback of the same object
// is refused before any parameter is written, and its reply says so.
TEST_F(JsonRpcReplies, NamedCallInsideACallbackIsRefused) {
    const char* refusedReply =
        R"({"jsonrpc":"2.0","result":{"ResultCode":-8,"ResultCodeDescription":"Unknown error"},"id":1})";
    std::vector<std::string> inner;
    ci.setPropertyTouchedCallback([&](const std::string& name) {
        if (name == "Department" && inner.empty())
            inner.push_back(rpc(ci, request("Beep", R"({"Summ1":5})")));
    });
    const std::size_t before = beeps();
    // From the callback of a host's setter.
    ci.Set_Department(1);
    EXPECT_EQ(inner, std::vector<std::string>{refusedReply});
    EXPECT_EQ(ci.Get_Summ1(), 0);
    EXPECT_EQ(ci.Get_ResultCode(), 0);
    // From the callback of the set pass of another named-parameter call,
    // which itself goes on as usual.
    inner.clear();
    EXPECT_EQ(
        rpc(ci, request("Beep", R"({"Department":2})")),
        R"({"jsonrpc":"2.0","result":{"OperatorNumber":1,"ResultCode":0,"ResultCodeDescription":"No errors"},"id":1})");
    EXPECT_EQ(inner, std::vector<std::string>{refusedReply});
    EXPECT_EQ(ci.Get_Summ1(), 0);
    EXPECT_EQ(beeps(), before + 1);
    ci.setPropertyTouchedCallback(nullptr);
}

// The examples of the JSON-RPC 2.0 standard that this entry point answers as
// written there (it has no batches, and the standard's "subtract", "update"
// and "foobar" are no methods of the driver object).
TEST_F(JsonRpcReplies, JsonRpcStandardExamples) {
    expectReplies({
        {R"({"jsonrpc": "2.0", "method": "foobar", "id": "1"})",
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":"1"})"},
        {R"({"jsonrpc": "2.0", "method": "subtract", "params": [42, 23], "id": 1})", kNotFound},
        {R"({"jsonrpc": "2.0", "method": "subtract", "params": {"subtrahend": 23, "minuend": 42}, "id": 3})",
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":3})"},
        // Invalid JSON: the code and message of the JSON-RPC 2.0 standard; there is no "id" to copy.
        {R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])", kParseError},
        // An empty array is no request object.
        {"[]", kInvalidRequest},
    });
}

}  // namespace
}  // namespace tavrix::test
