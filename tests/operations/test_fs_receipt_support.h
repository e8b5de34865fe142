// The shared part of the fiscal-storage receipt tests: the reference encoder
// tests/operations/fs_receipt_reference.py, written from the request tables,
// for the exact requests, and a driver connected to the emulator with the
// inputs of an ordinary item line and of a close.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_ops_support.h"

namespace tavrix::test {

namespace json = boost::json;

// Builds expected requests with a Python script and collects what the emulator received, so that a
// test can compare the two as hex strings. A derived test fills the inputs with item or
// clearCloseInputs, calls a driver method and picks out its requests with sentOf, which counts
// from the mark kept by OpsTest. The emulator's own view of the receipt comes back as JSON, and a
// stored document is read through the native device object. SetUp has to connect before password
// is read from that object.
inline std::vector<std::string> reference(const json::array& requests) {
    auto lines = pythonLines("tests/operations/fs_receipt_reference.py", json::serialize(requests));
    // The failure is recorded without leaving the function, so the caller still gets the lines.
    // pythonLines drops text after the last newline, so an unterminated last line shows up here as
    // one too few.
    if (lines.size() != requests.size())
        ADD_FAILURE() << "reference encoder gave " << lines.size() << " lines for " << requests.size();
    return lines;
}

inline std::string reference(const json::object& request) {
    const auto lines = reference(json::array{request});
    // The placeholder is not hex, so a comparison fails instead of reading past an empty vector.
    return lines.empty() ? std::string("<no reference>") : lines[0];
}

inline std::string hexOfBytes(const std::vector<std::uint8_t>& bytes) {
    return hexOf(std::string(bytes.begin(), bytes.end()));
}

inline std::uint64_t leNumber(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t value = 0;
    // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234. An empty vector gives
    // 0, and past eight bytes the highest ones are shifted out.
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

class FsReceiptTest : public OpsTest {
protected:
    FsReceiptTest() = default;
    explicit FsReceiptTest(std::vector<std::string> emulatorArgs) : OpsTest(std::move(emulatorArgs)) {}

    void SetUp() override {
        OpsTest::SetUp();
        password = impl.device->native()->password();
    }

    // An ordinary item line with every input valid.
    static void item(classic_interface& c, const std::string& name, double quantity, std::int64_t price) {
        c.Set_CheckType(1);
        c.Set_StringForPrinting(name);
        c.Set_Quantity(quantity);
        c.Set_Price(price);
        c.Set_Summ1Enabled(false);
        c.Set_TaxValueEnabled(false);
        c.Set_Tax1(1);
        c.Set_Department(1);
        c.Set_PaymentTypeSign(4);
        c.Set_PaymentItemSign(1);
        c.Set_MeasureUnit(0);
        c.Set_DivisionalQuantity(false);
    }

    // Sixteen payments and six tax sums, all 0.
    static void clearCloseInputs(classic_interface& c) {
        // The braced list compiles only while its setters share one signature, because auto must
        // deduce a single member pointer type.
        for (auto setter : {&classic_interface::Set_Summ1,     &classic_interface::Set_Summ2,
                            &classic_interface::Set_Summ3,     &classic_interface::Set_Summ4,
                            &classic_interface::Set_Summ5,     &classic_interface::Set_Summ6,
                            &classic_interface::Set_Summ7,     &classic_interface::Set_Summ8,
                            &classic_interface::Set_Summ9,     &classic_interface::Set_Summ10,
                            &classic_interface::Set_Summ11,    &classic_interface::Set_Summ12,
                            &classic_interface::Set_Summ13,    &classic_interface::Set_Summ14,
                            &classic_interface::Set_Summ15,    &classic_interface::Set_Summ16,
                            &classic_interface::Set_TaxValue1, &classic_interface::Set_TaxValue2,
                            &classic_interface::Set_TaxValue3, &classic_interface::Set_TaxValue4,
                            &classic_interface::Set_TaxValue5, &classic_interface::Set_TaxValue6})
            (c.*setter)(0);
        c.Set_RoundingSumm(0);
        c.Set_TaxType(0);
        c.Set_StringForPrinting("");
    }

    json::object receipt() const { return json::parse(emulator.fsReceipt()).as_object(); }
    // Returned by value because the receipt it comes from is a temporary.
    json::array openItems() const { return receipt().at("items").as_array(); }

    void setMarking(const std::string& members) {
        // The text is pasted in after a comma, so it must hold at least one JSON member. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(emulator.controlOk(R"({"cmd": "marking", )" + members + "}"));
    }

    // The requests since the mark with one of the given codes.
    std::vector<std::string> sentOf(std::initializer_list<int> codes) const {
        std::vector<std::string> out;
        const auto all = emulator.requests();
        // Requests are the outer loop, so the result keeps the order of sending, not that of the
        // codes.
        for (std::size_t i = marked; i < all.size(); ++i)
            for (const int code : codes)
                if (all[i].code == code)
                    out.push_back(all[i].data);
        return out;
    }

    // A stored document's TLV body, read with 0xFF3A and 0xFF3B portions.
    std::vector<std::uint8_t> readDocument(std::uint32_t number) {
        auto& native = impl.device->native();
        const auto head = native->fsDocTLVRequest(number);
        EXPECT_EQ(head.error, 0);
        std::vector<std::uint8_t> body;
        while (body.size() < head.dataLength) {
            const auto portion = native->fsDocTLVRead();
            // An empty portion adds nothing to body, so without this break the loop would never
            // end. The size check below then reports the shortfall.
            if (portion.error != 0 || portion.tlv.empty())
                break;
            body.insert(body.end(), portion.tlv.begin(), portion.tlv.end());
        }
        EXPECT_EQ(body.size(), head.dataLength);
        return body;
    }

    std::uint32_t password = 0;
};

}  // namespace tavrix::test
